#include "pixdrop/image/RgbRows.h"

#include <cstring>

#include "pixdrop/image/SizeMath.h"
#include "pixdrop/platform/DibLayout.h"

namespace px {

namespace {

using Colors = std::array<std::array<std::uint8_t, 3>, kPxMaxColors>;

template <int Bits>
void ReadRow(const std::uint8_t* line, std::int32_t width, const Colors& colors, std::uint8_t* rgb) {
    if constexpr (Bits == 24) {
        for (std::int32_t x = 0; x < width; ++x, line += 3, rgb += 3) {
            rgb[0] = line[2];
            rgb[1] = line[1];
            rgb[2] = line[0];
        }
    } else {
        for (std::int32_t x = 0; x < width; ++x, rgb += 3) std::memcpy(rgb, colors[GetIndex<Bits>(line, x)].data(), 3);
    }
}

}  // namespace

TPxRgbRows::TPxRgbRows(TPxDIB& image) {
    const TPxPixelFormat format = image.GetPixelFormat();
    const BITMAPINFOHEADER* h = &image.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    // A palette picture too large for 24 bits is refused as the change to 24 bits refuses it, and an
    // RLE one before it is decoded.
    const bool fits = ImageBytes(h->biWidth, h->biHeight, 24).has_value();
    // The same first step as the change to 24 bits, which decodes before it widens.
    if (format == pxPf4BitRLE && fits) image.SetPixelFormat(pxPf4Bit);
    if (format == pxPf8BitRLE && fits) image.SetPixelFormat(pxPf8Bit);
    h = &image.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    const bool direct = h->biBitCount == 24 || (IsPaletteBitCount(h->biBitCount) && fits);
    if (!direct || h->biCompression != BI_RGB) {
        image.SetPixelFormat(pxPf24Bit);
        h = &image.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    }
    bits_ = image.InternalDIB->DIBInfos.Bits;
    bitCount_ = h->biBitCount;
    stride_ = GetRowBytes(h->biWidth, h->biBitCount);
    width_ = h->biWidth;
    height_ = image.InternalDIB->Height;
    bottomUp_ = h->biHeight > 0;
    for (int i = 0; i < kPxMaxColors; ++i) {
        const RGBQUAD& q = image.InternalDIB->DIBInfos.BitmapInfo.bmiColors[i];
        colors_[static_cast<std::size_t>(i)] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
}

void TPxRgbRows::Read(std::int32_t y, std::uint8_t* rgb) const {
    const std::uint8_t* line = bits_ + stride_ * (bottomUp_ ? height_ - 1 - y : y);
    // The constructor left a stored depth.
    const auto read = [&](auto depth) { ReadRow<depth>(line, width_, colors_, rgb); };
    WithDepth(kStoredDepths, bitCount_, read, [] {});
}

}  // namespace px
