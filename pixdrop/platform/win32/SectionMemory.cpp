// Sections are the system's file mappings backed by the paging file. One view is kept for each
// section, so that mapping it again yields the same address, as callers rely on; a DIB section
// made over it by the system's device interface maps views of its own.

#include "pixdrop/platform/SectionMemory.h"

#include <unordered_map>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/HandleTable.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

struct Section {
    void* view;
    int views;
    bool closed;
};

struct SectionTable {
    HandleTable<Section, HANDLE> byHandle;  // its lock guards the rest too
    std::unordered_map<const void*, HANDLE> byAddress;
};

SectionTable& Table() {
    static SectionTable table;
    return table;
}

void ReleaseIfUnused(SectionTable& table, HANDLE handle) {
    const Section& section = *table.byHandle.Find(handle);
    if (!section.closed || section.views != 0) return;
    table.byAddress.erase(section.view);
    ::UnmapViewOfFile(section.view);
    ::CloseHandle(FromHandle<::HANDLE>(handle));
    table.byHandle.Erase(handle);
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
    SectionTable& table = Table();
    const auto lock = table.byHandle.Lock();
    const HANDLE handle = ToHandle(mapping);
    table.byHandle.Keep(handle, Section{view, 0, false});
    table.byAddress.emplace(view, handle);
    return handle;
}

void* MapSection(HANDLE handle) {
    SectionTable& table = Table();
    const auto lock = table.byHandle.Lock();
    Section* found = table.byHandle.Find(handle);
    if (found == nullptr || found->closed) return nullptr;
    ++found->views;
    return found->view;
}

bool UnmapSectionView(void* address) {
    SectionTable& table = Table();
    const auto lock = table.byHandle.Lock();
    const auto found = table.byAddress.find(address);
    if (found == table.byAddress.end()) return false;
    const HANDLE handle = found->second;
    Section& section = *table.byHandle.Find(handle);
    if (section.views == 0) return false;
    --section.views;
    ReleaseIfUnused(table, handle);
    return true;
}

bool CloseSection(HANDLE handle) {
    SectionTable& table = Table();
    const auto lock = table.byHandle.Lock();
    Section* found = table.byHandle.Find(handle);
    if (found == nullptr || found->closed) return false;
    found->closed = true;
    ReleaseIfUnused(table, handle);
    return true;
}

std::size_t OpenSectionCount() { return Table().byHandle.Count(); }

}  // namespace px
