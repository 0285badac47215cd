// Micro-benchmarks of the hot routines: reading, pixel access, the PPM writer's row reader and
// each conversion family.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/RgbRows.h"
#include "pixdrop/platform/Streams.h"

namespace {

// A 24-bit DIB of the given size: gradients in runs of 8 pixels, so that RLE has runs to find.
void MakePicture(px::TPxDIB& dib, int width, int height) {
    dib.SetBitCount(24);
    dib.SetWidth(width);
    dib.SetHeight(height);
    // The pixels go straight into the store's memory, so the setters above must come first, and
    // the loop keeps to the padded stride and the blue, green, red order itself.
    px::TPxDIBInfos& infos = dib.InternalDIB->DIBInfos;
    const std::int32_t stride = px::GetRowBytes(width, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = infos.Bits + static_cast<std::int64_t>(stride) * y + 3 * x;
            // The divisions keep all three channels constant over 8 pixels of a row. Larger values
            // wrap at 256: x = 1999 gives 249 * 3 = 747, stored as 235.
            p[0] = static_cast<std::uint8_t>(x / 8 * 3);
            p[1] = static_cast<std::uint8_t>(y / 4);
            p[2] = static_cast<std::uint8_t>((x / 8 + y / 8) * 5);
        }
}

// The file is made once, before timing starts. Each pass builds a new stream and a new DIB, so
// their setup and release count towards the load.
void BM_LoadBmp24(benchmark::State& state) {
    px::TPxDIB picture;
    MakePicture(picture, 2000, 1500);
    px::TMemoryStream file;
    picture.SaveToStream(file);
    for (auto _ : state) {
        px::TMemoryStream stream(file.Bytes());
        px::TPxDIB dib;
        dib.LoadFromStream(stream);
        // Makes the result count as used, so the optimiser cannot drop the work that produced it.
        benchmark::DoNotOptimize(dib.InternalDIB->DIBInfos.Bits);
    }
    // The rate is measured in bytes of the BMP file, headers included.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Bytes().size()));
}
BENCHMARK(BM_LoadBmp24)->Unit(benchmark::kMillisecond);

// Every pixel through GetPixels, as a caller outside the library reads them.
void BM_GetPixels(benchmark::State& state) {
    px::TPxDIB dib;
    MakePicture(dib, 2000, 1500);
    std::vector<std::uint8_t> row(3 * 2000);
    for (auto _ : state) {
        for (int y = 0; y < 1500; ++y) {
            std::uint8_t* out = row.data();
            for (int x = 0; x < 2000; ++x, out += 3) {
                // The colour is unpacked lowest byte first into three packed bytes per pixel, so
                // the loop does the work of a caller filling a row without padding.
                const std::uint32_t c = dib.GetPixels(x, y);
                out[0] = static_cast<std::uint8_t>(c);
                out[1] = static_cast<std::uint8_t>(c >> 8);
                out[2] = static_cast<std::uint8_t>(c >> 16);
            }
            benchmark::DoNotOptimize(row.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 2000 * 1500);
}
BENCHMARK(BM_GetPixels)->Unit(benchmark::kMillisecond);

// The converter's row reader, which makes the PPM rows.
void BM_RgbRows(benchmark::State& state, px::TPxPixelFormat format) {
    px::TPxDIB dib;
    MakePicture(dib, 2000, 1500);
    // Changing the format is preparation and stays outside the timed loop. The picture is made in
    // 24 bits, so that case needs no change.
    if (format != px::pxPf24Bit) dib.SetPixelFormat(format);
    // Built after the change of format, so it reads the format under test, and before the loop, so
    // only Read is timed.
    const px::TPxRgbRows rows(dib);
    std::vector<std::uint8_t> row(3 * 2000);
    for (auto _ : state) {
        for (int y = 0; y < 1500; ++y) {
            rows.Read(y, row.data());
            benchmark::DoNotOptimize(row.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 2000 * 1500);
}
// The second argument only names the case in the report; the third is passed on as format.
BENCHMARK_CAPTURE(BM_RgbRows, from_24, px::pxPf24Bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RgbRows, from_8, px::pxPf8Bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RgbRows, from_4, px::pxPf4Bit)->Unit(benchmark::kMillisecond);

// One change of pixel format from a prepared starting format.
void BM_Route(benchmark::State& state, px::TPxPixelFormat from, px::TPxPixelFormat to, px::TPxConvertMode mode) {
    px::TPxDIB source;
    MakePicture(source, 1000, 750);
    // Set before the change below, so that the starting picture is prepared in the same mode as
    // the timed change.
    source.ConvertMode = mode;
    if (from != px::pxPf24Bit) source.SetPixelFormat(from);
    for (auto _ : state) {
        // A converted DIB already has the target format, so each pass needs a fresh copy of the
        // source. The time therefore includes Assign and the release of the copy.
        px::TPxDIB dib;
        dib.Assign(&source);
        dib.ConvertMode = mode;
        dib.SetPixelFormat(to);
        benchmark::DoNotOptimize(dib.InternalDIB->DIBInfos.Bits);
    }
    state.SetItemsProcessed(state.iterations() * 1000 * 750);
}
// The arguments after the name are the starting format, the target and the mode. Only the step
// between the two formats is timed: encode_rle8 first goes from 24 to 8 bits untimed, then from 8
// bits to RLE8.
BENCHMARK_CAPTURE(BM_Route, expand_8_to_24, px::pxPf8Bit, px::pxPf24Bit, px::pxCmLow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Route, decode_rle8, px::pxPf8BitRLE, px::pxPf8Bit, px::pxCmLow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Route, encode_rle8, px::pxPf8Bit, px::pxPf8BitRLE, px::pxCmLow)->Unit(benchmark::kMillisecond);
// This case and the next differ only in the mode, so their times compare directly.
BENCHMARK_CAPTURE(BM_Route, quantise_low_8, px::pxPf24Bit, px::pxPf8Bit, px::pxCmLow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Route, quantise_high_8, px::pxPf24Bit, px::pxPf8Bit, px::pxCmHigh)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Route, halftone, px::pxPf24Bit, px::pxPfHalftone, px::pxCmLow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Route, two_colours, px::pxPf24Bit, px::pxPf1Bit, px::pxCmLow)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it has to stand outside the namespace.
BENCHMARK_MAIN();
