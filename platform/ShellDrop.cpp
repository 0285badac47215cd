/*
 * Holds the path lists of drops in one process-wide table behind a mutex, so that callers pass
 * around plain numbers instead of vectors. CreateDropHandle stores a list, DragQueryFile reads its
 * count, a length or a path, and DragFinish erases it; until that call the list stays in memory.
 */
#include "ShellDrop.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace px {

namespace {

struct DropTable {
    std::mutex lock;
    std::unordered_map<HDROP, std::vector<std::string>> drops;
    HDROP next = 1;
};

DropTable& Table() {
    static DropTable table;
    return table;
}

}  // namespace

HDROP CreateDropHandle(std::vector<std::string> paths) {
    DropTable& table = Table();
    std::lock_guard guard(table.lock);
    const HDROP handle = table.next++;
    table.drops.emplace(handle, std::move(paths));
    return handle;
}

std::uint32_t DragQueryFile(HDROP drop, std::uint32_t index, char* buffer, std::uint32_t size) {
    DropTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto it = table.drops.find(drop);
    if (it == table.drops.end()) return 0;
    const std::vector<std::string>& paths = it->second;
    if (index == kDragQueryCount) return static_cast<std::uint32_t>(paths.size());
    if (index >= paths.size()) return 0;
    const std::string& path = paths[index];
    if (buffer == nullptr) return static_cast<std::uint32_t>(path.size());
    // Checked before the subtraction below: size is unsigned, so 0 - 1 would wrap and let memcpy
    // run past the buffer.
    if (size == 0) return 0;
    // One byte goes to the terminator: "/tmp/a" into a size of 5 stores "/tmp" and returns 4, not
    // the full 6.
    const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    return static_cast<std::uint32_t>(copied);
}

void DragFinish(HDROP drop) {
    DropTable& table = Table();
    std::lock_guard guard(table.lock);
    table.drops.erase(drop);
}

std::size_t OpenDropCount() {
    DropTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.drops.size();
}

}  // namespace px
