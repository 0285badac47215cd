// Sections are the system's file mappings backed by the paging file. One view is kept for each
// section, so that mapping it again yields the same address, as callers rely on; a DIB section
// made over it by the system's device interface maps views of its own.

#include "pixdrop/platform/SectionMemory.h"

#include <mutex>
#include <unordered_map>

#include "pixdrop/platform/Diagnostics.h"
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
    std::mutex mutex;
    std::unordered_map<HANDLE, Section> byHandle;
    std::unordered_map<const void*, HANDLE> byAddress;
};

SectionTable& Table() {
    static SectionTable table;
    return table;
}

void ReleaseIfUnused(SectionTable& table, HANDLE handle) {
    const auto found = table.byHandle.find(handle);
    if (!found->second.closed || found->second.views != 0) return;
    table.byAddress.erase(found->second.view);
    ::UnmapViewOfFile(found->second.view);
    ::CloseHandle(FromHandle<::HANDLE>(handle));
    table.byHandle.erase(found);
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
    const std::lock_guard lock(table.mutex);
    const HANDLE handle = ToHandle(mapping);
    table.byHandle.emplace(handle, Section{view, 0, false});
    table.byAddress.emplace(view, handle);
    return handle;
}

void* MapSection(HANDLE handle) {
    SectionTable& table = Table();
    const std::lock_guard lock(table.mutex);
    const auto found = table.byHandle.find(handle);
    if (found == table.byHandle.end() || found->second.closed) return nullptr;
    ++found->second.views;
    return found->second.view;
}

bool UnmapSectionView(void* address) {
    SectionTable& table = Table();
    const std::lock_guard lock(table.mutex);
    const auto found = table.byAddress.find(address);
    if (found == table.byAddress.end()) return false;
    const HANDLE handle = found->second;
    Section& section = table.byHandle.at(handle);
    if (section.views == 0) return false;
    --section.views;
    ReleaseIfUnused(table, handle);
    return true;
}

bool CloseSection(HANDLE handle) {
    SectionTable& table = Table();
    const std::lock_guard lock(table.mutex);
    const auto found = table.byHandle.find(handle);
    if (found == table.byHandle.end() || found->second.closed) return false;
    found->second.closed = true;
    ReleaseIfUnused(table, handle);
    return true;
}

std::size_t OpenSectionCount() {
    SectionTable& table = Table();
    const std::lock_guard lock(table.mutex);
    return table.byHandle.size();
}

}  // namespace px
