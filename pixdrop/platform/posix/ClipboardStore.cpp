// The clipboard of this process: handles by format, held here and, where a program installs a
// desktop bridge, shared with the desktop's clipboard.

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/posix/DesktopClipboard.h"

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
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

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

bool OpenClipboard() {
    ClipboardState& state = State();
    TClipboardBackend* backend = nullptr;
    {
        std::lock_guard guard(state.lock);
        if (state.opened == 0 && HoldsOwn(state)) backend = state.backend;
    }
    // The desktop's news of another program's data may not have come yet; our own data must not
    // outlive it all the same.
    if (backend != nullptr && backend->Replaced()) DesktopClipboardChanged();
    std::lock_guard guard(state.lock);
    ++state.opened;
    return true;
}

bool CloseClipboard() {
    ClipboardState& state = State();
    Handles gone;
    {
        std::lock_guard guard(state.lock);
        if (state.opened == 0) return false;
        if (--state.opened > 0) return true;
        gone.swap(state.retired);
        for (auto it = state.held.begin(); it != state.held.end();) {
            if (it->second.fetched) {
                gone.emplace_back(it->first, it->second.handle);
                it = state.held.erase(it);
            } else {
                ++it;
            }
        }
    }
    Free(gone);
    return true;
}

bool EmptyClipboard() {
    Handles gone;
    {
        ClipboardState& state = State();
        std::lock_guard guard(state.lock);
        for (const auto& [format, held] : state.held) gone.emplace_back(format, held.handle);
        state.held.clear();
    }
    Free(gone);
    return true;
}

HANDLE GetClipboardData(std::uint16_t format) {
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
    if (!inserted) GlobalFree(block);
    return it->second.handle;
}

HANDLE SetClipboardData(std::uint16_t format, HANDLE handle) {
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
    if (previous != handle) Free(format, previous);
    if (backend == nullptr || format == CF_PALETTE) return handle;
    const std::optional<std::vector<std::uint8_t>> bytes = BytesOf(handle);
    if (!bytes) return handle;
    try {
        backend->Publish(format, *bytes);
    } catch (...) {
        // What the desktop would not take is not held either, so that a reader gets the desktop's
        // data; the desktop's news may have taken it away already.
        bool held = false;
        {
            std::lock_guard guard(state.lock);
            const auto it = state.held.find(format);
            held = it != state.held.end() && it->second.handle == handle && !it->second.fetched;
            if (held) state.held.erase(it);
        }
        if (held) Free(format, handle);
        throw;
    }
    return handle;
}

}  // namespace px
