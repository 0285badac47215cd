#pragma once

// A picture's rows as a raw PPM file's bytes, handed out in blocks of whole rows of about 256 KiB,
// the first one behind the header. Rows has Width(), Height() and Read(y, rgb).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace pixdrop {

// "P6", the size and the largest value, each on a line of its own.
inline std::string PpmHeader(std::int32_t width, std::int32_t height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

template <class Rows>
void WriteRows(const Rows& rows, const std::function<void(const std::uint8_t*, std::size_t)>& write) {
    constexpr std::size_t kWriteChunk = 1 << 18;
    const std::int32_t width = rows.Width();
    const std::int32_t height = rows.Height();
    const std::string header = PpmHeader(width, height);

    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    const std::size_t rowsPerBlock =
        std::min<std::size_t>(std::max<std::size_t>(1, kWriteChunk / rowBytes), static_cast<std::size_t>(height));
    std::vector<std::uint8_t> block(header.size() + rowBytes * rowsPerBlock);
    std::memcpy(block.data(), header.data(), header.size());
    std::size_t used = header.size();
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
