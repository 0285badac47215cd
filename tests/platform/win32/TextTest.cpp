// Names between the system's UTF-16 and the programs' UTF-8: every name the system can give back
// reaches it again, surrogates without their partners too.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pixdrop/platform/FileSystemPath.h"
#include "pixdrop/platform/ShellDrop.h"
#include "pixdrop/platform/win32/Windows.h"
#include "support/TempDir.h"

namespace px {
namespace {

std::string Units(const std::wstring& text) {
    std::string units;
    for (const wchar_t unit : text) units += std::to_string(static_cast<unsigned>(unit)) + " ";
    return units;
}

const struct {
    const char* name;
    std::wstring wide;
    std::string utf8;
} kNames[] = {
    {"ASCII", L"a.bmp", "a.bmp"},
    {"two and three bytes", L"\u00e9\u65e5", "\xC3\xA9\xE6\x97\xA5"},
    {"a pair", L"\xD83D\xDE00.bmp", "\xF0\x9F\x98\x80.bmp"},
    {"a lone high surrogate", L"a\xD800", "a\xED\xA0\x80"},
    {"a lone low surrogate", L"\xDFFFz", "\xED\xBF\xBFz"},
    {"a pair reversed", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    {"a high surrogate before a pair", L"\xDBFF\xDBFF\xDFFF", "\xED\xAF\xBF\xF4\x8F\xBF\xBF"},
};

TEST(Text, UnpairedSurrogatesRoundTripInTheirThreeByteForm) {
    for (const auto& c : kNames) {
        EXPECT_EQ(Narrow(c.wide), c.utf8) << c.name;
        EXPECT_EQ(Units(Widen(c.utf8)), Units(c.wide)) << c.name;
    }
    // What is no UTF-8 is one U+FFFD for each longest start of a character.
    EXPECT_EQ(Units(Widen("a\xFF"
                          "b\xC3"
                          "c\xC0\xAF"
                          "d\xF4\x90\x80"
                          "e\xE6\x97")),
              Units(L"a\xFFFD"
                    L"b\xFFFD"
                    L"c\xFFFD\xFFFD"
                    L"d\xFFFD\xFFFD\xFFFD"
                    L"e\xFFFD"));
}

// Names dropped on the window come from the shell as UTF-16.
TEST(Text, DropsCarryUnpairedSurrogates) {
    const HDROP drop = CreateDropHandle({"a\xED\xA0\x80.bmp"});
    ASSERT_NE(drop, 0u);
    wchar_t raw[16] = {};
    ::DragQueryFileW(FromHandle<::HDROP>(drop), 0, raw, 16);
    EXPECT_EQ(Units(raw), Units(L"a\xD800.bmp"));
    char back[16] = {};
    EXPECT_EQ(px::DragQueryFile(drop, 0, back, sizeof back), 8u);
    EXPECT_EQ(std::string(back), "a\xED\xA0\x80.bmp");
    DragFinish(drop);
}

// The C++ library on Windows reads a narrow path in the code page, byte by byte.
TEST(Text, FileSystemPathsAreTheSystemsNames) {
    pxtest::TempDir temp;
    const std::string folder = temp.Path() + "/\xE6\x97\xA5\xED\xA0\x80";
    const std::wstring wide = Widen(temp.Path()) + L"/\x65E5\xD800";
    EXPECT_EQ(Units(FileSystemPath(folder).native()), Units(wide));
    EXPECT_EQ(PathText(FileSystemPath(folder)), folder);
    const std::string plain = temp.Path() + "/\xE6\x97\xA5";
    ASSERT_TRUE(::CreateDirectoryW(Widen(plain).c_str(), nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(FileSystemPath(plain)));
}

}  // namespace
}  // namespace px
