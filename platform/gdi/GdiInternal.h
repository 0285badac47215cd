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

#include "platform/Gdi.h"
#include "platform/HandleTable.h"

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

inline std::int64_t Stride(std::int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

inline bool ValidBitCount(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

inline std::uint32_t TableSize(const BITMAPINFOHEADER& header, int bits) {
    const std::uint32_t full = 1u << bits;
    return header.biClrUsed == 0 ? full : std::min(header.biClrUsed, full);
}

inline COLORREF ToColor(const RGBQUAD& q) {
    return q.rgbRed | static_cast<COLORREF>(q.rgbGreen) << 8 | static_cast<COLORREF>(q.rgbBlue) << 16;
}

inline COLORREF FromBgr(const std::uint8_t* p) {
    return p[2] | static_cast<COLORREF>(p[1]) << 8 | static_cast<COLORREF>(p[0]) << 16;
}

inline std::uint8_t Red(COLORREF c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t Green(COLORREF c) { return static_cast<std::uint8_t>(c >> 8); }
inline std::uint8_t Blue(COLORREF c) { return static_cast<std::uint8_t>(c >> 16); }

std::uint8_t Nearest(std::span<const RGBQUAD> colors, COLORREF c);

// Indices beyond what the bit count can address are unreachable, so the search ignores them.
inline std::span<const RGBQUAD> Reachable(const TSurface& surface) {
    return surface.colors.first(std::min<std::size_t>(surface.colors.size(), std::size_t{1} << surface.bitCount));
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

inline std::uint32_t GetIndex(const std::uint8_t* row, std::int32_t x, int bits) {
    switch (bits) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4:
            return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0xFu;
        default:
            return row[x];
    }
}

inline void PutIndex(std::uint8_t* row, std::int32_t x, int bits, std::uint8_t index) {
    switch (bits) {
        case 1: {
            const auto mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
            std::uint8_t& byte = row[x >> 3];
            byte = static_cast<std::uint8_t>((index & 1) != 0 ? byte | mask : byte & ~mask);
            break;
        }
        case 4: {
            std::uint8_t& byte = row[x >> 1];
            byte = static_cast<std::uint8_t>((x & 1) != 0 ? (byte & 0xF0) | (index & 0x0F)
                                                          : (byte & 0x0F) | (index & 0x0F) << 4);
            break;
        }
        default:
            row[x] = index;
    }
}

template <int Bits>
COLORREF ReadPixel(const std::uint8_t* row, std::int32_t x, std::span<const RGBQUAD> colors) {
    if constexpr (Bits <= 8) {
        const std::uint32_t index = GetIndex(row, x, Bits);
        return index < colors.size() ? ToColor(colors[index]) : 0;
    } else if constexpr (Bits == 16) {
        const std::uint8_t* p = row + 2 * static_cast<std::ptrdiff_t>(x);
        const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
        return ((v >> 10) & 31) << 3 | ((v >> 5) & 31) << 11 | (v & 31) << 19;
    } else {
        return FromBgr(row + static_cast<std::ptrdiff_t>(x) * (Bits / 8));
    }
}

// Stores a direct colour; palette formats go through PutIndex instead.
template <int Bits>
void StoreRgb(std::uint8_t* row, std::int32_t x, COLORREF c) {
    if constexpr (Bits == 16) {
        const std::uint32_t v = (Red(c) >> 3u) << 10 | (Green(c) >> 3u) << 5 | Blue(c) >> 3u;
        std::uint8_t* p = row + 2 * static_cast<std::ptrdiff_t>(x);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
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
