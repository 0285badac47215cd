#pragma once

// Paths for the C++ library's file system calls. The programs keep paths in UTF-8; on Windows the
// library reads a narrow string in the system's code page (MinGW's byte by byte), so it is handed
// the system's own UTF-16 there.

#include <filesystem>
#include <string>

namespace px {

std::filesystem::path FileSystemPath(const std::string& path);
// The path back in the programs' form.
std::string PathText(const std::filesystem::path& path);

}  // namespace px
