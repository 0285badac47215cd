#pragma once

// DIB headers, colour tables and pixels as the device layer takes them, built from colours and read
// back as colours (COLORREF, red in the low byte).

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pixdrop/platform/Gdi.h"

namespace pxtest {

using Colors = std::vector<px::COLORREF>;

// Full channels and a grey: each lands on an entry of its own in the default tables.
namespace colors {
inline constexpr px::COLORREF K = 0x000000, W = 0xFFFFFF, R = 0x0000FF, G = 0x00FF00, B = 0xFF0000, M = 0x808080;
}  // namespace colors

// 3 x 2, top row first: black white red over blue grey white.
inline const Colors kPicture = {colors::K, colors::W, colors::R, colors::B, colors::M, colors::W};
// The same on black and white.
inline const Colors kMono = {colors::K, colors::W, colors::K, colors::K, colors::W, colors::W};

// The colour table of a 4-bit DIB read from a bitmap without a palette, and the start of the 8-bit one.
inline const Colors kDefault16 = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
                                  0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

inline px::RGBQUAD Quad(px::COLORREF c) {
    return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c), 0};
}

inline px::COLORREF Color(const px::RGBQUAD& q) {
    return q.rgbRed | static_cast<px::COLORREF>(q.rgbGreen) << 8 | static_cast<px::COLORREF>(q.rgbBlue) << 16;
}

inline int RowBytes(int width, int bits) { return (width * bits + 31) / 32 * 4; }

inline px::BITMAPINFO Info(int width, int height, int bits, std::uint32_t compression = px::BI_RGB,
                           const Colors& table = {}) {
    px::BITMAPINFO info{};
    info.bmiHeader = {.biSize = 40,
                      .biWidth = width,
                      .biHeight = height,
                      .biPlanes = 1,
                      .biBitCount = static_cast<std::uint16_t>(bits),
                      .biCompression = compression,
                      .biClrUsed = static_cast<std::uint32_t>(table.size())};
    for (std::size_t i = 0; i < table.size(); ++i) info.bmiColors[i] = Quad(table[i]);
    return info;
}

// The colours in use, biClrUsed of them.
inline Colors TableOf(const px::BITMAPINFO& info) {
    Colors out;
    for (std::uint32_t i = 0; i < info.bmiHeader.biClrUsed; ++i) out.push_back(Color(info.bmiColors[i]));
    return out;
}

// An uncompressed DIB's pixels as colours, top row first.
inline Colors Decode(const px::BITMAPINFO& info, const std::uint8_t* bits) {
    const px::BITMAPINFOHEADER& h = info.bmiHeader;
    const int height = std::abs(h.biHeight);
    const int stride = RowBytes(h.biWidth, h.biBitCount);
    Colors out;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + stride * (h.biHeight > 0 ? height - 1 - y : y);
        for (int x = 0; x < h.biWidth; ++x) {
            switch (h.biBitCount) {
                case 1:
                    out.push_back(Color(info.bmiColors[(row[x / 8] >> (7 - x % 8)) & 1]));
                    break;
                case 4:
                    out.push_back(Color(info.bmiColors[(row[x / 2] >> (x % 2 != 0 ? 0 : 4)) & 15]));
                    break;
                case 8:
                    out.push_back(Color(info.bmiColors[row[x]]));
                    break;
                default: {
                    const std::uint8_t* p = row + x * (h.biBitCount / 8);
                    out.push_back(p[2] | static_cast<px::COLORREF>(p[1]) << 8 | static_cast<px::COLORREF>(p[0]) << 16);
                }
            }
        }
    }
    return out;
}

inline px::LOGPALETTE Logical(const Colors& colors) {
    px::LOGPALETTE palette;
    for (const px::COLORREF c : colors)
        palette.palPalEntry.push_back(
            {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16), 0});
    return palette;
}

}  // namespace pxtest
