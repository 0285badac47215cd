// Global memory is the system's: blocks given to the clipboard change hands with it.

#include "pixdrop/platform/GlobalMemory.h"

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/HandleTable.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

// The blocks made here and their sizes as asked, for the leak count. The clipboard frees the
// blocks it was given, so the count asks the system which of them are still alive.
HandleTable<std::size_t, HGLOBAL>& Made() {
    static HandleTable<std::size_t, HGLOBAL> blocks;
    return blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t bytes) {
    // Always zero-filled and movable, so that locks nest and the clipboard can take any block. An
    // empty movable block would have no address, so it gets a byte it does not show.
    const ::HGLOBAL block = ::GlobalAlloc(flags | GMEM_MOVEABLE | GMEM_ZEROINIT, bytes == 0 ? 1 : bytes);
    if (block == nullptr) return 0;
    auto& blocks = Made();
    const auto lock = blocks.Lock();
    blocks.Keep(ToHandle(block), bytes);
    return ToHandle(block);
}

void* GlobalLock(HGLOBAL block) { return block == 0 ? nullptr : ::GlobalLock(FromHandle<::HGLOBAL>(block)); }

bool GlobalUnlock(HGLOBAL block) { return block != 0 && ::GlobalUnlock(FromHandle<::HGLOBAL>(block)) != 0; }

std::size_t GlobalSize(HGLOBAL block) {
    if (block == 0) return 0;
    {
        auto& blocks = Made();
        const auto lock = blocks.Lock();
        if (const std::size_t* made = blocks.Find(block)) return *made;
    }
    return ::GlobalSize(FromHandle<::HGLOBAL>(block));
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == 0) return 0;
    {
        auto& blocks = Made();
        const auto lock = blocks.Lock();
        blocks.Erase(block);
    }
    return ToHandle(::GlobalFree(FromHandle<::HGLOBAL>(block)));
}

std::size_t GlobalBlockCount() {
    auto& blocks = Made();
    const auto lock = blocks.Lock();
    blocks.EraseIf(
        [](HGLOBAL block, std::size_t) { return ::GlobalFlags(FromHandle<::HGLOBAL>(block)) == GMEM_INVALID_HANDLE; });
    return blocks.Size();
}

}  // namespace px
