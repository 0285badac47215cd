#pragma once

// What the rooms of the software device layer share: the one table of palettes, bitmaps and
// device contexts, and the pixel rules of a surface. Objects.cpp keeps the objects, Surface.cpp
// reads and writes pixels, Stretch.cpp draws a DIB onto a device context and DibBits.cpp copies a
// bitmap out as a DIB.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "pixdrop/platform/DibLayout.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/HandleTable.h"

namespace px::gdi {

inline constexpr COLORREF kNoColor = 0xFFFFFFFF;

struct Palette {
    std::vector<PALETTEENTRY> entries;
    int selections = 0;  // DCs holding it
};

struct Bitmap {
    TSurface surface;
    std::vector<RGBQUAD> colors;
    std::vector<std::uint8_t> pixels;  // when the bitmap owns its memory
    void* view = nullptr;              // when its memory is a section's
    HDC selectedInto = 0;
    HDC owner = 0;  // set on a DC's default bitmap: it lives and dies with that DC
};

struct Dc {
    bool memory = false;
    HBITMAP bitmap = 0;
    HBITMAP defaultBitmap = 0;
    HPALETTE palette = 0;
    int stretchMode = BLACKONWHITE;
    std::unique_ptr<TSurfacePainter> painter{};
};

using Object = std::variant<Palette, Bitmap, Dc>;

// An object never moves while it lives, which lets DCSurface hand out a pointer into a bitmap.
using GdiTable = HandleTable<Object, HGDIOBJ>;

GdiTable& Table();

// The table lock, taken once the DC has no painter left to write back.
std::unique_lock<std::mutex> LockFlushed(HDC dc);
// The table lock, taken once the DC the bitmap is selected into has no painter left to write back.
std::unique_lock<std::mutex> LockFlushedBitmap(HBITMAP bitmap);

// These three ask for the table lock held.
template <class T>
T* Find(GdiTable& table, HGDIOBJ handle) {
    if (handle == 0) return nullptr;
    Object* object = table.Find(handle);
    return object == nullptr ? nullptr : std::get_if<T>(object);
}

HGDIOBJ Add(GdiTable& table, Object object);

// The surface of the bitmap selected into dc, or nullptr.
const TSurface* SurfaceOf(GdiTable& table, HDC dc);

inline std::uint8_t Red(COLORREF c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t Green(COLORREF c) { return static_cast<std::uint8_t>(c >> 8); }
inline std::uint8_t Blue(COLORREF c) { return static_cast<std::uint8_t>(c >> 16); }

std::uint8_t Nearest(std::span<const RGBQUAD> colors, COLORREF c);

// Indices beyond what the bit count can address are unreachable, so the search ignores them.
inline std::span<const RGBQUAD> Reachable(const TSurface& surface) {
    return surface.colors.first(std::min<std::size_t>(surface.colors.size(), PaletteSize(surface.bitCount)));
}

// Remembers recent nearest-colour answers: a stretched picture repeats few colours many times.
class NearestCache {
public:
    explicit NearestCache(std::span<const RGBQUAD> colors) : colors_(colors), slots_(kSlots) {}

    std::uint8_t operator()(COLORREF c) {
        const std::uint32_t key = (c & 0xFFFFFF) | 0x1000000;
        Slot& slot = slots_[(key * 2654435761u) >> (32 - kSlotBits)];
        if (slot.key != key) slot = {key, Nearest(colors_, c)};
        return slot.index;
    }

private:
    static constexpr int kSlotBits = 12;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Slot {
        std::uint32_t key = 0;
        std::uint8_t index = 0;
    };
    std::span<const RGBQUAD> colors_;
    std::vector<Slot> slots_;
};

// The colour of a pixel read through its three masks.
struct MaskedColor {
    MaskChannel red;
    MaskChannel green;
    MaskChannel blue;

    static constexpr MaskedColor Of(const ColorMasks& masks) {
        return {MaskChannel::Of(masks.red), MaskChannel::Of(masks.green), MaskChannel::Of(masks.blue)};
    }

    constexpr COLORREF operator()(std::uint32_t v) const {
        return red.Extract(v) | green.Extract(v) << 8 | static_cast<COLORREF>(blue.Extract(v)) << 16;
    }
};

template <int Bits>
COLORREF ReadPixel(const std::uint8_t* row, std::int32_t x, std::span<const RGBQUAD> colors) {
    if constexpr (IsPaletteBitCount(Bits)) {
        const std::uint32_t index = GetIndex<Bits>(row, x);
        return index < colors.size() ? QuadColor(colors[index]) : 0;
    } else if constexpr (Bits == 16) {
        constexpr MaskedColor kColor = MaskedColor::Of(DefaultMasks(16));
        return kColor(LoadLE16(row + 2 * static_cast<std::ptrdiff_t>(x)));
    } else {
        return BgrColor(row + static_cast<std::ptrdiff_t>(x) * (Bits / 8));
    }
}

// Stores a direct colour; palette formats go through PutIndex instead.
template <int Bits>
void StoreRgb(std::uint8_t* row, std::int32_t x, COLORREF c) {
    if constexpr (Bits == 16) {
        const auto v = static_cast<std::uint16_t>((Red(c) >> 3u) << 10 | (Green(c) >> 3u) << 5 | Blue(c) >> 3u);
        StoreLE16(row + 2 * static_cast<std::ptrdiff_t>(x), v);
    } else {
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (Bits / 8);
        p[0] = Blue(c);
        p[1] = Green(c);
        p[2] = Red(c);
        if constexpr (Bits == 32) p[3] = 0;
    }
}

// The first count pixels of row y as colours.
void ReadRow(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out);

}  // namespace px::gdi
