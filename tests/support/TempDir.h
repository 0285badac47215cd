#pragma once

#include <filesystem>
#include <string>

namespace pxtest {

// The path a UTF-8 name stands for; on Windows a narrow string would be read in the code page.
std::filesystem::path Utf8Path(const std::string& utf8);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace pxtest
