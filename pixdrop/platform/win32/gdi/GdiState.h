#pragma once

// What the real device layer needs beside the system's own objects: which handles this program
// made and how they relate (what is selected where, which DC owns which default bitmap), so that
// deleting a selected object or selecting a bitmap into a second DC fails as it does in software,
// and the surface of every bitmap, which all are DIB sections. Included before <windows.h>.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "pixdrop/platform/DibLayout.h"
#include "pixdrop/platform/Gdi.h"

namespace px::gdi {

inline constexpr COLORREF kNoColor = 0xFFFFFFFF;

struct Palette {
    int selections = 0;  // DCs holding it
};

struct Bitmap {
    TSurface surface;  // never moves while the bitmap lives: DCSurface hands out its address
    std::vector<RGBQUAD> colors;
    void* view = nullptr;  // the section view that keeps the memory while the bitmap lives
    HDC selectedInto = 0;
    HDC owner = 0;  // set on a DC's default bitmap: it lives and dies with that DC
};

struct Dc {
    bool memory = false;
    bool screen = false;  // the screen DC draws nothing
    HBITMAP bitmap = 0;
    HBITMAP defaultBitmap = 0;
    HPALETTE palette = 0;
    HPALETTE systemPalette = 0;  // what the system had selected before the first SelectPalette
    std::unique_ptr<TSurfacePainter> painter{};
};

using Object = std::variant<Palette, Bitmap, Dc>;

struct Registry {
    std::mutex mutex;
    std::map<HGDIOBJ, std::unique_ptr<Object>> objects;

    template <class T>
    T* Find(HGDIOBJ handle) {
        if (handle == 0) return nullptr;
        const auto it = objects.find(handle);
        return it == objects.end() ? nullptr : std::get_if<T>(it->second.get());
    }
    void Add(HGDIOBJ handle, Object object) { objects[handle] = std::make_unique<Object>(std::move(object)); }
};

Registry& Objects();

// The registry lock, taken once the DC has no painter left to write back.
std::unique_lock<std::mutex> LockFlushed(HDC dc);
// The same for the DC the bitmap is selected into.
std::unique_lock<std::mutex> LockFlushedBitmap(HBITMAP bitmap);

// The surface of the bitmap selected into dc, or nullptr; asks for the lock held.
const TSurface* SurfaceOf(Registry& registry, HDC dc);

inline std::uint8_t Red(COLORREF c) { return static_cast<std::uint8_t>(c); }
inline std::uint8_t Green(COLORREF c) { return static_cast<std::uint8_t>(c >> 8); }
inline std::uint8_t Blue(COLORREF c) { return static_cast<std::uint8_t>(c >> 16); }

// The nearest colour of the table, the first of equals.
std::uint8_t Nearest(std::span<const RGBQUAD> colors, COLORREF c);

// Indices beyond what the bit count can address are unreachable, so the search ignores them.
inline std::span<const RGBQUAD> Reachable(const TSurface& surface) {
    return surface.colors.first(std::min<std::size_t>(surface.colors.size(), PaletteSize(surface.bitCount)));
}

// Pixel x of a row of a surface of Bits bits as a colour; an index beyond the table is black.
template <int Bits>
COLORREF ReadPixel(const std::uint8_t* row, std::int32_t x, std::span<const RGBQUAD> colors) {
    if constexpr (IsPaletteBitCount(Bits)) {
        const std::uint32_t index = GetIndex<Bits>(row, x);
        return index < colors.size() ? QuadColor(colors[index]) : 0;
    } else if constexpr (Bits == 16) {
        const std::uint16_t v = LoadLE16(row + 2 * static_cast<std::ptrdiff_t>(x));
        return static_cast<COLORREF>((v >> 10 & 0x1F) << 3 | (v >> 5 & 0x1F) << 11 | (v & 0x1F) << 19);
    } else {
        return BgrColor(row + static_cast<std::ptrdiff_t>(x) * (Bits / 8));
    }
}

// The first count pixels of row y of a surface as colours.
inline void ReadRow(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    const std::uint8_t* row = surface.Row(y);
    WithDepth(
        kFileDepths, surface.bitCount,
        [&](auto depth) {
            for (std::int32_t x = 0; x < count; ++x) out[x] = ReadPixel<depth>(row, x, surface.colors);
        },
        [&] { std::fill_n(out, count, COLORREF{0}); });
}

}  // namespace px::gdi
