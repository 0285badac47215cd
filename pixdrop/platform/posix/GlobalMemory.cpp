#include "pixdrop/platform/GlobalMemory.h"

#include <memory>
#include <new>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/HandleTable.h"

namespace px {

namespace {

// Beyond this a request is refused outright rather than left to the allocator to abort on. In 64
// bits, since a 32-bit size_t (WebAssembly) cannot hold the limit.
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 32;

struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
    int locks;
};

HandleTable<Block, HGLOBAL>& Table() {
    static HandleTable<Block, HGLOBAL> table;
    return table;
}

}  // namespace

HGLOBAL GlobalAlloc(std::uint32_t /*flags*/, std::size_t bytes) {
    if (std::uint64_t{bytes} > kMaxBytes) return 0;
    // Always zero-filled; an empty block still gets an address of its own to lock.
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]());
    if (!memory) return 0;
    auto& table = Table();
    const auto lock = table.Lock();
    return table.Add(Block{std::move(memory), bytes, 0});
}

void* GlobalLock(HGLOBAL block) {
    auto& table = Table();
    const auto lock = table.Lock();
    Block* found = table.Find(block);
    if (found == nullptr) return nullptr;
    ++found->locks;
    return found->bytes.get();
}

// True while the block stays locked; false once the last lock is gone, or for a block that was
// not locked or is unknown.
bool GlobalUnlock(HGLOBAL block) {
    auto& table = Table();
    const auto lock = table.Lock();
    Block* found = table.Find(block);
    if (found == nullptr || found->locks == 0) return false;
    return --found->locks > 0;
}

std::size_t GlobalSize(HGLOBAL block) {
    auto& table = Table();
    const auto lock = table.Lock();
    const Block* found = table.Find(block);
    return found == nullptr ? 0 : found->size;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    auto& table = Table();
    const auto lock = table.Lock();
    return table.Erase(block) ? 0 : block;
}

std::size_t GlobalBlockCount() { return Table().Count(); }

}  // namespace px
