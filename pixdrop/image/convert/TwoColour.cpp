// Reduction to two colours: a mask of one colour. Pixels of exactly that colour become white
// (index 1), every other pixel black.

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/Routine.h"

namespace px {

namespace {

// The wanted colour split into channels, so that 24-bit pixels and palette entries can be compared
// with it without regard to their byte order.
struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;

    // The reserved byte of the palette entry takes no part in the comparison.
    bool Matches(const RGBQUAD& c) const { return c.rgbRed == red && c.rgbGreen == green && c.rgbBlue == blue; }
};

// Palette pixels are compared by the colour they show, not by index: if entries 3 and 7 hold the
// same colour, pixels of both match.
template <int Bits>
bool IsMonoColour(const TPxDIBInfos& source, const std::uint8_t* row, std::int32_t x, const Rgb& mono) {
    if constexpr (Bits == 24) {
        // A 24-bit pixel is stored blue, green, red.
        const std::uint8_t* p = row + 3 * static_cast<std::int64_t>(x);
        return p[0] == mono.blue && p[1] == mono.green && p[2] == mono.red;
    } else {
        return mono.Matches(source.BitmapInfo.bmiColors[GetIndex<Bits>(row, x)]);
    }
}

template <int Bits>
void Reduce(const TPxDIBInfos& source, TPxDIBInfos& dest, TColor monoRGB, const char* routine) {
    // TColor carries red in its low byte: 0x00FF8000 gives red 0, green 128, blue 255. The top
    // byte is dropped.
    const Rgb mono{static_cast<std::uint8_t>(monoRGB), static_cast<std::uint8_t>(monoRGB >> 8),
                   static_cast<std::uint8_t>(monoRGB >> 16)};
    const TPxGeometry g = ResultGeometry(source, 1, routine);
    ProduceResult(source, dest, g.resultSize, 1, BI_RGB, [&](std::uint8_t* bits) {
        for (std::int32_t r = 0; r < g.rows; ++r) {
            // Rows keep their stored order; the source's height, sign included, is copied to dest.
            const std::uint8_t* in = source.Bits + static_cast<std::int64_t>(g.sourceStride) * r;
            std::uint8_t* out = bits + static_cast<std::int64_t>(g.resultStride) * r;
            for (std::int32_t x = 0; x < g.width; ++x) {
                // Only matches are written: the result starts zero-filled, so other pixels are
                // already index 0.
                if (IsMonoColour<Bits>(source, in, x, mono)) PutIndex<1>(out, x, 1);
            }
        }
    });
    // Set after ProduceResult, which copies the source's whole record, palette included, over
    // dest.
    dest.BitmapInfo.bmiHeader.biClrUsed = 2;
    dest.BitmapInfo.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    dest.BitmapInfo.bmiColors[1] = RGBQUAD{255, 255, 255, 0};
}

}  // namespace

void ConvertTrueColorTo1BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, TColor MonoRGB) {
    RequireSource(Source.BitmapInfo.bmiHeader.biBitCount == 24, "ConvertTrueColorTo1BitRGB: Invalid Bitcount");
    Reduce<24>(Source, Dest, MonoRGB, "ConvertTrueColorTo1BitRGB");
}

void Convert8BitTo1BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, TColor MonoRGB) {
    // RLE8 also has 8 bits per pixel, so the compression is checked too: Reduce finds pixels by
    // row stride and x.
    RequireSource(IsFormat(Source, 8, BI_RGB), "Convert8BitTo1BitRGB: Invalid Bitcount or Compression");
    Reduce<8>(Source, Dest, MonoRGB, "Convert8BitTo1BitRGB");
}

void Convert4BitRGBTo1BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, TColor MonoRGB) {
    RequireSource(IsFormat(Source, 4, BI_RGB), "Convert4BitRGBTo1BitRGB: Invalid Bitcount");
    Reduce<4>(Source, Dest, MonoRGB, "Convert4BitRGBTo1BitRGB");
}

}  // namespace px
