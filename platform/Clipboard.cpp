/*
 * Keeps one handle per format in a process-wide map guarded by a mutex, and copies blocks to and
 * from an optional backend. Open and Close count nesting; GetAsHandle, SetAsHandle, Clear and
 * Assign hold an opening of their own, so a lone call behaves as a whole session. A read looks in
 * the map first and then asks the backend, and what it fetched goes at the outermost Close. The
 * mutex is not recursive, so the backend is called with it released.
 */
#include "Clipboard.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "Gdi.h"

namespace px {

namespace {

using Handles = std::vector<std::pair<std::uint16_t, std::uintptr_t>>;

struct Held {
    std::uintptr_t handle;
    bool fetched;  // a copy of the desktop's data, not the process's own
};

struct ClipboardState {
    std::mutex lock;
    int opened = 0;
    std::map<std::uint16_t, Held> held;
    // Handles the desktop took away while the clipboard was open: a reader may still hold them.
    Handles retired;
    TClipboardBackend* backend = nullptr;
};

ClipboardState& State() {
    static ClipboardState state;
    return state;
}

// Palettes are GDI objects and everything else is global memory, so the format decides how a
// handle is freed; 0 is ignored.
void Free(std::uint16_t format, std::uintptr_t handle) {
    if (handle == 0) return;
    if (format == CF_PALETTE)
        DeleteObject(handle);
    else
        GlobalFree(handle);
}

void Free(const Handles& handles) {
    for (const auto& [format, handle] : handles) Free(format, handle);
}

// True when some format came from SetAsHandle rather than from a fetch.
bool HoldsOwn(const ClipboardState& state) {
    for (const auto& [format, held] : state.held)
        if (!held.fetched) return true;
    return false;
}

std::optional<std::vector<std::uint8_t>> BytesOf(HGLOBAL block) {
    const std::size_t size = GlobalSize(block);
    const auto* address = static_cast<const std::uint8_t*>(GlobalLock(block));
    if (address == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes(address, address + size);
    GlobalUnlock(block);
    return bytes;
}

HGLOBAL BlockOf(const std::vector<std::uint8_t>& bytes) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (block == 0) return 0;
    // An empty vector may have a null data pointer, which memcpy must not get.
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

// Opens the clipboard for the length of one call when the caller has not opened it.
class OpenedFor {
public:
    explicit OpenedFor(TClipboard& clipboard) : clipboard_(clipboard) { clipboard_.Open(); }
    ~OpenedFor() { clipboard_.Close(); }
    OpenedFor(const OpenedFor&) = delete;
    OpenedFor& operator=(const OpenedFor&) = delete;

private:
    TClipboard& clipboard_;
};

}  // namespace

void SetClipboardBackend(TClipboardBackend* backend) {
    ClipboardState& state = State();
    std::lock_guard guard(state.lock);
    state.backend = backend;
}

void DesktopClipboardChanged() {
    ClipboardState& state = State();
    Handles gone;
    {
        std::lock_guard guard(state.lock);
        for (const auto& [format, held] : state.held) gone.emplace_back(format, held.handle);
        state.held.clear();
        if (state.opened > 0) {
            state.retired.insert(state.retired.end(), gone.begin(), gone.end());
            return;
        }
    }
    Free(gone);
}

void TClipboard::Open() {
    ClipboardState& state = State();
    TClipboardBackend* backend = nullptr;
    {
        std::lock_guard guard(state.lock);
        // Only the outermost opening asks, and only when the process's own data could be stale.
        if (state.opened == 0 && HoldsOwn(state)) backend = state.backend;
    }
    // The desktop's news of another program's data may not have come yet; our own data must not
    // outlive it all the same.
    if (backend != nullptr && backend->Replaced()) DesktopClipboardChanged();
    // DesktopClipboardChanged takes the lock itself, so the count is raised under a second guard
    // taken after it.
    std::lock_guard guard(state.lock);
    ++state.opened;
}

void TClipboard::Close() {
    ClipboardState& state = State();
    Handles gone;
    {
        std::lock_guard guard(state.lock);
        // A Close without an Open is ignored, and an inner Close only lowers the count: with
        // opened at 2 it becomes 1 and nothing is freed.
        if (state.opened == 0 || --state.opened > 0) return;
        gone.swap(state.retired);
        for (auto it = state.held.begin(); it != state.held.end();) {
            if (it->second.fetched) {
                gone.emplace_back(it->first, it->second.handle);
                // erase returns the next element, which keeps the loop valid.
                it = state.held.erase(it);
            } else {
                ++it;
            }
        }
    }
    Free(gone);
}

// Unlike DesktopClipboardChanged, this frees at once even inside a caller's opening, so handles
// read earlier become invalid.
void TClipboard::Clear() {
    const OpenedFor opened(*this);
    Handles gone;
    {
        ClipboardState& state = State();
        std::lock_guard guard(state.lock);
        for (const auto& [format, held] : state.held) gone.emplace_back(format, held.handle);
        state.held.clear();
    }
    Free(gone);
}

std::uintptr_t TClipboard::GetAsHandle(std::uint16_t format) {
    const OpenedFor opened(*this);
    ClipboardState& state = State();
    TClipboardBackend* backend = nullptr;
    {
        std::lock_guard guard(state.lock);
        const auto it = state.held.find(format);
        if (it != state.held.end()) return it->second.handle;
        backend = state.backend;
    }
    // Palettes are objects of this process; only memory blocks come from the desktop.
    if (backend == nullptr || format == CF_PALETTE) return 0;
    const std::optional<std::vector<std::uint8_t>> bytes = backend->Fetch(format);
    if (!bytes) return 0;
    const HGLOBAL block = BlockOf(*bytes);
    if (block == 0) return 0;
    std::lock_guard guard(state.lock);
    // Another thread may have put the format there while the backend was asked.
    const auto [it, inserted] = state.held.emplace(format, Held{block, true});
    // The entry already there wins, so the fresh copy is freed and both threads get the same
    // handle.
    if (!inserted) GlobalFree(block);
    return it->second.handle;
}

void TClipboard::SetAsHandle(std::uint16_t format, std::uintptr_t handle) {
    const OpenedFor opened(*this);
    ClipboardState& state = State();
    std::uintptr_t previous = 0;
    TClipboardBackend* backend = nullptr;
    {
        std::lock_guard guard(state.lock);
        const auto it = state.held.find(format);
        if (it != state.held.end()) {
            previous = it->second.handle;
            state.held.erase(it);
        }
        if (handle != 0) state.held.emplace(format, Held{handle, false});
        backend = state.backend;
    }
    // Setting the handle already held must not free it, since it has just gone back into the map.
    if (previous != handle) Free(format, previous);
    if (backend == nullptr || format == CF_PALETTE) return;
    if (const std::optional<std::vector<std::uint8_t>> bytes = BytesOf(handle)) backend->Publish(format, *bytes);
}

// Fetches the data when the process lacks it; a copy fetched with the clipboard closed is freed
// again before this returns.
bool TClipboard::HasFormat(std::uint16_t format) { return GetAsHandle(format) != 0; }

void TClipboard::Assign(TPersistent* source) {
    auto* graphic = dynamic_cast<TGraphic*>(source);
    if (graphic == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // One opening around Clear and both SetAsHandle calls keeps the outermost Close after the last
    // of them.
    const OpenedFor opened(*this);
    Clear();
    std::uint16_t format = 0;
    std::uintptr_t data = 0;
    HPALETTE palette = 0;
    graphic->SaveToClipboardFormat(format, data, palette);
    SetAsHandle(format, data);
    if (palette != 0) SetAsHandle(CF_PALETTE, palette);
}

TClipboard& Clipboard() {
    static TClipboard clipboard;
    return clipboard;
}

}  // namespace px
