#include "pixdrop/platform/SectionMemory.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define PX_SECTION_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PX_SECTION_POISONING 1
#endif
#endif
#ifdef PX_SECTION_POISONING
#include <sanitizer/asan_interface.h>
#endif

#include <cstring>
#include <vector>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionViews.h"

namespace px {

namespace {

constexpr std::uint64_t kHugePage = 2u << 20;
constexpr std::uint64_t kPage = 4096;
// Mappings this small are kept for reuse when their section goes, a few at a time: every picture
// loaded makes and drops a one-pixel section and, for small files, a small pixel buffer, and a
// system call to map or unmap costs more than clearing a few pages.
constexpr std::uint64_t kReusedLength = 64 * 1024;
constexpr std::size_t kReusedMappings = 4;

struct Mapping {
    std::uint8_t* address;
    std::uint64_t length;
};

// Beside a section's view, which is the start of its mapping.
struct Extent {
    std::uint64_t size;    // as asked
    std::uint64_t length;  // whole pages
};

struct SectionTable {
    SectionViews<Extent> sections;  // its lock guards the rest too
    std::vector<Mapping> spare;     // zero-filled, unmarked
};

SectionTable& Table() {
    static SectionTable table;
    return table;
}

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

// Anonymous private memory, zero-filled by the kernel. Buffers of a huge page or more start on a
// huge-page boundary so that the kernel can back them with huge pages.
std::uint8_t* MapZeroed(std::uint64_t length) {
    const int prot = PROT_READ | PROT_WRITE;
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (length < kHugePage) {
        void* p = ::mmap(nullptr, length, prot, flags, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    const std::uint64_t reserve = length + kHugePage;
    void* p = ::mmap(nullptr, reserve, prot, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* raw = static_cast<std::uint8_t*>(p);
    auto* aligned = reinterpret_cast<std::uint8_t*>(RoundUp(reinterpret_cast<std::uintptr_t>(raw), kHugePage));
    const std::uint64_t head = static_cast<std::uint64_t>(aligned - raw);
    if (head != 0) ::munmap(raw, head);
    const std::uint64_t tail = reserve - head - length;
    if (tail != 0) ::munmap(aligned + length, tail);
    ::madvise(aligned, length, MADV_HUGEPAGE);
    return aligned;
}

// The AddressSanitizer does not watch mapped memory by itself: the slack after the asked size is
// marked off so that a read or write past an image's buffer is reported even inside its last page.
void PoisonSlack([[maybe_unused]] std::uint8_t* address, [[maybe_unused]] std::uint64_t size,
                 [[maybe_unused]] std::uint64_t length) {
#ifdef PX_SECTION_POISONING
    ASAN_POISON_MEMORY_REGION(address + size, length - size);
#endif
}

void UnpoisonSlack([[maybe_unused]] std::uint8_t* address, [[maybe_unused]] std::uint64_t size,
                   [[maybe_unused]] std::uint64_t length) {
#ifdef PX_SECTION_POISONING
    ASAN_UNPOISON_MEMORY_REGION(address + size, length - size);
#endif
}

// What frees the memory of a section that is gone, under the lock.
auto Freeing(SectionTable& table) {
    return [&table](HANDLE, const SectionViews<Extent>::Section& section) {
        auto* address = static_cast<std::uint8_t*>(section.view);
        const Extent& extent = section.memory;
        // Addresses are reused by later mappings, which must not find them marked.
        UnpoisonSlack(address, extent.size, extent.length);
        if (extent.length <= kReusedLength && table.spare.size() < kReusedMappings) {
            std::memset(address, 0, extent.length);
            table.spare.push_back({address, extent.length});
        } else {
            ::munmap(address, extent.length);
        }
    };
}

}  // namespace

HANDLE CreateSection(std::uint64_t size) {
    if (size == 0) return 0;
    std::uint64_t length = RoundUp(size, kPage);
    SectionTable& table = Table();
    const auto lock = table.sections.Lock();
    std::uint8_t* address = nullptr;
    // The smallest spare mapping that holds the size; the section then has that mapping's length.
    auto spare = table.spare.end();
    for (auto it = table.spare.begin(); it != table.spare.end(); ++it)
        if (it->length >= length && (spare == table.spare.end() || it->length < spare->length)) spare = it;
    if (spare != table.spare.end()) {
        address = spare->address;
        length = spare->length;
        table.spare.erase(spare);
    } else {
        address = MapZeroed(length);
        if (address == nullptr) return 0;
    }
    PoisonSlack(address, size, length);
    return table.sections.Add(address, Extent{size, length});
}

void* MapSection(HANDLE handle) { return Table().sections.Map(handle); }

bool UnmapSectionView(void* address) {
    SectionTable& table = Table();
    return table.sections.Unmap(address, Freeing(table));
}

bool CloseSection(HANDLE handle) {
    SectionTable& table = Table();
    return table.sections.Close(handle, Freeing(table));
}

std::size_t OpenSectionCount() { return Table().sections.Count(); }

}  // namespace px
