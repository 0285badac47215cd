// Global memory is the system's: blocks given to the clipboard change hands with it.

#include "pixdrop/platform/GlobalMemory.h"

#include <mutex>
#include <unordered_map>

#include "pixdrop/platform/Diagnostics.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

// The blocks made here and their sizes as asked, for the leak count. The clipboard frees the
// blocks it was given, so the count asks the system which of them are still alive.
struct Blocks {
    std::mutex mutex;
    std::unordered_map<HGLOBAL, std::size_t> made;
};

Blocks& Made() {
    static Blocks blocks;
    return blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t bytes) {
    // Always zero-filled and movable, so that locks nest and the clipboard can take any block. An
    // empty movable block would have no address, so it gets a byte it does not show.
    const ::HGLOBAL block = ::GlobalAlloc(flags | GMEM_MOVEABLE | GMEM_ZEROINIT, bytes == 0 ? 1 : bytes);
    if (block == nullptr) return 0;
    Blocks& blocks = Made();
    const std::lock_guard lock(blocks.mutex);
    blocks.made.insert_or_assign(ToHandle(block), bytes);
    return ToHandle(block);
}

void* GlobalLock(HGLOBAL block) { return block == 0 ? nullptr : ::GlobalLock(FromHandle<::HGLOBAL>(block)); }

bool GlobalUnlock(HGLOBAL block) { return block != 0 && ::GlobalUnlock(FromHandle<::HGLOBAL>(block)) != 0; }

std::size_t GlobalSize(HGLOBAL block) {
    if (block == 0) return 0;
    {
        Blocks& blocks = Made();
        const std::lock_guard lock(blocks.mutex);
        if (const auto made = blocks.made.find(block); made != blocks.made.end()) return made->second;
    }
    return ::GlobalSize(FromHandle<::HGLOBAL>(block));
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == 0) return 0;
    {
        Blocks& blocks = Made();
        const std::lock_guard lock(blocks.mutex);
        blocks.made.erase(block);
    }
    return ToHandle(::GlobalFree(FromHandle<::HGLOBAL>(block)));
}

std::size_t GlobalBlockCount() {
    Blocks& blocks = Made();
    const std::lock_guard lock(blocks.mutex);
    std::erase_if(blocks.made, [](const auto& made) {
        return ::GlobalFlags(FromHandle<::HGLOBAL>(made.first)) == GMEM_INVALID_HANDLE;
    });
    return blocks.made.size();
}

}  // namespace px
