// Micro-benchmarks of the canvas primitives painted by the Qt backend: one short line on a large
// DIB, canvas made and freed around it, so what the line costs beyond its few pixels shows.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>

#include "pixdrop/desktop/qt/QtPainting.h"
#include "pixdrop/image/PxDIB.h"

namespace {

constexpr int kSide = 3000;

// A blank DIB; at 8 bits with a grey ramp, so the nearest-colour search has a real table.
void MakeBlank(px::TPxDIB& dib, int bitCount, bool topDown) {
    dib.SetBitCount(bitCount);
    dib.SetWidth(kSide);
    dib.SetHeight(topDown ? -kSide : kSide);
    if (bitCount == 8) {
        px::LOGPALETTE greys;
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            greys.palPalEntry.push_back({v, v, v, 0});
        }
        dib.SetPalette(px::CreatePalette(greys));
    }
}

void BM_ShortLineTo(benchmark::State& state, int bitCount, bool topDown) {
    px::InstallQtPaintBackend();
    px::TPxDIB dib;
    MakeBlank(dib, bitCount, topDown);
    int y = 0;
    for (auto _ : state) {
        px::TPxDIBCanvas canvas(dib);
        canvas.Pen.Color = px::clWhite;
        canvas.MoveTo(100, y);
        canvas.LineTo(110, y);
        y = (y + 1) % kSide;
    }
    benchmark::DoNotOptimize(dib.InternalDIB->DIBInfos.Bits);
    px::SetPaintBackend(nullptr);
}
BENCHMARK_CAPTURE(BM_ShortLineTo, rgb24_bottom_up, 24, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShortLineTo, rgb24_top_down, 24, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ShortLineTo, pal8_bottom_up, 8, false)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
