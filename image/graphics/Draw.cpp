// Drawing a DIB onto a canvas: its own pixels stretched by the device, or halftoned at the
// destination's size.

#include <cstdlib>

#include "image/PxDIB.h"

namespace px {

void TPxDIB::Draw(TCanvas& canvas, const TRect& rect) {
    if (InternalDIB == nullptr) return;
    switch (HalftoneMode) {
        case pxHtNoHalftone: DrawDirect(canvas, rect); break;
        case pxHtHalftone:
        case pxHtHalftoneBW: DrawHalftoned(canvas, rect); break;
        default: break;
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
    StretchDIBits(dc, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top, 0, 0, store.Width,
                  store.Height, store.DIBInfos.Bits, DrawingInfo(scratch), DIB_RGB_COLORS, canvas.CopyMode);
    SetStretchBltMode(dc, oldMode);
    if (palette != 0) SelectPalette(dc, replaced, true);
}

void TPxDIB::DrawHalftoned(TCanvas& canvas, const TRect& rect) {
    const std::int32_t dx = rect.Right - rect.Left;
    const std::int32_t dy = rect.Bottom - rect.Top;
    if (dx == 0 || dy == 0) return;

    TPxDIB scaled;
    TPxHalftoneMode mode;
    {
        const TPxHalftoneModeScope direct(*this, pxHtNoHalftone);
        mode = direct.Saved();
        scaled.SetWidth(std::abs(dx));
        scaled.SetHeight(std::abs(dy));
        scaled.SetBitCount(GetBitCount());
        scaled.SetPalette(CopyPalette(GetPalette()));
        // Upright here: the final copy into rect mirrors a reversed rectangle, as direct drawing does.
        TPxDIBCanvas onScaled(scaled);
        onScaled.StretchDraw(TRect{0, 0, std::abs(dx), std::abs(dy)}, *this);
    }
    scaled.SetPixelFormat(mode == pxHtHalftone ? pxPfHalftone : pxPfHalftoneBW);
    scaled.Draw(canvas, rect);
}

}  // namespace px
