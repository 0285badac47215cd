/*
 * Each read or write opens the clipboard for its own length, and because openings nest, it works
 * the same whether or not the caller holds it open. A failed opening or a refused change becomes
 * EClipboardException.
 */
#include "pixdrop/platform/Clipboard.h"

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Gdi.h"

namespace px {

namespace {

// Opens the clipboard for the length of one call when the caller has not opened it.
class OpenedFor {
public:
    // When Open throws, the object was never constructed and its destructor does not run, so Close
    // only ever pairs with a successful Open.
    explicit OpenedFor(TClipboard& clipboard) : clipboard_(clipboard) { clipboard_.Open(); }
    ~OpenedFor() { clipboard_.Close(); }
    OpenedFor(const OpenedFor&) = delete;
    OpenedFor& operator=(const OpenedFor&) = delete;

private:
    TClipboard& clipboard_;
};

}  // namespace

void TClipboard::Open() {
    if (!OpenClipboard()) throw EClipboardException(kClipboardBusy);
}

void TClipboard::Close() { CloseClipboard(); }

void TClipboard::Clear() {
    const OpenedFor opened(*this);
    if (!EmptyClipboard()) throw EClipboardException(kClipboardRefused);
}

std::uintptr_t TClipboard::GetAsHandle(std::uint16_t format) {
    const OpenedFor opened(*this);
    return GetClipboardData(format);
}

void TClipboard::SetAsHandle(std::uint16_t format, std::uintptr_t handle) {
    const OpenedFor opened(*this);
    // Storing 0 removes the format and also returns 0, so a zero result means refusal only when a
    // real handle was offered.
    if (SetClipboardData(format, handle) == 0 && handle != 0) throw EClipboardException(kClipboardRefused);
}

bool TClipboard::HasFormat(std::uint16_t format) { return GetAsHandle(format) != 0; }

void TClipboard::Assign(TPersistent* source) {
    auto* graphic = dynamic_cast<TGraphic*>(source);
    if (graphic == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // Holds the clipboard across the emptying and both stores, whose own openings nest inside this
    // one.
    const OpenedFor opened(*this);
    Clear();
    std::uint16_t format = 0;
    std::uintptr_t data = 0;
    HPALETTE palette = 0;
    graphic->SaveToClipboardFormat(format, data, palette);
    try {
        SetAsHandle(format, data);
    } catch (...) {
        // The refused data handle is already freed, but the palette has not been handed over yet
        // and still belongs to this method.
        if (palette != 0) DeleteObject(palette);
        throw;
    }
    if (palette != 0) SetAsHandle(CF_PALETTE, palette);
}

TClipboard& Clipboard() {
    static TClipboard clipboard;
    return clipboard;
}

}  // namespace px
