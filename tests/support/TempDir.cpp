/*
 * Makes a randomly named folder for a test and deletes the whole tree when its object ends, and
 * turns UTF-8 names into paths.
 */
#include "TempDir.h"

#include <filesystem>
#include <random>
#include <stdexcept>

namespace pxtest {

std::filesystem::path Utf8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TempDir::TempDir() {
    // A new name until one is free; create_directory fails on a name that exists.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / ("pixdrop-test-" + std::to_string(random()));
        // With an error code, a failed attempt moves on to the next name instead of throwing.
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
            path_ = folder.generic_string();
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    // Removal errors are dropped, because an exception leaving a destructor would end the test
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace pxtest
