// A canvas over a DIB section that shares the DIB's own pixel memory: what is drawn lands in the
// DIB, and nothing is copied in or out.

#include "pixdrop/image/PxDIB.h"

namespace px {

namespace {

constexpr const char* kNoMemoryDC = "TPxDIBCanvas.Create: Cannot Create Memory DC";

}  // namespace

// Every canvas, also one whose construction failed, ends by telling its DIB that it changed. A
// store that could not be made the DIB's own is still shared and has no palette news to hand on.
void TPxDIBCanvas::NotifyChanged(TPxDIB& dib) {
    if (dib.InternalDIB->RefCount == 1) dib.UpdatePaletteModified();
    dib.Changed(&dib);
}

TPxDIBCanvas::TPxDIBCanvas(TPxDIB& dib) : TargetDIB(&dib) {
    try {
        dib.UniqueDIB();
        MemDC = CreateCompatibleDC(0);
        if (MemDC == 0) throw EOutOfResources(kNoMemoryDC);
        {
            // The DC gets the DIB's own palette, never a shared halftone one.
            const TPxHalftoneModeScope direct(dib, pxHtNoHalftone);
            OldPalette = SelectPalette(MemDC, dib.GetPalette(), true);
            RealizePalette(MemDC);
        }
        TPxDIBInfos& infos = dib.InternalDIB->DIBInfos;
        DIBSection = CreateDIBSection(MemDC, &infos.BitmapInfo, DIB_RGB_COLORS, &SectionBits, infos.FileMap, 0);
        if (DIBSection == 0) throw EOutOfResources(kNoMemoryDC);
        OldBitmap = SelectObject(MemDC, DIBSection);
        SetHandle(MemDC);
    } catch (...) {
        Release();
        try {
            NotifyChanged(dib);
        } catch (...) {  // what made the canvas fail is the error to report
        }
        throw;
    }
}

TPxDIBCanvas::~TPxDIBCanvas() {
    Release();
    try {
        NotifyChanged(*TargetDIB);
    } catch (...) {  // a destructor cannot report; the DIB keeps what was drawn
    }
}

void TPxDIBCanvas::Release() noexcept {
    // A bitmap still selected cannot be deleted.
    if (OldBitmap != 0) SelectObject(MemDC, OldBitmap);
    if (DIBSection != 0) DeleteObject(DIBSection);
    SetHandle(0);
    if (MemDC != 0) DeleteDC(MemDC);
    OldBitmap = 0;
    DIBSection = 0;
    MemDC = 0;
    SectionBits = nullptr;
}

}  // namespace px
