/*
 * Fetches the handle in the graphic's own format, and a palette handle, from an open clipboard and
 * passes both to LoadFromClipboardFormat.
 */
#include "pixdrop/image/PxGraph.h"

#include "pixdrop/platform/Clipboard.h"

namespace px {

void TPxGraphic::Assign(TPersistent* source) {
    auto* clipboard = dynamic_cast<TClipboard*>(source);
    if (clipboard == nullptr) {
        TGraphic::Assign(source);
        return;
    }
    clipboard->Open();
    // Closed again however the reading ends.
    struct Closer {
        TClipboard& clipboard;
        ~Closer() { clipboard.Close(); }
    } closer{*clipboard};
    const std::uintptr_t data = clipboard->GetAsHandle(GetClipboardFormat());
    const auto palette = static_cast<HPALETTE>(clipboard->GetAsHandle(CF_PALETTE));
    // Runs before closer is destroyed, so the clipboard is still open while the handles are read.
    LoadFromClipboardFormat(GetClipboardFormat(), data, palette);
}

}  // namespace px
