// Sections in the browser: zero-filled blocks of the module's own memory. WebAssembly has no
// pages to map, and its memory never shrinks, so a freed block is simply handed back to the heap.

#include "pixdrop/platform/SectionMemory.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionViews.h"

namespace px {

namespace {

struct NoExtent {};

SectionViews<NoExtent>& Table() {
    static SectionViews<NoExtent> table;
    return table;
}

void Free(HANDLE, const SectionViews<NoExtent>::Section& section) { std::free(section.view); }

}  // namespace

HANDLE CreateSection(std::uint64_t size) {
    // A 32-bit address space: what it cannot hold is refused here, never wrapped round.
    if (size == 0 || size > std::numeric_limits<std::size_t>::max()) return 0;
    void* address = std::calloc(static_cast<std::size_t>(size), 1);
    if (address == nullptr) return 0;
    auto& table = Table();
    const auto lock = table.Lock();
    return table.Add(address, NoExtent{});
}

void* MapSection(HANDLE handle) { return Table().Map(handle); }

bool UnmapSectionView(void* address) { return Table().Unmap(address, Free); }

bool CloseSection(HANDLE handle) { return Table().Close(handle, Free); }

std::size_t OpenSectionCount() { return Table().Count(); }

}  // namespace px
