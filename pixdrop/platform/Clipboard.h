#pragma once

// The clipboard: data handles by format, over the system's clipboard.

#include <cstdint>

#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/Graphics.h"

namespace px {

inline constexpr std::uint16_t CF_DIB = 8;
inline constexpr std::uint16_t CF_PALETTE = 9;

// What the clipboard raises (EClipboardException) when another program keeps it open, and when it
// will not take data.
inline constexpr const char* kClipboardBusy = "Cannot open clipboard: another program is using it";
inline constexpr const char* kClipboardRefused = "Cannot set clipboard data: the clipboard refused it";

// The system's clipboard: one per session, opened around every use. Opening nests; the data
// handles belong to the clipboard, which frees what it is given once that is replaced or emptied.
bool OpenClipboard();   // false when another program keeps it open
bool CloseClipboard();  // false when it was not open
bool EmptyClipboard();
// The handle held for format, or 0. Data another program put there lasts until the outermost close.
HANDLE GetClipboardData(std::uint16_t format);
// Takes over handle (0 removes the format); returns it, or 0 when the clipboard refuses it and has
// freed it. A desktop's refusal may be raised instead.
HANDLE SetClipboardData(std::uint16_t format, HANDLE handle);

class TClipboard : public TPersistent {
public:
    std::string ClassName() const override { return "TClipboard"; }

    // Opening nests; data may be read and written only while open. What was fetched from the
    // desktop lasts until the outermost Close, so that one opening sees one clipboard. Raises
    // EClipboardException (kClipboardBusy) when another program keeps the clipboard open; the
    // calls below open it as Open does when the caller has not.
    void Open();
    void Close();
    // Frees every handle held. Raises EClipboardException (kClipboardRefused) when it cannot.
    void Clear();
    // The handle held for format (the clipboard keeps owning it), or 0. CF_PALETTE holds a palette.
    // Data from the desktop is freed at the outermost Close: read it with the clipboard open.
    std::uintptr_t GetAsHandle(std::uint16_t format);
    // Takes over the handle; what was held for format is freed. A handle the clipboard refuses is
    // freed and raises EClipboardException (kClipboardRefused).
    void SetAsHandle(std::uint16_t format, std::uintptr_t handle);
    bool HasFormat(std::uint16_t format);

    // A graphic puts its clipboard form (and palette, if it offers one) on the clipboard.
    void Assign(TPersistent* source) override;
};

// The process's clipboard.
TClipboard& Clipboard();

}  // namespace px
