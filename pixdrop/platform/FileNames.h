#pragma once

#include <string>

namespace px {

// The extension of the last path component: from its last "." to the end, or "" when it has none.
std::string ExtractFileExt(const std::string& fileName);

// fileName with its extension (as ExtractFileExt sees it) replaced by extension, or extension appended.
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);

// Compares ignoring ASCII case: < 0, 0 or > 0. Names on this system are bytes (UTF-8), so only
// ASCII letters fold.
int AnsiCompareText(const std::string& a, const std::string& b);

}  // namespace px
