#pragma once

// What the drop tests share: pictures made in the test, and a long list converted in parallel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/PpmBytes.h"
#include "support/TempDir.h"

namespace pixdrop::droptest {

using pxtest::Bytes;
using pxtest::Ppm;

// A 24-bit picture of the given rows, top row first.
inline Bytes Bmp24(const std::vector<std::vector<std::uint32_t>>& topDownRows, bool storedTopDown = false) {
    auto rows = topDownRows;
    if (!storedTopDown) std::reverse(rows.begin(), rows.end());
    const auto height = static_cast<std::int32_t>(rows.size());
    return pxtest::BuildBmp({.width = static_cast<std::int32_t>(rows[0].size()),
                             .height = storedTopDown ? -height : height,
                             .pixels = pxtest::Rows(24, rows)});
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A long list is converted on threads that work ahead of the list's turn; what lands must be what
// converting one file after the other leaves, to the byte, with the failures in the list's order.
class Batch : public ::testing::Test {
protected:
    static constexpr int kFiles = 24;

    void SetUp() override {
        for (int i = 0; i < kFiles; ++i) pxtest::WriteFileBytes(Bmp(i), Bmp24({{Colour(i), 0}, {0, Colour(i)}}));
    }

    static std::uint32_t Colour(int i) { return 0x010203u * static_cast<std::uint32_t>(i + 1); }
    std::string Bmp(int i) const { return dir_ / (std::to_string(i) + ".bmp"); }
    std::string PpmPath(int i) const { return dir_ / (std::to_string(i) + ".ppm"); }
    Bytes Expected(int i) const {
        const auto c = Colour(i);
        const auto r = static_cast<std::uint8_t>(c >> 16), g = static_cast<std::uint8_t>(c >> 8),
                   b = static_cast<std::uint8_t>(c);
        return Ppm(2, 2, {r, g, b, 0, 0, 0, 0, 0, 0, r, g, b});
    }
    std::vector<std::string> List() const {
        std::vector<std::string> paths;
        for (int i = 0; i < kFiles; ++i) paths.push_back(Bmp(i));
        return paths;
    }
    // Every name in the folder: no temporary file may be left behind.
    std::size_t Entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}));
    }

    pxtest::TempDir dir_;
};

}  // namespace pixdrop::droptest
