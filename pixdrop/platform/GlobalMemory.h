#pragma once

// Global memory: heap blocks behind handles, for data that changes hands (the clipboard's).

#include <cstddef>
#include <cstdint>

namespace px {

using HGLOBAL = std::uintptr_t;  // 0 is always "none"

inline constexpr std::uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr std::uint32_t GMEM_ZEROINIT = 0x0040;

// A block of bytes (zero-filled with GMEM_ZEROINIT), or 0 when it cannot be had.
HGLOBAL GlobalAlloc(std::uint32_t flags, std::size_t bytes);
// The block's address, or nullptr for an unknown handle. Locks nest.
void* GlobalLock(HGLOBAL block);
bool GlobalUnlock(HGLOBAL block);
// The block's size in bytes; 0 for an unknown handle.
std::size_t GlobalSize(HGLOBAL block);
// 0 on success, the handle itself when it is unknown.
HGLOBAL GlobalFree(HGLOBAL block);

}  // namespace px
