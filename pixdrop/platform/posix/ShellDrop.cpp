/*
 * Keeps lists of dropped paths in one table and gives callers a handle to each. CreateDropHandle
 * adds a list, DragQueryFile reads it and DragFinish erases it, all under the table's lock; an
 * unknown handle reads as 0.
 */
#include "pixdrop/platform/ShellDrop.h"

#include <algorithm>
#include <cstring>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/HandleTable.h"

namespace px {

namespace {

HandleTable<std::vector<std::string>, HDROP>& Table() {
    static HandleTable<std::vector<std::string>, HDROP> table;
    return table;
}

}  // namespace

HDROP CreateDropHandle(std::vector<std::string> paths) {
    auto& table = Table();
    const auto lock = table.Lock();
    return table.Add(std::move(paths));
}

std::uint32_t DragQueryFile(HDROP drop, std::uint32_t index, char* buffer, std::uint32_t size) {
    auto& table = Table();
    const auto lock = table.Lock();
    const std::vector<std::string>* paths = table.Find(drop);
    if (paths == nullptr) return 0;
    if (index == kDragQueryCount) return static_cast<std::uint32_t>(paths->size());
    if (index >= paths->size()) return 0;
    const std::string& path = (*paths)[index];
    if (buffer == nullptr) return static_cast<std::uint32_t>(path.size());
    if (size == 0) return 0;
    // One byte is kept for the terminator, which the result leaves out: "/a/b.png" into a buffer
    // of 5 copies "/a/b", ends it and returns 4.
    const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    return static_cast<std::uint32_t>(copied);
}

void DragFinish(HDROP drop) {
    auto& table = Table();
    const auto lock = table.Lock();
    table.Erase(drop);
}

std::size_t OpenDropCount() { return Table().Count(); }

}  // namespace px
