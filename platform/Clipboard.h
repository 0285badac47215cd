#pragma once

// The clipboard: data handles by format, kept in the process and, where a program installs a
// backend, shared with the desktop.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/GlobalMemory.h"
#include "platform/Graphics.h"

namespace px {

inline constexpr std::uint16_t CF_DIB = 8;
inline constexpr std::uint16_t CF_PALETTE = 9;

// Carries formats to and from the desktop's clipboard. Publish is told of every global-memory
// format put on the clipboard; Fetch is asked for a format the process does not hold. The
// desktop's clipboard is the truth: a backend tells DesktopClipboardChanged when another program
// puts data there.
class TClipboardBackend {
public:
    virtual ~TClipboardBackend() = default;
    virtual void Publish(std::uint16_t format, const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::optional<std::vector<std::uint8_t>> Fetch(std::uint16_t format) = 0;
    // Whether another program has put data on the desktop's clipboard since the last Publish, for
    // a desktop whose news may still be on its way. Asked at the outermost Open while the process
    // holds formats of its own.
    virtual bool Replaced() { return false; }
};

void SetClipboardBackend(TClipboardBackend* backend);

// Another program has put data on the desktop's clipboard: everything the process holds goes, its
// own formats too. While the clipboard is open, handles already handed out stay readable until the
// outermost Close.
void DesktopClipboardChanged();

class TClipboard : public TPersistent {
public:
    std::string ClassName() const override { return "TClipboard"; }

    // Opening nests; data may be read and written only while open. What was fetched from the
    // desktop lasts until the outermost Close, so that one opening sees one clipboard.
    void Open();
    void Close();
    // Frees every handle held.
    void Clear();
    // The handle held for format (the clipboard keeps owning it), or 0. CF_PALETTE holds a palette.
    // Data from the desktop is freed at the outermost Close: read it with the clipboard open.
    std::uintptr_t GetAsHandle(std::uint16_t format);
    // Takes over the handle; what was held for format is freed.
    void SetAsHandle(std::uint16_t format, std::uintptr_t handle);
    bool HasFormat(std::uint16_t format);

    // A graphic puts its clipboard form (and palette, if it offers one) on the clipboard.
    void Assign(TPersistent* source) override;
};

// The process's clipboard.
TClipboard& Clipboard();

}  // namespace px
