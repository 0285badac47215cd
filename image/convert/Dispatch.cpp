// The conversion dispatcher: a route of one to three routines for each change of pixel format,
// run one after the other, the last result swapped into the store.

#include <array>

#include "image/BitsGuard.h"
#include "image/convert/Conversions.h"

namespace px {

namespace {

struct StageArgs {
    TPxConvertMode mode;
    TColor monoRGB;
    const TNotifyEvent& progress;
};

using Stage = void (*)(const TPxDIBInfos& source, TPxDIBInfos& dest, const StageArgs& args);

// Adapters giving every routine the dispatcher's one signature.
template <void (*Routine)(const TPxDIBInfos&, TPxDIBInfos&)>
void Plain(const TPxDIBInfos& s, TPxDIBInfos& d, const StageArgs&) {
    Routine(s, d);
}

template <void (*Routine)(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&)>
void WithProgress(const TPxDIBInfos& s, TPxDIBInfos& d, const StageArgs& a) {
    Routine(s, d, a.progress);
}

template <void (*Routine)(const TPxDIBInfos&, TPxDIBInfos&, TColor)>
void WithMono(const TPxDIBInfos& s, TPxDIBInfos& d, const StageArgs& a) {
    Routine(s, d, a.monoRGB);
}

// The Low or the High quantiser, as the convert mode says; the mode was checked before the route ran.
template <void (*Low)(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&),
          void (*High)(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&)>
void ByMode(const TPxDIBInfos& s, TPxDIBInfos& d, const StageArgs& a) {
    (a.mode == pxCmHigh ? High : Low)(s, d, a.progress);
}

constexpr Stage kDecode8 = Plain<Convert8BitRLETo8BitRGB>;
constexpr Stage kDecode4 = Plain<Convert4BitRLETo4BitRGB>;
constexpr Stage k1To4 = Plain<Convert1BitRGBTo4BitRGB>;
constexpr Stage k1To8 = Plain<Convert1BitRGBTo8BitRGB>;
constexpr Stage k4To8 = Plain<Convert4BitRGBTo8BitRGB>;
constexpr Stage k1To24 = Plain<Convert1BitRGBToTrueColor>;
constexpr Stage k4To24 = Plain<Convert4BitRGBToTrueColor>;
constexpr Stage k8To24 = Plain<Convert8BitRGBToTrueColor>;
constexpr Stage kEncode8 = Plain<Convert8BitRGBTo8BitRLE>;
constexpr Stage kEncode4 = Plain<Convert4BitRGBTo4BitRLE>;
constexpr Stage k24To8 = ByMode<ConvertTrueColorTo8BitRGBLow, ConvertTrueColorTo8BitRGBHigh>;
constexpr Stage k24To4 = ByMode<ConvertTrueColorTo4BitRGBLow, ConvertTrueColorTo4BitRGBHigh>;
constexpr Stage k8To4 = WithProgress<Convert8BitRGBTo4BitRGB>;
constexpr Stage k24To1 = WithMono<ConvertTrueColorTo1BitRGB>;
constexpr Stage k8To1 = WithMono<Convert8BitTo1BitRGB>;
constexpr Stage k4To1 = WithMono<Convert4BitRGBTo1BitRGB>;
constexpr Stage kHalftone = Plain<ConvertToHalfTone>;
constexpr Stage kHalftoneBW = Plain<ConvertToHalfToneBW>;

struct Route {
    std::array<Stage, 3> stages;  // unused stages are null; no stage at all is the PixelFormat error
    bool needsMode;               // runs a 24-bit quantiser, which the convert mode picks
};

constexpr Route R(Stage a = nullptr, Stage b = nullptr, Stage c = nullptr) { return {{a, b, c}, false}; }
constexpr Route Quantised(Stage a, Stage b = nullptr) { return {{a, b, nullptr}, true}; }

constexpr int kFormats = 6;
constexpr int kRequests = 8;

// Rows: the current format; columns: the requested format, the two halftone requests last.
constexpr std::array<std::array<Route, kRequests>, kFormats> kRoutes = {{
    // pxPf1Bit
    {R(), R(k1To4), R(k1To4, kEncode4), R(k1To8), R(k1To8, kEncode8), R(k1To24), R(kHalftone), R(kHalftoneBW)},
    // pxPf4Bit
    {R(k4To1), R(), R(kEncode4), R(k4To8), R(k4To8, kEncode8), R(k4To24), R(kHalftone), R(kHalftoneBW)},
    // pxPf4BitRLE
    {R(kDecode4, k4To1), R(kDecode4), R(), R(kDecode4, k4To8), R(kDecode4, k4To8, kEncode8), R(kDecode4, k4To24),
     R(kDecode4, kHalftone), R(kDecode4, kHalftoneBW)},
    // pxPf8Bit
    {R(k8To1), R(k8To4), R(k8To4, kEncode4), R(), R(kEncode8), R(k8To24), R(kHalftone), R(kHalftoneBW)},
    // pxPf8BitRLE
    {R(kDecode8, k8To1), R(kDecode8, k8To4), R(kDecode8, k8To4, kEncode4), R(kDecode8), R(), R(kDecode8, k8To24),
     R(kDecode8, kHalftone), R(kDecode8, kHalftoneBW)},
    // pxPf24Bit
    {R(k24To1), Quantised(k24To4), Quantised(k24To4, kEncode4), Quantised(k24To8), Quantised(k24To8, kEncode8), R(),
     R(kHalftone), R(kHalftoneBW)},
}};

// Results of the stages run so far. Those the store did not take are released, the last made first,
// on every exit.
struct StageResults {
    std::array<TPxDIBInfos, 3> records{};
    int made = 0;

    StageResults() = default;
    StageResults(const StageResults&) = delete;
    StageResults& operator=(const StageResults&) = delete;
    ~StageResults() {
        while (made > 0) ReleaseBitsQuietly(records[--made]);
    }
};

void PixelFormatError() { DIBAssert(false, "TPxIntenalDIB.SetPixelsFormat: PixelFormat Error"); }

}  // namespace

void TPxInternalDIB::SetPixelsFormat(TPxPixelFormat newFormat, TPxConvertMode convertMode, TColor monoRGB,
                                     const TNotifyEvent& progress) {
    const TPxPixelFormat current = GetPixelFormat();
    if (newFormat >= kRequests) PixelFormatError();
    const Route& route = kRoutes[current][newFormat];
    if (route.stages[0] == nullptr) PixelFormatError();
    if (route.needsMode && convertMode != pxCmLow && convertMode != pxCmHigh) PixelFormatError();

    StageResults results;
    const StageArgs args{convertMode, monoRGB, progress};
    const TPxDIBInfos* input = &DIBInfos;
    for (const Stage stage : route.stages) {
        if (stage == nullptr) break;
        TPxDIBInfos& output = results.records[results.made];
        stage(*input, output, args);
        ++results.made;
        input = &output;
    }
    Adopt(*input);
    --results.made;  // the store owns the last result now
}

}  // namespace px
