// Global memory is the system's: blocks given to the clipboard change hands with it.

#include "pixdrop/platform/GlobalMemory.h"

#include <mutex>
#include <unordered_set>

#include "pixdrop/platform/Diagnostics.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

// The blocks made here, for the leak count. The clipboard frees the blocks it was given, so the
// count asks the system which of them are still alive.
struct Blocks {
    std::mutex mutex;
    std::unordered_set<HGLOBAL> made;
};

Blocks& Made() {
    static Blocks blocks;
    return blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t bytes) {
    // Zero-filled whatever the flags say, as on every platform.
    const ::HGLOBAL block = ::GlobalAlloc(flags | GMEM_ZEROINIT, bytes);
    if (block == nullptr) return 0;
    Blocks& blocks = Made();
    const std::lock_guard lock(blocks.mutex);
    blocks.made.insert(ToHandle(block));
    return ToHandle(block);
}

void* GlobalLock(HGLOBAL block) { return block == 0 ? nullptr : ::GlobalLock(FromHandle<::HGLOBAL>(block)); }

bool GlobalUnlock(HGLOBAL block) { return block != 0 && ::GlobalUnlock(FromHandle<::HGLOBAL>(block)) != 0; }

std::size_t GlobalSize(HGLOBAL block) { return block == 0 ? 0 : ::GlobalSize(FromHandle<::HGLOBAL>(block)); }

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
    std::erase_if(blocks.made,
                  [](HGLOBAL block) { return ::GlobalFlags(FromHandle<::HGLOBAL>(block)) == GMEM_INVALID_HANDLE; });
    return blocks.made.size();
}

}  // namespace px
