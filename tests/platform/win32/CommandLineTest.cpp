// The command line of the console programs: split as the C runtime splits it, with wildcards
// expanded as it expands them, and left alone for the window.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pixdrop/platform/win32/Windows.h"
#include "support/TempDir.h"

namespace px {
namespace {

using Arguments = std::vector<std::string>;

// Backslashes count only before a quote: a pair gives one backslash, and an odd one left over
// makes the quote literal, so a\\\"b becomes a\"b while a\\b stays as it is. Inside quotes a
// doubled quote gives one, and "" alone is an empty argument.
TEST(CommandLine, SplitsAsTheCRuntime) {
    const struct {
        std::wstring line;
        Arguments arguments;
    } cases[] = {
        {L"p a  b\tc ", {"p", "a", "b", "c"}},
        {LR"("C:\Program Files\p.exe" x)", {R"(C:\Program Files\p.exe)", "x"}},
        {LR"(p "a b" c)", {"p", "a b", "c"}},
        {LR"(p a\\b \\)", {"p", R"(a\\b)", R"(\\)"}},
        {LR"(p a\"b a\\\"b)", {"p", R"(a"b)", R"(a\"b)"}},
        {LR"(p "a\\" b)", {"p", R"(a\)", "b"}},
        {LR"(p "a""b" "")", {"p", R"(a"b)", ""}},
        {LR"(p x"y z"w)", {"p", "xy zw"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line, TWildcards::wcKeep), c.arguments) << Narrow(c.line);
}

TEST(CommandLine, SplitsBackWhatCommandLineJoins) {
    // Expansion is on for the way back, so *.bmp must return as the pattern whatever the current
    // folder holds.
    const Arguments arguments = {"p", "", "a b", R"(a"b)", R"(a\)", R"(a\"b)", R"(a\\ b\)", "\"", "tab\there", "*.bmp"};
    EXPECT_EQ(SplitCommandLine(CommandLine(arguments), TWildcards::wcExpand), arguments);
}

TEST(CommandLine, ExpandsUnquotedWildcardsInTheLastComponent) {
    pxtest::TempDir temp;
    std::string dir = temp.Path();
    for (char& c : dir)
        if (c == '/') c = '\\';
    // The folder goes into the command lines unquoted, so a blank, quote or wildcard in its path
    // would change how they split.
    ASSERT_EQ(dir.find_first_of(" \t\"*?"), std::string::npos) << dir;
    ::CreateDirectoryW(Widen(dir + "\\sub").c_str(), nullptr);
    for (const char* name : {"b.BMP", "a.bmp", "C.bmp", "c.txt", "sub\\x.bmp", "sub\\yy.bmp"})
        std::ofstream(pxtest::Utf8Path(dir + "\\" + name)) << "x";
    ::SetFileAttributesW(Widen(dir + "\\C.bmp").c_str(), FILE_ATTRIBUTE_HIDDEN);
    const std::string d = dir + "\\";
    const std::string slashed = temp.Path() + "/";
    // Matches are sorted without regard to case, so C.bmp follows b.BMP, and hidden files and
    // folders count too. A pattern without a match stays as typed, as does one with a quoted part
    // or with its wildcard in a folder's name. Results keep the separators that were typed, and ?
    // stands for one character, so yy.bmp is left out.
    const struct {
        std::string line;
        Arguments arguments;
    } cases[] = {
        {"p -o " + d + "*.bmp", {"p", "-o", d + "a.bmp", d + "b.BMP", d + "C.bmp"}},
        {"p " + d + "sub\\?.bmp x", {"p", d + "sub\\x.bmp", "x"}},
        {"p " + slashed + "sub/*", {"p", slashed + "sub/x.bmp", slashed + "sub/yy.bmp"}},
        {"p " + d + "*", {"p", d + "a.bmp", d + "b.BMP", d + "C.bmp", d + "c.txt", d + "sub"}},
        {"p " + d + "*.gif", {"p", d + "*.gif"}},
        {"p \"" + d + "*.bmp\"", {"p", d + "*.bmp"}},
        {"p " + slashed + "\"sub\"/*.bmp", {"p", slashed + "sub/*.bmp"}},
        {"p " + d + "s*\\x.bmp", {"p", d + "s*\\x.bmp"}},
        {"p*.bmp " + d + "sub\\x.bmp", {"p*.bmp", d + "sub\\x.bmp"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(Widen(c.line), TWildcards::wcExpand), c.arguments) << c.line;
    // The window's arguments are names as Explorer gives them.
    EXPECT_EQ(SplitCommandLine(Widen("p " + d + "*.bmp"), TWildcards::wcKeep), (Arguments{"p", d + "*.bmp"}));
}

}  // namespace
}  // namespace px
