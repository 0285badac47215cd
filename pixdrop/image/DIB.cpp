/*
 * Keeps a TPxDIB in front of a reference-counted pixel store that other objects may share. The
 * size and bit-count setters build a blank store and swap it in through TakeInternalDIB, which
 * gives up only this object's reference, so other holders keep their picture. Format changes
 * rewrite pixels in place, so UniqueDIB first gives the object a store of its own. Afterwards
 * UpdatePaletteModified moves the store's palette flag to the object, and Changed comes last, on
 * success only.
 */
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/convert/Dispatch.h"
#include "pixdrop/platform/Streams.h"

namespace px {

namespace detail {
// The inline GetPixels in the header calls these three for its refusals; the bad type is a
// compressed image, whose pixels have no fixed place to read from.
void ThrowGetPixelsBadType() { throw EPxDIBBadDIBType("TPxDIB.GetPixels: Bad DIB Type"); }
void ThrowGetPixelsRange() { throw EPxDIBPixelPositionRange("TPxDIB.GetPixels: Pixel Position is Out of Range"); }
void ThrowGetPixelsBitCount() { throw EPxDIBInvalidDIB("TPxDIB.GetPixels: GetPixel supports only Uncompressed DIB"); }
}  // namespace detail

// Making the store raises its palette flag, so a new object starts with its own PaletteModified
// set.
TPxDIB::TPxDIB() {
    InternalDIB = new TPxInternalDIB();
    UpdatePaletteModified();
}

TPxDIB::~TPxDIB() {
    if (InternalDIB != nullptr) ReleaseInternalDIB();
}

// Deletes the store with its last reference. The pointer is null afterwards, which the getters
// assert against, so another store must be installed before the object is used again.
void TPxDIB::ReleaseInternalDIB() {
    DIBAssert(InternalDIB != nullptr, "TPXDIB.ReleaseInternalDIB: InternalDIB should not be Nil");
    if (--InternalDIB->RefCount == 0) delete InternalDIB;
    InternalDIB = nullptr;
}

// Needed before any in-place change to the store, or the other holders would see it too. With
// RefCount 3, this object leaves with a copy at 1 and the old store stays at 2; with RefCount 1
// nothing is copied.
void TPxDIB::UniqueDIB() {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.UniqueDIB: InternalDIB Should not be Nil");
    if (InternalDIB->RefCount == 1) return;

    std::unique_ptr<TPxInternalDIB> copy = TPxInternalDIB::NewEmpty();
    const TPxInternalDIB& shared = *InternalDIB;
    copy->Height = shared.Height;
    copy->Width = shared.Width;
    copy->DIBInfos.BitmapInfo = shared.DIBInfos.BitmapInfo;
    // If this throws, Bits in the copy is still null, so its destructor releases no pixels and the
    // object keeps the shared store.
    GetFileMap(shared.DIBInfos.BitsSize, copy->DIBInfos.FileMap, copy->DIBInfos.Bits);
    copy->DIBInfos.BitsSize = shared.DIBInfos.BitsSize;
    std::memcpy(copy->DIBInfos.Bits, shared.DIBInfos.Bits, static_cast<std::size_t>(shared.DIBInfos.BitsSize));
    // The palette handle is not copied, because each store deletes its own.
    copy->PaletteModified = true;

    TakeInternalDIB(std::move(copy));
    UpdatePaletteModified();
}

void TPxDIB::TakeInternalDIB(std::unique_ptr<TPxInternalDIB> store) {
    // The new store exists before the old one is let go, so that a failure to make it leaves the
    // object with its image; from here on nothing can fail.
    ReleaseInternalDIB();
    InternalDIB = store.release();
}

// Moves the flag instead of copying it, so one palette change is passed on once. Clearing it in a
// shared store would hide the change from the other holders, hence the demand for a count of 1.
void TPxDIB::UpdatePaletteModified() {
    DIBAssert(InternalDIB->RefCount == 1, "TPxDIB.UpdatePaletteModified RefCount Must be 1");
    if (InternalDIB->PaletteModified) {
        InternalDIB->PaletteModified = false;
        PaletteModified = true;
    }
}

void TPxDIB::LoadFromStream(TStream& stream) {
    // The old image goes before reading, so a failed read leaves the new store's blank pixel.
    TakeInternalDIB(std::make_unique<TPxInternalDIB>());
    // A failed read leaves by exception here, so Changed is not called although the image is
    // already the blank one.
    InternalDIB->LoadFromStream(stream);
    UpdatePaletteModified();
    Changed(this);
}

void TPxDIB::SaveToStream(TStream& stream) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.SaveToStream: InternalDIB Should not be Nil");
    InternalDIB->SaveToStream(stream);
}

// A store always holds an image, at least the 1 x 1 blank, so no state counts as empty.
bool TPxDIB::GetEmpty() {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.GetEmpty: InternalDIB Should not be Nil");
    return false;
}

std::int32_t TPxDIB::GetWidth() {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.GetWidth: InternalDIB Should not be Nil");
    return InternalDIB->Width;
}

std::int32_t TPxDIB::GetHeight() {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.GetHeight: InternalDIB Should not be Nil");
    return InternalDIB->Height;
}

std::int32_t TPxDIB::GetBitCount() {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.GetBitCount: InternalDIB Should not be Nil");
    return InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biBitCount;
}

TPxPixelFormat TPxDIB::GetPixelFormat() {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.GetPixelFormat: InternalDIB Should not be Nil");
    return InternalDIB->GetPixelFormat();
}

// The blank is complete before the swap, so a shape that CreateDIB refuses leaves the old image in
// place. CreateDIB writes BI_RGB, so a run-length image comes out uncompressed.
void TPxDIB::ReplaceWithBlank(std::int32_t width, std::int32_t height, std::int32_t bitCount, std::int32_t colorCount) {
    std::unique_ptr<TPxInternalDIB> store = TPxInternalDIB::NewEmpty();
    store->CreateDIB(width, height, bitCount, colorCount);
    TakeInternalDIB(std::move(store));
    UpdatePaletteModified();
    Changed(this);
}

void TPxDIB::SetWidth(std::int32_t value) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.SetWidth: InternalDIB Should not be Nil");
    if (value <= 0) throw EPxDIBInvalidDIBPara("TPxDIB.SetWidth: Invalid Width");
    if (value == InternalDIB->Width) return;
    const BITMAPINFOHEADER& h = InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    // Height holds no sign, so the blank is bottom-up even if the old image was top-down.
    ReplaceWithBlank(value, InternalDIB->Height, h.biBitCount, static_cast<std::int32_t>(h.biClrUsed));
}

void TPxDIB::SetHeight(std::int32_t value) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.SetHeight: InternalDIB Should not be Nil");
    if (value == 0) throw EPxDIBInvalidDIBPara("TPxDIB.SetHeight: Invalid Height");
    // Compared without the old sign: on an image 20 high, 20 changes nothing, while -20 swaps in a
    // top-down blank.
    if (value == InternalDIB->Height) return;
    const BITMAPINFOHEADER& h = InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    ReplaceWithBlank(InternalDIB->Width, value, h.biBitCount, static_cast<std::int32_t>(h.biClrUsed));
}

void TPxDIB::SetBitCount(std::int32_t value) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.SetBitCount: InternalDIB Should not be Nil");
    if (!IsStoredBitCount(value)) throw EPxDIBInvalidDIBPara("TPxDIB.SetBitCount: Invalid BitCount");
    // Only the depth is compared, so asking for 8 on an RLE8 image keeps its code stream.
    if (value == InternalDIB->DIBInfos.BitmapInfo.bmiHeader.biBitCount) return;
    ReplaceWithBlank(InternalDIB->Width, InternalDIB->Height, value, GetNumColors(value));
}

void TPxDIB::SetPixelFormat(TPxPixelFormat value) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.SetPixelFormat: InternalDIB Should not be Nil");
    // GetPixelFormat never answers with a halftone format, so a halftone request always goes on to
    // the conversion.
    const TPxPixelFormat current = InternalDIB->GetPixelFormat();
    if (value == current) return;

    // A shared store is copied only for a change it would let through. Its refusal is raised where
    // the conversion's own would be, after the announcement; a copy that fails announces nothing.
    std::exception_ptr refusal;
    if (InternalDIB->RefCount > 1) {
        try {
            InternalDIB->CheckPixelsFormat(value, ConvertMode);
        } catch (...) {
            refusal = std::current_exception();
        }
    }
    // After a refusal the store stays shared, which is harmless because the rethrow below comes
    // before SetPixelsFormat.
    if (!refusal) UniqueDIB();

    const FormatChangeProgress progress = ProgressOfFormatChange(current, value);
    const bool announced = progress.steps != 0;
    if (announced) {
        InitProgress(progress.steps, progress.message);
        StartProgress();
    }

    // Runs whether the conversion succeeded or not.
    const auto finish = [&] {
        // The count is still above 1 after a refused change to a shared store, and
        // UpdatePaletteModified would then raise its assertion in place of the refusal.
        if (InternalDIB->RefCount == 1) UpdatePaletteModified();
        if (announced) EndProgress();
    };
    try {
        if (refusal) std::rethrow_exception(refusal);
        InternalDIB->SetPixelsFormat(value, ConvertMode, ColorToRGB(MonoColor),
                                     [this](TObject* sender) { StepProgress(sender); });
    } catch (...) {
        finish();
        throw;
    }
    finish();
    Changed(this);
}

void TPxDIB::InitProgress(std::int32_t count, const std::string& msg) {
    ProgressMsg = msg;
    ProgressMax = count;
    ProgressCount = 0;
}

void TPxDIB::ReportProgress(TProgressStage stage, std::uint8_t percent, bool redraw) {
    Progress(this, stage, percent, redraw, TRect{0, 0, GetWidth(), GetHeight()}, ProgressMsg);
}

void TPxDIB::StartProgress() { ReportProgress(TProgressStage::psStarting, 0, false); }

void TPxDIB::StepProgress(TObject* /*sender*/) {
    ++ProgressCount;
    // The last step is silent because EndProgress reports 100: with four steps the reports are 25,
    // 50 and 75, then the end. The second test also keeps a zero maximum out of the division.
    if (ProgressCount == ProgressMax || ProgressMax <= 0) return;
    ReportProgress(TProgressStage::psRunning, static_cast<std::uint8_t>(ProgressCount * 100 / ProgressMax), false);
}

void TPxDIB::EndProgress() { ReportProgress(TProgressStage::psEnding, 100, true); }

}  // namespace px
