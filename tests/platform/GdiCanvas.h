#pragma once

// What the device-layer tests draw on and with: a DIB section selected into a memory DC, 24-bit
// pictures, and colours that every source format can express.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/SectionMemory.h"
#include "support/DibInfo.h"

namespace px::gditest {

using Bytes = std::vector<std::uint8_t>;
using pxtest::Colors;
using pxtest::Info;
using pxtest::RowBytes;

// Channels that survive 5 bits, so every source format can express them exactly.
inline constexpr COLORREF K = 0x000000, R = 0x0000F8, G = 0x00F800, B = 0xF80000, W = 0xF8F8F8, M = 0x808080;
inline constexpr COLORREF kNone = 0xFFFFFFFF;
// Near misses come first: the exact colours must still win.
inline const Colors kDestTable = {M, 0x0000F0, 0x00F000, K, R, G, B, W};

// A DIB section over a section of its own, selected into a memory DC.
class Canvas {
public:
    Canvas(int width, int height, int bits, const Colors& table = {}) : width_(width), height_(height) {
        const BITMAPINFO info = Info(width, height, bits, BI_RGB, table);
        stride_ = RowBytes(width, bits);
        section_ = CreateSection(static_cast<std::uint64_t>(stride_ * std::abs(height)));
        bitmap_ = CreateDIBSection(0, &info, DIB_RGB_COLORS, &view_, section_, 0);
        dc_ = CreateCompatibleDC(0);
        old_ = SelectObject(dc_, bitmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
        CloseSection(section_);
    }

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    HANDLE section() const { return section_; }
    std::uint8_t* bits() const { return static_cast<std::uint8_t*>(view_); }
    int stride() const { return stride_; }
    Colors Pixels() const {
        Colors out;
        for (int y = 0; y < std::abs(height_); ++y)
            for (int x = 0; x < width_; ++x) out.push_back(GetPixel(dc_, x, y));
        return out;
    }
    void Fill(COLORREF c) const { FillRectColor(dc_, 0, 0, width_, std::abs(height_), c); }

private:
    int width_, height_, stride_ = 0;
    HANDLE section_ = 0;
    HBITMAP bitmap_ = 0;
    HDC dc_ = 0;
    HGDIOBJ old_ = 0;
    void* view_ = nullptr;
};

struct Picture {
    BITMAPINFO info;
    Bytes bits;
};

// A 24-bit picture, rows given top first; top-down unless asked otherwise.
inline Picture Rgb24(int width, int height, const Colors& pixels, bool bottomUp = false) {
    Picture p{Info(width, bottomUp ? height : -height, 24), {}};
    const int stride = RowBytes(width, 24);
    p.bits.assign(static_cast<std::size_t>(stride * height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const COLORREF c = pixels[static_cast<std::size_t>(y * width + x)];
            const int storage = bottomUp ? height - 1 - y : y;
            std::uint8_t* at = &p.bits[static_cast<std::size_t>(storage * stride + 3 * x)];
            at[0] = static_cast<std::uint8_t>(c >> 16);
            at[1] = static_cast<std::uint8_t>(c >> 8);
            at[2] = static_cast<std::uint8_t>(c);
        }
    return p;
}

// 3 x 2: red green blue over blue black red.
inline const Colors kPicture = {R, G, B, B, K, R};
inline const Picture kPicture24 = Rgb24(3, 2, kPicture);

}  // namespace px::gditest
