// Sections are the system's file mappings backed by the paging file. One view is kept for each
// section, so that mapping it again yields the same address, as callers rely on; a DIB section
// made over it by the system's device interface maps views of its own.

#include "pixdrop/platform/SectionMemory.h"

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionViews.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

// The mapping's handle is the section's own: nothing more is kept beside its view.
struct Nothing {};

SectionViews<Nothing>& Table() {
    static SectionViews<Nothing> table;
    return table;
}

void Free(HANDLE handle, const SectionViews<Nothing>::Section& section) {
    ::UnmapViewOfFile(section.view);
    ::CloseHandle(FromHandle<::HANDLE>(handle));
}

}  // namespace

HANDLE CreateSection(std::uint64_t size) {
    if (size == 0) return 0;
    ::HANDLE mapping = ::CreateFileMappingW(kInvalidHandleValue, nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    if (mapping == nullptr) return 0;
    void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        ::CloseHandle(mapping);
        return 0;
    }
    auto& table = Table();
    const auto lock = table.Lock();
    table.Keep(ToHandle(mapping), view, {});
    return ToHandle(mapping);
}

void* MapSection(HANDLE handle) { return Table().Map(handle); }

bool UnmapSectionView(void* address) { return Table().Unmap(address, Free); }

bool CloseSection(HANDLE handle) { return Table().Close(handle, Free); }

std::size_t OpenSectionCount() { return Table().Count(); }

}  // namespace px
