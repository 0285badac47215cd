/*
 * Takes paths apart and joins them purely as text, by looking for the last delimiter or dot; the
 * file system is never consulted.
 */
#include "pixdrop/platform/FileNames.h"

namespace px {

namespace {

// Index of the "." that starts the extension, or npos.
std::string::size_type ExtensionStart(const std::string& fileName) {
    // Searching for dots and delimiters together keeps a folder's dot from counting: in "a.b/c"
    // the last match is "/", so there is no extension.
    const auto dot = fileName.find_last_of(std::string(".") + kPathDelimiters);
    if (dot == std::string::npos || fileName[dot] != '.') return std::string::npos;
    return dot;
}

unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

std::string ExtractFileExt(const std::string& fileName) {
    const auto dot = ExtensionStart(fileName);
    return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
    const auto dot = ExtensionStart(fileName);
    return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + extension;
}

std::string ExtractFileName(const std::string& fileName) {
    // Without a delimiter npos + 1 wraps to 0, so the whole string is the name, and
    // ExtractFilePath returns "".
    return fileName.substr(fileName.find_last_of(kPathDelimiters) + 1);
}

std::string ExtractFilePath(const std::string& fileName) {
    return fileName.substr(0, fileName.find_last_of(kPathDelimiters) + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder gets no delimiter, which would turn a relative name into one starting at the
    // root.
    if (folder.empty() || std::string(kPathDelimiters).find(folder.back()) != std::string::npos) return folder + name;
    return folder + kPathDelimiters[0] + name;
}

int AnsiCompareText(const std::string& a, const std::string& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes are compared unsigned, so non-ASCII ones sort after ASCII letters.
        const int diff = FoldAscii(static_cast<unsigned char>(a[i])) - FoldAscii(static_cast<unsigned char>(b[i]));
        if (diff != 0) return diff;
    }
    // With a common beginning the shorter string sorts first.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace px
