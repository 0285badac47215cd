// Drawing a DIB onto a canvas: its own pixels stretched by the device, or halftoned at the
// destination's size.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "pixdrop/image/PxDIB.h"

namespace px {

namespace {

// The signed extent from one edge to the other, when it and its size fit in 32 bits; a rectangle
// beyond that is drawn nowhere.
std::optional<std::int32_t> Extent(std::int32_t from, std::int32_t to) {
    const std::int64_t extent = std::int64_t{to} - from;
    constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
    if (extent > kLargest || extent < -kLargest) return std::nullopt;
    return static_cast<std::int32_t>(extent);
}

}  // namespace

void TPxDIB::Draw(TCanvas& canvas, const TRect& rect) {
    if (InternalDIB == nullptr) return;
    switch (HalftoneMode) {
        case pxHtNoHalftone:
            DrawDirect(canvas, rect);
            break;
        case pxHtHalftone:
        case pxHtHalftoneBW:
            DrawHalftoned(canvas, rect);
            break;
        default:
            break;
    }
}

const TPxBitmapInfo* TPxDIB::DrawingInfo(TPxBitmapInfo& scratch) const {
    const TPxDIBInfos& infos = InternalDIB->DIBInfos;
    if (infos.BitmapInfo.bmiHeader.biCompression == BI_RGB) return &infos.BitmapInfo;
    // A code stream is only as long as the header says; files often leave that field 0.
    scratch = infos.BitmapInfo;
    scratch.bmiHeader.biSizeImage = static_cast<std::uint32_t>(infos.BitsSize);
    return &scratch;
}

void TPxDIB::DrawDirect(TCanvas& canvas, const TRect& rect) {
    const std::optional<std::int32_t> dx = Extent(rect.Left, rect.Right);
    const std::optional<std::int32_t> dy = Extent(rect.Top, rect.Bottom);
    if (!dx || !dy) return;
    const HDC dc = canvas.GetHandle();
    const HPALETTE palette = GetPalette();
    HPALETTE replaced = 0;
    if (palette != 0) {
        replaced = SelectPalette(dc, palette, true);
        RealizePalette(dc);
    }
    const int oldMode = SetStretchBltMode(dc, COLORONCOLOR);
    const TPxInternalDIB& store = *InternalDIB;
    TPxBitmapInfo scratch;
    StretchDIBits(dc, rect.Left, rect.Top, *dx, *dy, 0, 0, store.Width, store.Height, store.DIBInfos.Bits,
                  DrawingInfo(scratch), DIB_RGB_COLORS, canvas.CopyMode);
    SetStretchBltMode(dc, oldMode);
    if (palette != 0) SelectPalette(dc, replaced, true);
}

void TPxDIB::DrawHalftoned(TCanvas& canvas, const TRect& rect) {
    const std::optional<std::int32_t> extentX = Extent(rect.Left, rect.Right);
    const std::optional<std::int32_t> extentY = Extent(rect.Top, rect.Bottom);
    if (!extentX || !extentY || *extentX == 0 || *extentY == 0) return;
    const std::int32_t width = std::abs(*extentX);
    const std::int32_t height = std::abs(*extentY);

    TPxDIB scaled;
    TPxHalftoneMode mode;
    {
        const TPxHalftoneModeScope direct(*this, pxHtNoHalftone);
        mode = direct.Saved();
        scaled.SetWidth(width);
        scaled.SetHeight(height);
        scaled.SetBitCount(GetBitCount());
        scaled.SetPalette(CopyPalette(GetPalette()));
        // Upright here: the final copy into rect mirrors a reversed rectangle, as direct drawing does.
        TPxDIBCanvas onScaled(scaled);
        onScaled.StretchDraw(TRect{0, 0, width, height}, *this);
    }
    scaled.SetPixelFormat(mode == pxHtHalftone ? pxPfHalftone : pxPfHalftoneBW);
    scaled.Draw(canvas, rect);
}

}  // namespace px
