/*
 * Gives the graphic base classes their default behaviour and turns system colours into RGB.
 * Assignment is a double dispatch: the destination's Assign calls the source's AssignTo, and where
 * neither is overridden the call comes back to the destination's AssignError, which throws. File
 * loading and saving open a stream and hand it to the stream methods a concrete class supplies,
 * while the clipboard defaults refuse every format.
 */
#include "pixdrop/platform/Graphics.h"

#include <array>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/OutputFile.h"
#include "pixdrop/platform/Streams.h"

namespace px {

void TPersistent::Assign(TPersistent* source) {
    if (source != nullptr) {
        source->AssignTo(this);
        return;
    }
    AssignError(nullptr);
}

// Raised on dest, so that its class name ends the message and this object's stands as the source.
void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
    throw EConvertError("Cannot assign a " + (source != nullptr ? source->ClassName() : std::string("nil")) + " to a " +
                        ClassName());
}

void TGraphic::LoadFromClipboardFormat(std::uint16_t /*format*/, std::uintptr_t /*data*/, HPALETTE /*palette*/) {
    throw EInvalidGraphic("Unsupported clipboard format for " + ClassName());
}

void TGraphic::SaveToClipboardFormat(std::uint16_t& /*format*/, std::uintptr_t& /*data*/, HPALETTE& /*palette*/) {
    throw EInvalidGraphic("Unsupported clipboard format for " + ClassName());
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, TFileStream::fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TOutputFileStream stream(fileName);
    SaveToStream(stream);
    // An exception from SaveToStream skips this, and a new or replaced file then stays as it was.
    stream.Commit();
}

void TGraphic::Changed(TObject* sender) {
    // Set first, so the handler already sees the graphic as modified.
    Modified = true;
    if (OnChange) OnChange(sender);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                        const TRect& rect, const std::string& msg) {
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, rect, msg);
}

TColor ColorToRGB(TColor color) {
    // A light desktop theme, indexed by the system colour number.
    static constexpr std::array<TColor, 31> kSystemColors = {
        0xC8D0D4, 0x6E3A0A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF, 0xC8D0D4,
        0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080, 0x000000, 0x4E5A0A, 0xFFFFFF, 0x404040,
        0xC8D0D4, 0x000000, 0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEFA6A6, 0xF0CAB9, 0xC8D0D4, 0xF0F0F0};
    if ((color & 0x80000000u) == 0) return color;
    // Only the low byte counts: 0x80000005 gives entry 5, 0xFFFFFF, while an index of 31 or more
    // gives 0.
    const TColor index = color & 0xFFu;
    return index < kSystemColors.size() ? kSystemColors[index] : 0;
}

}  // namespace px
