#pragma once

// Global memory blocks made from bytes and read back, for clipboard tests.

#include <cstdint>
#include <cstring>
#include <vector>

#include "pixdrop/platform/GlobalMemory.h"

namespace pxtest {

inline px::HGLOBAL Block(const std::vector<std::uint8_t>& bytes) {
    const px::HGLOBAL block = px::GlobalAlloc(px::GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) std::memcpy(px::GlobalLock(block), bytes.data(), bytes.size());
    px::GlobalUnlock(block);
    return block;
}

inline std::vector<std::uint8_t> Contents(px::HGLOBAL block) {
    const auto* p = static_cast<const std::uint8_t*>(px::GlobalLock(block));
    std::vector<std::uint8_t> out(p, p + px::GlobalSize(block));
    px::GlobalUnlock(block);
    return out;
}

}  // namespace pxtest
