// The conversion dispatcher: a route of one to three routines for each change of pixel format,
// run one after the other, the last result swapped into the store.

#include "pixdrop/image/convert/Dispatch.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "pixdrop/image/BitsGuard.h"
#include "pixdrop/image/SizeMath.h"
#include "pixdrop/image/convert/Conversions.h"

namespace px {

namespace {

struct StageArgs {
    TPxConvertMode mode;
    TColor monoRGB;
    const TNotifyEvent& progress;
};

using Run = void (*)(const TPxDIBInfos& source, TPxDIBInfos& dest, const StageArgs& args);

struct Stage {
    Run run;
    int resultBits;
    // The checks of a routine that reads pixels before its result is made (the RLE decoders read
    // their codes); null for the others, which check the header only.
    void (*check)(const TPxDIBInfos& source) = nullptr;
    // How often the routine calls its progress notification: once per colour of the palette it
    // builds. The DIB object announces this total before the route runs.
    std::int32_t progressSteps = 0;
};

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

constexpr Stage kDecode8{Plain<Convert8BitRLETo8BitRGB>, 8, Check8BitRLETo8BitRGB};
constexpr Stage kDecode4{Plain<Convert4BitRLETo4BitRGB>, 4, Check4BitRLETo4BitRGB};
constexpr Stage k1To4{Plain<Convert1BitRGBTo4BitRGB>, 4};
constexpr Stage k1To8{Plain<Convert1BitRGBTo8BitRGB>, 8};
constexpr Stage k4To8{Plain<Convert4BitRGBTo8BitRGB>, 8};
constexpr Stage k1To24{Plain<Convert1BitRGBToTrueColor>, 24};
constexpr Stage k4To24{Plain<Convert4BitRGBToTrueColor>, 24};
constexpr Stage k8To24{Plain<Convert8BitRGBToTrueColor>, 24};
constexpr Stage kEncode8{Plain<Convert8BitRGBTo8BitRLE>, 8};
constexpr Stage kEncode4{Plain<Convert4BitRGBTo4BitRLE>, 4};
constexpr Stage k24To8{ByMode<ConvertTrueColorTo8BitRGBLow, ConvertTrueColorTo8BitRGBHigh>, 8, nullptr, 256};
constexpr Stage k24To4{ByMode<ConvertTrueColorTo4BitRGBLow, ConvertTrueColorTo4BitRGBHigh>, 4, nullptr, 16};
constexpr Stage k8To4{WithProgress<Convert8BitRGBTo4BitRGB>, 4, nullptr, 16};
constexpr Stage k24To1{WithMono<ConvertTrueColorTo1BitRGB>, 1};
constexpr Stage k8To1{WithMono<Convert8BitTo1BitRGB>, 1};
constexpr Stage k4To1{WithMono<Convert4BitRGBTo1BitRGB>, 1};
constexpr Stage kHalftone{Plain<ConvertToHalfTone>, 8};
constexpr Stage kHalftoneBW{Plain<ConvertToHalfToneBW>, 1};

struct Route {
    std::array<const Stage*, 3> stages;  // unused stages are null; no stage at all is the PixelFormat error
    bool needsMode;                      // runs a 24-bit quantiser, which the convert mode picks

    constexpr std::int32_t ProgressSteps() const {
        std::int32_t steps = 0;
        for (const Stage* stage : stages)
            if (stage != nullptr) steps += stage->progressSteps;
        return steps;
    }
    // The announced total is met exactly only when one stage reports.
    constexpr bool OneStageReports() const {
        int reporting = 0;
        for (const Stage* stage : stages)
            if (stage != nullptr && stage->progressSteps != 0) ++reporting;
        return reporting <= 1;
    }
};

constexpr Route R(const Stage* a = nullptr, const Stage* b = nullptr, const Stage* c = nullptr) {
    return {{a, b, c}, false};
}
constexpr Route Quantised(const Stage* a, const Stage* b = nullptr) { return {{a, b, nullptr}, true}; }

constexpr int kFormats = pxPf24Bit + 1;
constexpr int kRequests = pxPfHalftoneBW + 1;

// The column labels, which also name the formats in progress messages.
constexpr std::array<std::string_view, kRequests> kFormatNames = {
    "1Bit", "4Bit", "4BitRLE", "8Bit", "8BitRLE", "24Bit", "Halftone", "HalftoneBW",
};

struct RouteRow {
    TPxPixelFormat current;
    std::array<Route, kRequests> to;
};

// Rows: the current format; columns: the requested format, in the order of kFormatNames.
constexpr std::array<RouteRow, kFormats> kRoutes = {{
    // -> 1Bit, 4Bit, 4BitRLE, 8Bit, 8BitRLE, 24Bit, Halftone, HalftoneBW
    {pxPf1Bit,
     {R(), R(&k1To4), R(&k1To4, &kEncode4), R(&k1To8), R(&k1To8, &kEncode8), R(&k1To24), R(&kHalftone),
      R(&kHalftoneBW)}},
    {pxPf4Bit,
     {R(&k4To1), R(), R(&kEncode4), R(&k4To8), R(&k4To8, &kEncode8), R(&k4To24), R(&kHalftone), R(&kHalftoneBW)}},
    {pxPf4BitRLE,
     {R(&kDecode4, &k4To1), R(&kDecode4), R(), R(&kDecode4, &k4To8), R(&kDecode4, &k4To8, &kEncode8),
      R(&kDecode4, &k4To24), R(&kDecode4, &kHalftone), R(&kDecode4, &kHalftoneBW)}},
    {pxPf8Bit,
     {R(&k8To1), R(&k8To4), R(&k8To4, &kEncode4), R(), R(&kEncode8), R(&k8To24), R(&kHalftone), R(&kHalftoneBW)}},
    {pxPf8BitRLE,
     {R(&kDecode8, &k8To1), R(&kDecode8, &k8To4), R(&kDecode8, &k8To4, &kEncode4), R(&kDecode8), R(),
      R(&kDecode8, &k8To24), R(&kDecode8, &kHalftone), R(&kDecode8, &kHalftoneBW)}},
    {pxPf24Bit,
     {R(&k24To1), Quantised(&k24To4), Quantised(&k24To4, &kEncode4), Quantised(&k24To8), Quantised(&k24To8, &kEncode8),
      R(), R(&kHalftone), R(&kHalftoneBW)}},
}};

// A row or cell left out would be value-initialised, which reads as the PixelFormat error.
constexpr bool EveryCellIsFilled() {
    for (int current = 0; current < kFormats; ++current) {
        if (kRoutes[current].current != current) return false;
        for (int request = 0; request < kRequests; ++request)
            if ((kRoutes[current].to[request].stages[0] == nullptr) != (current == request)) return false;
    }
    for (const std::string_view name : kFormatNames)
        if (name.empty()) return false;
    return true;
}
static_assert(pxPfHalftone == kFormats, "the halftone requests follow the formats");
static_assert(EveryCellIsFilled(), "rows in the order of the formats; a route for every change");

constexpr bool EveryRouteReportsOnce() {
    for (const RouteRow& row : kRoutes)
        for (const Route& route : row.to)
            if (!route.OneStageReports()) return false;
    return true;
}
static_assert(EveryRouteReportsOnce(), "the announced total is met exactly");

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

const Route& FindRoute(TPxPixelFormat current, TPxPixelFormat newFormat, TPxConvertMode convertMode) {
    if (newFormat >= kRequests) PixelFormatError();
    const Route& route = kRoutes[current].to[newFormat];
    if (route.stages[0] == nullptr) PixelFormatError();
    if (route.needsMode && convertMode != pxCmLow && convertMode != pxCmHigh) PixelFormatError();
    return route;
}

bool Fits(const Stage& stage, const TPxDIBInfos& source) {
    const BITMAPINFOHEADER& h = source.BitmapInfo.bmiHeader;
    return ImageBytes(h.biWidth, h.biHeight, stage.resultBits).has_value();
}

// Raises what stage would raise for source before it allocates.
void CheckStage(const Stage& stage, const TPxDIBInfos& source, const StageArgs& args) {
    if (stage.check != nullptr) {
        stage.check(source);
    } else if (!Fits(stage, source)) {
        // Run on the header alone, the routine raises its own refusal: it refuses a result too
        // large before it reads a pixel or allocates (Conversions.h).
        const TPxDIBInfos header{0, 0, nullptr, source.BitmapInfo};
        TPxDIBInfos unused{};
        TPxBitsGuard discard(unused);
        stage.run(header, unused, args);
    }
}

// Makes the checks of every stage, in the stages' order, on the header each stage would be given.
void CheckRoute(const Route& route, const TPxDIBInfos& source, const StageArgs& args) {
    TPxDIBInfos input = source;
    for (const Stage* stage : route.stages) {
        if (stage == nullptr) break;
        CheckStage(*stage, input, args);
        BITMAPINFOHEADER& h = input.BitmapInfo.bmiHeader;
        h.biBitCount = static_cast<std::uint16_t>(stage->resultBits);
        h.biCompression = BI_RGB;
    }
}

// A stage checks its own source before it allocates, but a later stage would check its size only
// after the earlier ones made their results: a few bytes of RLE codes can decode to gigabytes
// that a later stage then refuses.
bool LaterStageRefuses(const Route& route, const TPxDIBInfos& source) {
    for (std::size_t i = 1; i < route.stages.size() && route.stages[i] != nullptr; ++i)
        if (!Fits(*route.stages[i], source)) return true;
    return false;
}

}  // namespace

FormatChangeProgress ProgressOfFormatChange(TPxPixelFormat current, TPxPixelFormat request) {
    if (current >= kFormats || request >= kRequests) return {};
    const std::int32_t steps = kRoutes[current].to[request].ProgressSteps();
    if (steps == 0) return {};
    std::string message = "PixelFormat ";
    message.append(kFormatNames[current]).append(" -> ").append(kFormatNames[request]);
    return {steps, std::move(message)};
}

void TPxInternalDIB::CheckPixelsFormat(TPxPixelFormat newFormat, TPxConvertMode convertMode) const {
    const Route& route = FindRoute(GetPixelFormat(), newFormat, convertMode);
    const TNotifyEvent unreported;
    CheckRoute(route, DIBInfos, StageArgs{convertMode, 0, unreported});
}

void TPxInternalDIB::SetPixelsFormat(TPxPixelFormat newFormat, TPxConvertMode convertMode, TColor monoRGB,
                                     const TNotifyEvent& progress) {
    const Route& route = FindRoute(GetPixelFormat(), newFormat, convertMode);
    const StageArgs args{convertMode, monoRGB, progress};
    if (LaterStageRefuses(route, DIBInfos)) CheckRoute(route, DIBInfos, args);

    StageResults results;
    const TPxDIBInfos* input = &DIBInfos;
    for (const Stage* stage : route.stages) {
        if (stage == nullptr) break;
        TPxDIBInfos& output = results.records[results.made];
        stage->run(*input, output, args);
        ++results.made;
        input = &output;
    }
    Adopt(*input);
    --results.made;  // the store owns the last result now
}

}  // namespace px
