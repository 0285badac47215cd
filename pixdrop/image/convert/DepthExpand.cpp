// Depth expansion: palette images raised to more bits per pixel, colours unchanged.

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/Routine.h"

namespace px {

namespace {

// Every row in storage order, every pixel by index; the result buffer is zero-filled, so
// padding stays zero.
template <int SourceBits, int ResultBits>
void Expand(const TPxDIBInfos& source, TPxDIBInfos& dest, const char* routine) {
    // Both checks work from the header and come before ProduceResult, so a refused picture costs
    // no buffer.
    RequireFormat(source, SourceBits, BI_RGB, routine);
    const TPxGeometry g = ResultGeometry(source, ResultBits, routine);
    const RGBQUAD* colors = source.BitmapInfo.bmiColors;
    ProduceResult(source, dest, g.resultSize, ResultBits, BI_RGB, [&](std::uint8_t* bits) {
        // Row r goes to row r, so the picture stays bottom-up or top-down as the header copied to
        // dest says.
        for (std::int32_t r = 0; r < g.rows; ++r) {
            // The product is taken in 64 bits, and each side has its own stride: 10 pixels take 4
            // bytes a row at 1 bit, 8 at 4 bits and 32 at 24 bits, padding included.
            const std::uint8_t* in = source.Bits + static_cast<std::int64_t>(g.sourceStride) * r;
            std::uint8_t* out = bits + static_cast<std::int64_t>(g.resultStride) * r;
            for (std::int32_t x = 0; x < g.width; ++x) {
                const std::uint32_t index = GetIndex<SourceBits>(in, x);
                if constexpr (ResultBits == 24) {
                    const RGBQUAD& c = colors[index];
                    out[3 * x] = c.rgbBlue;
                    out[3 * x + 1] = c.rgbGreen;
                    out[3 * x + 2] = c.rgbRed;
                } else {
                    // Only the index is stored, so the pixel keeps its colour through the colour
                    // table copied from source: 1-bit pixels 1, 0, 1, 0 become the 4-bit bytes
                    // 0x10, 0x10.
                    PutIndex<ResultBits>(out, x, index);
                }
            }
        }
    });
}

}  // namespace

void Convert1BitRGBTo4BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Expand<1, 4>(Source, Dest, "Convert1BitRGBTo4BitRGB");
}

void Convert1BitRGBTo8BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Expand<1, 8>(Source, Dest, "Convert1BitRGBTo8BitRGB");
}

void Convert4BitRGBTo8BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Expand<4, 8>(Source, Dest, "Convert4BitRGBTo8BitRGB");
}

// From here on the colours go into the pixels themselves, and the result no longer needs the table
// to be shown.
void Convert1BitRGBToTrueColor(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Expand<1, 24>(Source, Dest, "Convert1BitRGBToTrueColor");
}

void Convert4BitRGBToTrueColor(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Expand<4, 24>(Source, Dest, "Convert4BitRGBToTrueColor");
}

// Takes uncompressed indices only; an RLE picture has to go through Convert8BitRLETo8BitRGB first.
void Convert8BitRGBToTrueColor(const TPxDIBInfos& Source, TPxDIBInfos& Dest) {
    Expand<8, 24>(Source, Dest, "Convert8BitRGBToTrueColor");
}

}  // namespace px
