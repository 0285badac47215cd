#pragma once

// The bridge between the clipboard of this process and the desktop's, installed by a program
// that has a desktop (the Qt one, for instance).

#include <cstdint>
#include <optional>
#include <vector>

namespace px {

// Carries formats to and from the desktop's clipboard. Publish is told of every global-memory
// format put on the clipboard, and what it raises (data the desktop will not take) reaches the
// writer, the format no longer held; Fetch is asked for a format the process does not hold, and
// what it raises (data it will not hand on) reaches the reader. The desktop's clipboard is the truth: a
// backend tells DesktopClipboardChanged when another program puts data there.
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

}  // namespace px
