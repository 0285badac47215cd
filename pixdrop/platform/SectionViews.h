#pragma once

// What every system keeps alike about its sections: each has one view, counted as it is mapped
// and unmapped, and found again from that view's address; a section lives until it is closed and
// its last view unmapped. How its memory is made and freed is the system's SectionMemory.cpp.

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "pixdrop/platform/HandleTable.h"
#include "pixdrop/platform/WinTypes.h"

namespace px {

// Memory is what the system keeps beside a section's view to free it.
template <class Memory>
class SectionViews {
public:
    struct Section {
        void* view;
        Memory memory;
        int views = 0;
        bool closed = false;
    };

    // Guards the rest, and whatever the system keeps beside the sections.
    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return sections_.Lock(); }

    // A new section over view, under a handle the table gives or under the system's own.
    HANDLE Add(void* view, Memory memory) {
        const HANDLE handle = sections_.Add({view, std::move(memory)});
        addresses_.emplace(view, handle);
        return handle;
    }
    void Keep(HANDLE systemHandle, void* view, Memory memory) {
        sections_.Keep(systemHandle, {view, std::move(memory)});
        addresses_.emplace(view, systemHandle);
    }

    // Map, Unmap and Close take the lock themselves; free runs under it.
    void* Map(HANDLE handle) {
        const auto lock = Lock();
        Section* section = sections_.Find(handle);
        if (section == nullptr || section->closed) return nullptr;
        ++section->views;
        return section->view;
    }

    // free(handle, section) gives back the memory of a section that is gone.
    template <class Free>
    bool Unmap(void* view, Free free) {
        const auto lock = Lock();
        const auto found = addresses_.find(view);
        if (found == addresses_.end()) return false;
        const HANDLE handle = found->second;
        Section& section = *sections_.Find(handle);
        if (section.views == 0) return false;
        --section.views;
        ReleaseIfUnused(handle, free);
        return true;
    }
    template <class Free>
    bool Close(HANDLE handle, Free free) {
        const auto lock = Lock();
        Section* section = sections_.Find(handle);
        if (section == nullptr || section->closed) return false;
        section->closed = true;
        ReleaseIfUnused(handle, free);
        return true;
    }

    // Sections still open, under the lock.
    std::size_t Count() { return sections_.Count(); }

private:
    template <class Free>
    void ReleaseIfUnused(HANDLE handle, Free& free) {
        const Section& section = *sections_.Find(handle);
        if (!section.closed || section.views != 0) return;
        addresses_.erase(section.view);
        free(handle, section);
        sections_.Erase(handle);
    }

    HandleTable<Section, HANDLE> sections_;
    std::unordered_map<const void*, HANDLE> addresses_;
};

}  // namespace px
