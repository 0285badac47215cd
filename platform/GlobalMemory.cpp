#include "GlobalMemory.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace px {

namespace {

// Beyond this a request is refused outright rather than left to the allocator to abort on.
constexpr std::size_t kMaxBytes = std::size_t{1} << 32;

struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
    int locks;
};

struct GlobalTable {
    std::mutex lock;
    std::unordered_map<HGLOBAL, Block> blocks;
    HGLOBAL next = 1;
};

GlobalTable& Table() {
    static GlobalTable table;
    return table;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t /*flags*/, std::size_t bytes) {
    if (bytes > kMaxBytes) return 0;
    // Always zero-filled; an empty block still gets an address of its own to lock.
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]());
    if (!memory) return 0;
    GlobalTable& table = Table();
    std::lock_guard guard(table.lock);
    const HGLOBAL handle = table.next++;
    table.blocks.emplace(handle, Block{std::move(memory), bytes, 0});
    return handle;
}

void* GlobalLock(HGLOBAL block) {
    GlobalTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto it = table.blocks.find(block);
    if (it == table.blocks.end()) return nullptr;
    ++it->second.locks;
    return it->second.bytes.get();
}

// True while the block stays locked; false once the last lock is gone, or for a block that was
// not locked or is unknown.
bool GlobalUnlock(HGLOBAL block) {
    GlobalTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto it = table.blocks.find(block);
    if (it == table.blocks.end() || it->second.locks == 0) return false;
    return --it->second.locks > 0;
}

std::size_t GlobalSize(HGLOBAL block) {
    GlobalTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto it = table.blocks.find(block);
    return it == table.blocks.end() ? 0 : it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    GlobalTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.blocks.erase(block) != 0 ? 0 : block;
}

std::size_t GlobalBlockCount() {
    GlobalTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.blocks.size();
}

}  // namespace px
