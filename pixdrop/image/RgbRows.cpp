#include "pixdrop/image/RgbRows.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/SizeMath.h"

namespace px {

namespace {

using Colors = std::array<std::array<std::uint8_t, 3>, kPxMaxColors>;

void SwapBytes(const std::uint8_t* bgr, std::int32_t count, std::uint8_t* rgb) {
    for (std::int32_t x = 0; x < count; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Five pixels a step with one byte shuffle. Each step reads and writes a byte past its five
// pixels, inside the sixth, which the next step or the bytes after the loop write over.
__attribute__((target("ssse3"))) void SwapShuffled(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* rgb) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::int32_t x = 0;
    for (; x + 6 <= width; x += 5, bgr += 15, rgb += 15) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_shuffle_epi8(pixels, order));
    }
    SwapBytes(bgr, width - x, rgb);
}

bool Shuffles() {
    static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return supported;
}
#endif

// B, G, R to R, G, B.
void SwapRow(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* rgb) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (Shuffles()) return SwapShuffled(bgr, width, rgb);
#endif
    SwapBytes(bgr, width, rgb);
}

template <int Bits>
void ReadRow(const std::uint8_t* line, std::int32_t width, const Colors& colors, std::uint8_t* rgb) {
    if constexpr (Bits == 24) {
        SwapRow(line, width, rgb);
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
