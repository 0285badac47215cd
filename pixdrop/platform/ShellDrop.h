#pragma once

// Drop handles: the list of paths of one drop, handed to a window's drop handler and released by
// it once it is done.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace px {

using HDROP = std::uintptr_t;  // 0 is always "none"

inline constexpr std::uint32_t kDragQueryCount = 0xFFFFFFFF;

// Made by the window layer when files are dropped.
HDROP CreateDropHandle(std::vector<std::string> paths);

// index kDragQueryCount: the number of paths. With no buffer: the length of path index in bytes,
// without the terminating zero. Otherwise copies as much of the path as fits in size − 1 bytes,
// terminates it and returns the bytes copied. An unknown handle or index answers 0.
std::uint32_t DragQueryFile(HDROP drop, std::uint32_t index, char* buffer, std::uint32_t size);

void DragFinish(HDROP drop);

}  // namespace px
