#pragma once

// The one place where image sizes are computed. Widths, heights and bit counts come from files,
// so every size is worked out in 64 bits and checked against the model's limit, a 32-bit signed
// byte count, before anything is allocated.
//
// Why 64 bits suffice: a row needs at most 2^31 pixels x 32 bits = 2^36 bits, so 2^33 bytes;
// only a row that passes the limit (< 2^31 bytes) is multiplied by a row count (<= 2^31),
// which stays below 2^62.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "pixdrop/image/PxDIB.h"

namespace px {

inline constexpr std::int64_t kPxLargestBuffer = std::numeric_limits<std::int32_t>::max();

// Bytes of an uncompressed image of |rows| rows, or nothing when a row or the whole does not fit
// the model.
inline std::optional<std::int32_t> ImageBytes(std::int64_t width, std::int64_t rows, std::int64_t bitCount) {
    const std::int64_t row = RowBytes(width, bitCount);
    if (row > kPxLargestBuffer) return std::nullopt;
    const std::int64_t total = row * std::llabs(rows);
    if (total > kPxLargestBuffer) return std::nullopt;
    return static_cast<std::int32_t>(total);
}

}  // namespace px
