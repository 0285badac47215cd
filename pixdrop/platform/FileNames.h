#pragma once

#include <string>

namespace px {

// The characters that end a folder's name in a path: "/" here, "\\" and "/" on Windows.
extern const char* const kPathDelimiters;

// The extension of the last path component: from its last "." to the end, or "" when it has none.
std::string ExtractFileExt(const std::string& fileName);

// fileName with its extension (as ExtractFileExt sees it) replaced by extension, or extension appended.
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);

// The last path component, and what comes before it (with its delimiter).
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFilePath(const std::string& fileName);
// name inside folder.
std::string JoinPath(const std::string& folder, const std::string& name);

// Compares ignoring ASCII case: < 0, 0 or > 0. Names on this system are bytes (UTF-8), so only
// ASCII letters fold.
int AnsiCompareText(const std::string& a, const std::string& b);

}  // namespace px
