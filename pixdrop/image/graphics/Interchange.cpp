// Copies between a DIB and other picture holders: DIBs (shared stores), bitmaps and the clipboard.

#include <memory>
#include <utility>

#include "pixdrop/image/PxDIB.h"

namespace px {

namespace {

// Owns a palette made for a bitmap until the bitmap has taken it over, so that a bitmap that
// refuses it does not leave it behind.
class TPaletteGuard {
public:
    TPaletteGuard(HPALETTE palette, TBitmap& taker) : palette_(palette), taker_(taker) {}
    // Runs on the normal and the throwing way out alike. TBitmap::SetPalette stores the new handle
    // only after its rebuild has succeeded, so after a throw the bitmap still holds its former
    // palette and the copy is deleted here.
    ~TPaletteGuard() {
        // Asked of TBitmap itself: what it holds is what it will delete.
        if (palette_ != 0 && taker_.TBitmap::GetPalette() != palette_) DeleteObject(palette_);
    }
    // A second guard on the same handle would delete it twice.
    TPaletteGuard(const TPaletteGuard&) = delete;
    TPaletteGuard& operator=(const TPaletteGuard&) = delete;
    HPALETTE Handle() const { return palette_; }

private:
    HPALETTE palette_;
    TBitmap& taker_;
};

}  // namespace

// A null source leaves an empty store, another DIB is shared rather than copied, a bitmap is read
// pixel by pixel into a new store, and anything else goes to the base class.
void TPxDIB::Assign(TPersistent* source) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.Assign: InternalDIB Should not be Nil");
    if (source == nullptr) {
        TakeInternalDIB(std::make_unique<TPxInternalDIB>());
        UpdatePaletteModified();
        return;
    }
    if (auto* dib = dynamic_cast<TPxDIB*>(source)) {
        // Releasing first could drop the very store that is about to be taken again.
        if (dib == this) return;
        ReleaseInternalDIB();
        InternalDIB = dib->InternalDIB;
        // Counts this object as one more owner. SetPalette reads a count above 1 as shared and
        // calls UniqueDIB before it writes, so a change here does not reach the source.
        ++InternalDIB->RefCount;
        MonoColor = dib->MonoColor;
        ConvertMode = dib->ConvertMode;
        HalftoneMode = dib->HalftoneMode;
        PaletteModified = true;
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        AssignBitmap(*bitmap);
        return;
    }
    TPxGraphic::Assign(source);
}

// The new store is built on the side and taken over only near the end, so an exception from
// CreateDIB leaves the current image in place.
void TPxDIB::AssignBitmap(TBitmap& bitmap) {
    // An empty bitmap describes nothing and so fails as a DIB of no size.
    BITMAP description{};
    const HBITMAP handle = bitmap.GetHandle();
    if (handle != 0) GetObject(handle, sizeof description, &description);
    // Depth is planes times bits per plane: 1 plane of 8 bits and 8 planes of 1 bit both give 8.
    // Depths that IsWidenedBitCount picks out are read as 24 bits, and GetDIBits converts to
    // whatever depth the store's header asks for.
    int bitCount = description.bmPlanes * description.bmBitsPixel;
    if (IsWidenedBitCount(bitCount)) bitCount = 24;

    std::unique_ptr<TPxInternalDIB> store = TPxInternalDIB::NewEmpty();
    store->CreateDIB(description.bmWidth, description.bmHeight, bitCount, 0);
    {
        const TScreenDC screen;
        const HPALETTE palette = bitmap.GetPalette();
        HPALETTE replaced = 0;
        if (palette != 0) {
            // GetDIBits interprets palette-based device pixels through the DC's palette, so the
            // bitmap's own is selected for the read and the former one put back before the DC
            // goes.
            replaced = SelectPalette(screen.Handle(), palette, true);
            RealizePalette(screen.Handle());
        }
        GetDIBits(screen.Handle(), handle, 0, static_cast<std::uint32_t>(store->Height), store->DIBInfos.Bits,
                  &store->DIBInfos.BitmapInfo, DIB_RGB_COLORS);
        if (palette != 0) SelectPalette(screen.Handle(), replaced, true);
    }

    BITMAPINFOHEADER& h = store->DIBInfos.BitmapInfo.bmiHeader;
    // In a DIB header 0 can stand for a full table, but GetPalette takes 0 to mean that there is
    // no palette, so the count is written out.
    if (h.biClrUsed == 0) h.biClrUsed = static_cast<std::uint32_t>(GetNumColors(bitCount));
    TakeInternalDIB(std::move(store));
    InternalDIB->UpdatePalette();
    UpdatePaletteModified();
    Changed(this);
}

void TPxDIB::AssignTo(TPersistent* dest) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.AssignTo: InternalDIB Should not be Nil");
    if (auto* dib = dynamic_cast<TPxDIB*>(dest)) {
        // Ends in the sharing branch of Assign, so no pixels are copied.
        dib->Assign(this);
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
        CopyToBitmap(*bitmap);
        return;
    }
    TPxGraphic::AssignTo(dest);
}

// Size, format and palette come before the pixels: an indexed bitmap's colour table has to be
// final when StretchDIBits matches colours against it.
void TPxDIB::CopyToBitmap(TBitmap& bitmap) {
    bitmap.SetHeight(GetHeight());
    bitmap.SetWidth(GetWidth());
    switch (GetPixelFormat()) {
        case pxPf1Bit:
            bitmap.SetPixelFormat(TPixelFormat::pf1bit);
            break;
        // TBitmap has no compressed formats; StretchDIBits decodes the run-length codes while
        // drawing.
        case pxPf4Bit:
        case pxPf4BitRLE:
            bitmap.SetPixelFormat(TPixelFormat::pf4bit);
            break;
        case pxPf8Bit:
        case pxPf8BitRLE:
            bitmap.SetPixelFormat(TPixelFormat::pf8bit);
            break;
        case pxPf24Bit:
            bitmap.SetPixelFormat(TPixelFormat::pf24bit);
            break;
        default:
            DIBAssert(false, "TPxDIB.AssignTo: Illegal PixelFormat");
    }
    {
        // The bitmap gets the DIB's own colours, never a shared halftone palette.
        const TPxHalftoneModeScope direct(*this, pxHtNoHalftone);
        // The bitmap deletes its palette and the store keeps its own, so each needs a separate
        // handle.
        const TPaletteGuard copy(CopyPalette(GetPalette()), bitmap);
        bitmap.SetPalette(copy.Handle());
    }
    const TPxInternalDIB& store = *InternalDIB;
    TPxBitmapInfo scratch;
    StretchDIBits(bitmap.Canvas().GetHandle(), 0, 0, store.Width, store.Height, 0, 0, store.Width, store.Height,
                  store.DIBInfos.Bits, DrawingInfo(scratch), DIB_RGB_COLORS, SRCCOPY);
}

void TPxDIB::LoadFromClipboardFormat(std::uint16_t format, std::uintptr_t data, HPALETTE /*palette*/) {
    // Checked before the old image is dropped, so a refused call leaves the object as it was.
    if (format != CF_DIB || data == 0)
        throw EInvalidGraphic("TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data");
    // As with a stream, the old image goes before reading.
    TakeInternalDIB(std::make_unique<TPxInternalDIB>());
    InternalDIB->LoadFromClipboardFormat(data);
    UpdatePaletteModified();
    Changed(this);
}

void TPxDIB::SaveToClipboardFormat(std::uint16_t& format, std::uintptr_t& data, HPALETTE& palette) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.SaveToClipboardFormat: InternalDIB Should not be Nil");
    format = CF_DIB;
    // No separate palette is handed over, as a CF_DIB block carries its own colour table.
    palette = 0;
    HGLOBAL block = 0;
    InternalDIB->SaveToClipboardFormat(block);
    data = block;
}

}  // namespace px
