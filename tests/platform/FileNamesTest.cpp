/*
 * Checks how an extension is found and replaced in a path string, and how text compares when ASCII
 * case is ignored.
 */
#include <gtest/gtest.h>

#include "pixdrop/platform/FileNames.h"

namespace px {
namespace {

TEST(FileNames, ExtensionIsTakenFromTheLastComponent) {
    struct Case {
        const char* path;
        const char* ext;
        const char* ppm;
    };
    // A dot counts only after the last slash: "/pics/x.bmp/file" has no extension, so ".ppm" is
    // appended.
    const Case cases[] = {
        {"/pics/a.bmp", ".bmp", "/pics/a.ppm"},
        {"/pics/Photo.BMP", ".BMP", "/pics/Photo.ppm"},
        {"d.bmp.txt", ".txt", "d.bmp.ppm"},
        {"/pics/e", "", "/pics/e.ppm"},
        {"/pics/x.bmp/file", "", "/pics/x.bmp/file.ppm"},
        {"/pics/.hidden", ".hidden", "/pics/.ppm"},
        {"trailing.", ".", "trailing.ppm"},
        {"", "", ".ppm"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(ChangeFileExt(c.path, ".ppm"), c.ppm) << c.path;
    }
}

TEST(FileNames, CompareTextIgnoresAsciiCaseOnly) {
    EXPECT_EQ(AnsiCompareText(".bmp", ".BMP"), 0);
    EXPECT_EQ(AnsiCompareText(".bmp", ".Bmp"), 0);
    EXPECT_LT(AnsiCompareText(".bmp", ".bmpx"), 0);
    EXPECT_GT(AnsiCompareText(".bmq", ".BMP"), 0);
    // The second bytes, 0xA9 and 0x89, differ by 0x20, the ASCII case offset, so folding must be
    // limited to ASCII letters.
    EXPECT_NE(AnsiCompareText("\xC3\xA9", "\xC3\x89"), 0);  // é and É are different bytes
}

}  // namespace
}  // namespace px
