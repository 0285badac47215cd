#pragma once

// A picture's rows as a raw PPM file's bytes, handed out in blocks of whole rows of about 256 KiB,
// the first one behind the header. Rows has Width(), Height() and Read(y, rgb).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace pixdrop {

template <class Rows>
void WriteRows(const Rows& rows, const std::function<void(const std::uint8_t*, std::size_t)>& write) {
    constexpr std::size_t kWriteChunk = 1 << 18;
    const std::int32_t width = rows.Width();
    const std::int32_t height = rows.Height();
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);

    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    const std::size_t rowsPerBlock =
        std::min<std::size_t>(std::max<std::size_t>(1, kWriteChunk / rowBytes), static_cast<std::size_t>(height));
    std::vector<std::uint8_t> block(sizeof header + rowBytes * rowsPerBlock);
    std::memcpy(block.data(), header, static_cast<std::size_t>(headerLength));
    std::size_t used = static_cast<std::size_t>(headerLength);
    for (std::int32_t y = 0; y < height; ++y) {
        if (block.size() - used < rowBytes) {
            write(block.data(), used);
            used = 0;
        }
        rows.Read(y, block.data() + used);
        used += rowBytes;
    }
    write(block.data(), used);
}

}  // namespace pixdrop
