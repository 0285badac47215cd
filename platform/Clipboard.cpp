#include "Clipboard.h"

#include <cstring>
#include <map>
#include <mutex>

#include "Gdi.h"

namespace px {

namespace {

struct ClipboardState {
    std::mutex lock;
    int opened = 0;
    std::map<std::uint16_t, std::uintptr_t> held;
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

void TClipboard::Open() {
    ClipboardState& state = State();
    std::lock_guard guard(state.lock);
    ++state.opened;
}

void TClipboard::Close() {
    ClipboardState& state = State();
    std::lock_guard guard(state.lock);
    if (state.opened > 0) --state.opened;
}

void TClipboard::Clear() {
    const OpenedFor opened(*this);
    std::map<std::uint16_t, std::uintptr_t> held;
    {
        ClipboardState& state = State();
        std::lock_guard guard(state.lock);
        held.swap(state.held);
    }
    for (const auto& [format, handle] : held) Free(format, handle);
}

std::uintptr_t TClipboard::GetAsHandle(std::uint16_t format) {
    const OpenedFor opened(*this);
    ClipboardState& state = State();
    TClipboardBackend* backend = nullptr;
    {
        std::lock_guard guard(state.lock);
        const auto it = state.held.find(format);
        if (it != state.held.end()) return it->second;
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
    const auto [it, inserted] = state.held.emplace(format, block);
    if (!inserted) GlobalFree(block);
    return it->second;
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
            previous = it->second;
            state.held.erase(it);
        }
        if (handle != 0) state.held.emplace(format, handle);
        backend = state.backend;
    }
    if (previous != handle) Free(format, previous);
    if (backend == nullptr || format == CF_PALETTE) return;
    if (const std::optional<std::vector<std::uint8_t>> bytes = BytesOf(handle)) backend->Publish(format, *bytes);
}

bool TClipboard::HasFormat(std::uint16_t format) { return GetAsHandle(format) != 0; }

void TClipboard::Assign(TPersistent* source) {
    auto* graphic = dynamic_cast<TGraphic*>(source);
    if (graphic == nullptr) {
        TPersistent::Assign(source);
        return;
    }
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
