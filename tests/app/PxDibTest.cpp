/*
 * Runs the built pxdib program as a child process and checks its exit status, its two output
 * streams and the files it leaves. Most tests build a small BMP in a temporary folder, go through
 * a table of command lines and compare exact text or bytes. The pixdrop program serves as a second
 * reader: the PPM it writes beside a BMP is the reference for what the picture looks like.
 * Statuses separate the outcomes: 0 for success, 1 for work that failed, 2 for a command line
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace {

using pxtest::Bytes;
using pxtest::RunCommand;

// Four colours in blocks: every reduction keeps them all and RLE has runs to find.
Bytes FourColours() {
    // The four colours are what the smallest palettes are measured against: 4 and 8 bits have room
    // for them, 1 bit does not.
    const std::uint32_t colours[] = {0xFFFFFF, 0x000000, 0xC02010, 0x1040E0};
    std::vector<std::vector<std::uint32_t>> rows;
    // The odd width leaves a 4-bit row ending in half a byte and a 1-bit row in one bit of its
    // fifth byte, and a 24-bit row of 99 bytes needs one of padding, so mistakes at row ends would
    // show.
    for (int y = 0; y < 8; ++y) {
        std::vector<std::uint32_t> row;
        // Blocks are 6 wide and 3 high, cut short at the right and the last rows. At x 13, y 4 the
        // index is (2 + 1) % 4 = 3, which is 0x1040E0.
        for (int x = 0; x < 33; ++x) row.push_back(colours[(x / 6 + y / 3) % 4]);
        rows.push_back(row);
    }
    return pxtest::BuildBmp({.width = 33, .height = 8, .pixels = pxtest::Rows(24, rows)});
}

// Takes the text between "key: " and the line's end. For "width: 33\n" at position 0 the length is
// 9 - 0 - 5 - 2 = 2, giving "33". The search is not tied to a line's start, so a key that is the
// tail of a longer one printed earlier would match there. Without a final newline the length
// becomes huge and substr stops at the end of the text.
std::string InfoLine(const std::string& info, const std::string& key) {
    const auto start = info.find(key + ": ");
    if (start == std::string::npos) return "";
    const auto end = info.find('\n', start);
    return info.substr(start + key.size() + 2, end - start - key.size() - 2);
}

TEST(PxDib, EveryFormatReadsBackAsTheSamePicture) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", FourColours());
    // Asserted rather than expected, since the reference read next exists only if pixdrop
    // succeeded.
    ASSERT_EQ(RunCommand(PIXDROP_EXE, {dir / "in.bmp"}, dir).status, 0);
    const Bytes picture = pxtest::ReadFileBytes(dir / "in.ppm");

    struct Case {
        std::vector<std::string> options;
        // The name info reports, which need not be the value given to --format: halftone is stored
        // as 8bit and halftone-bw as 1bit.
        const char* format;
        const char* bitCount;
        // False where two colours cannot hold four, or where halftoning may replace them; such
        // pictures are compared by size alone.
        bool samePicture;
    };
    const std::vector<Case> cases = {
        {{"--format", "8bit"}, "8bit", "8", true},
        {{"--format", "8bit", "--method", "high"}, "8bit", "8", true},
        {{"--format", "4bit"}, "4bit", "4", true},
        {{"--format", "4bit", "--method", "high"}, "4bit", "4", true},
        {{"--format", "8bit-rle"}, "8bit-rle", "8", true},
        {{"--format", "4bit-rle"}, "4bit-rle", "4", true},
        {{"--format", "24bit"}, "24bit", "24", true},
        {{"--format", "1bit", "--mono-color", "C02010"}, "1bit", "1", false},
        {{"--format", "halftone"}, "8bit", "8", false},
        {{"--format", "halftone-bw"}, "1bit", "1", false},
    };
    for (const Case& c : cases) {
        // The index comes from the element's address, so c must stay a reference into the vector;
        // a copy would give a meaningless difference. It keeps apart cases of the same format, as
        // in "8bit-0" and "8bit-1".
        const std::string name = std::string(c.format) + "-" + std::to_string(&c - cases.data());
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir / "in.bmp", dir / (name + ".bmp")});
        const auto converted = RunCommand(PXDIB_EXE, args, dir);
        ASSERT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(converted.err, "");  // no progress bar when nobody watches

        // Read from the written file, so this checks what is stored rather than what was asked
        // for.
        const auto info = RunCommand(PXDIB_EXE, {"info", dir / (name + ".bmp")}, dir);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(InfoLine(info.out, "pixel format"), c.format);
        EXPECT_EQ(InfoLine(info.out, "bit count"), c.bitCount);
        EXPECT_EQ(InfoLine(info.out, "width"), "33");
        EXPECT_EQ(InfoLine(info.out, "height"), "8");

        ASSERT_EQ(RunCommand(PIXDROP_EXE, {dir / (name + ".bmp")}, dir).status, 0);
        const Bytes ppm = pxtest::ReadFileBytes(dir / (name + ".ppm"));
        if (c.samePicture) {
            EXPECT_EQ(ppm, picture);
        }
        // Three bytes a pixel after the header make the length a check of the dimensions: 12 + 33
        // * 8 * 3 = 804 bytes, whatever the colours became.
        EXPECT_EQ(ppm.size(), picture.size());
    }
}

// The PPM of a picture drawn at twice its size.
Bytes Doubled(const Bytes& ppm, int width, int height) {
    // Rebuilt only for its length, so the PPM passed in must have exactly this header form and the
    // given size; a comment or other spacing would shift each sample read below. For 33 x 8 it is
    // 12 bytes.
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const std::string big = "P6\n" + std::to_string(2 * width) + " " + std::to_string(2 * height) + "\n255\n";
    Bytes out(big.begin(), big.end());
    for (int y = 0; y < 2 * height; ++y)
        for (int x = 0; x < 2 * width; ++x) {
            // Integer division maps two columns and two rows to one source pixel. For x 5, y 3
            // that is 1 * 33 + 2 = 35, so the samples start at 12 + 105 = 117.
            const auto at = header.size() + 3 * static_cast<std::size_t>(y / 2 * width + x / 2);
            out.insert(out.end(), ppm.begin() + static_cast<std::ptrdiff_t>(at),
                       ppm.begin() + static_cast<std::ptrdiff_t>(at + 3));
        }
    return out;
}

// Doubling is the case with an exact answer: each source pixel must become a 2 x 2 block,
// whichever format it was read from.
TEST(PxDib, ResizesEveryFormatByDrawingIt) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", FourColours());
    ASSERT_EQ(RunCommand(PIXDROP_EXE, {dir / "in.bmp"}, dir).status, 0);
    const Bytes doubled = Doubled(pxtest::ReadFileBytes(dir / "in.ppm"), 33, 8);

    for (const char* format : {"1bit", "4bit", "4bit-rle", "8bit", "8bit-rle", "24bit"}) {
        SCOPED_TRACE(format);
        const std::string source = dir / (std::string(format) + ".bmp");
        const std::string big = dir / (std::string(format) + "-big.bmp");
        // --mono-color is passed with each format, not just 1bit, so the others must accept it and
        // still succeed.
        ASSERT_EQ(RunCommand(PXDIB_EXE,
                             {"convert", "--format", format, "--mono-color", "000000", dir / "in.bmp", source}, dir)
                      .status,
                  0);
        const auto resized = RunCommand(PXDIB_EXE, {"resize", "--size", "66x16", source, big}, dir);
        ASSERT_EQ(resized.status, 0) << resized.err;
        ASSERT_EQ(RunCommand(PIXDROP_EXE, {big}, dir).status, 0);
        // The 1-bit source has already lost colours, so it cannot match the doubled original; it
        // must still resize and be readable by pixdrop.
        if (std::string(format) != "1bit") {
            EXPECT_EQ(pxtest::ReadFileBytes(dir / (std::string(format) + "-big.ppm")), doubled);
        }
    }

    for (const auto& [option, bitCount, colours] :
         {std::tuple{"--halftone", "8", "215"}, {"--halftone-bw", "1", "2"}}) {
        SCOPED_TRACE(option);
        // 40x20 is no whole multiple of 33x8, so there is no simple expected picture here and only
        // info's figures are compared. The second pass overwrites ht.bmp, which is why info runs
        // inside the loop.
        const auto resized =
            RunCommand(PXDIB_EXE, {"resize", "--size", "40x20", option, dir / "in.bmp", dir / "ht.bmp"}, dir);
        ASSERT_EQ(resized.status, 0) << resized.err;
        const auto info = RunCommand(PXDIB_EXE, {"info", dir / "ht.bmp"}, dir);
        EXPECT_EQ(InfoLine(info.out, "bit count"), bitCount);
        EXPECT_EQ(InfoLine(info.out, "colours in use"), colours);
        EXPECT_EQ(InfoLine(info.out, "width"), "40");
    }
}

TEST(PxDib, ReportsErrorsWithTheirFile) {
    pxtest::TempDir dir;
    // Just the two signature bytes, so reading fails as soon as more of the header is wanted.
    pxtest::WriteFileBytes(dir / "bad.bmp", Bytes{'B', 'M'});
    // A valid picture of one pixel, which info and plain conversion can read but run-length coding
    // cannot shrink.
    pxtest::WriteFileBytes(
        dir / "one.bmp",
        pxtest::BuildBmp({.bitCount = 8, .clrUsed = 1, .colors = {0}, .pixels = pxtest::Rows(8, {{0}})}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The file named is the one at fault: the input when reading or converting fails, the output
    // when it cannot be created.
    const std::vector<Case> cases = {
        {{"info", dir / "bad.bmp"}, 1, "pxdib: " + (dir / "bad.bmp") + ": Stream read error\n"},
        {{"convert", dir / "bad.bmp", dir / "out.bmp"}, 1, "pxdib: " + (dir / "bad.bmp") + ": Stream read error\n"},
        {{"convert", "--format", "8bit-rle", dir / "one.bmp", dir / "out.bmp"},
         1,
         "pxdib: " + (dir / "one.bmp") + ": Convert8BitRGBTo8BitRLE: Compression Failed\n"},
        {{"convert", dir / "one.bmp", dir / "no such folder/out.bmp"},
         1,
         "pxdib: " + (dir / "no such folder/out.bmp") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const auto outcome = RunCommand(PXDIB_EXE, c.args, dir);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
    }
    // Two of the cases name this output and both fail, so a failed conversion must not leave even
    // an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
}

// A mistake on the command line is said in one line, with where to find help, and nothing is done.
TEST(PxDib, UsageErrorsSayWhatIsWrongInOneLine) {
    pxtest::TempDir dir;
    // These tails are compared word for word, so a format or output type added to pxdib has to be
    // added here too.
    const std::string formats = " (1bit, 4bit, 4bit-rle, 8bit, 8bit-rle, 24bit, halftone or halftone-bw)";
    const std::string outputs = " (give .bmp, .dib, .ppm, or - for standard output)";
    // The upper limit is the largest signed 32-bit number. 2147483648 is one past it, and
    // 4294967297 cut to 32 bits would become 1 and pass for a valid width.
    const std::string size = " is not a size; give WIDTHxHEIGHT, each from 1 to 2147483647";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        const char* help;  // the help it points to
    };
    // The test creates none of the files named here. A status of 2 instead of 1 therefore shows
    // that the mistake was found before an input was opened.
    const std::vector<Case> cases = {
        {{}, "a command is needed", "pxdib"},
        {{"paint"}, "unknown command 'paint'", "pxdib"},
        {{"--bogus"}, "unknown option '--bogus'", "pxdib"},
        {{"info"}, "info needs a file", "pxdib info"},
        {{"info", "-v", "a.bmp"}, "unknown option '-v'", "pxdib info"},
        {{"convert", "a.bmp"}, "convert takes an input and an output file", "pxdib convert"},
        {{"convert", "--format", "9bit", "a.bmp", "b.bmp"},
         "--format: unknown format '9bit'" + formats,
         "pxdib convert"},
        {{"convert", "--format=9bit", "a.bmp", "b.bmp"}, "--format: unknown format '9bit'" + formats, "pxdib convert"},
        {{"convert", "--format=", "a.bmp", "b.bmp"}, "--format: unknown format ''" + formats, "pxdib convert"},
        {{"convert", "--method=fast", "a.bmp", "b.bmp"},
         "--method: unknown method 'fast' (low or high)",
         "pxdib convert"},
        {{"convert", "--method"}, "option '--method' needs a value", "pxdib convert"},
        {{"convert", "--mono-color", "red", "a.bmp", "b.bmp"},
         "--mono-color: 'red' is not six hexadecimal digits, RRGGBB",
         "pxdib convert"},
        {{"convert", "--size=2x2", "a.bmp", "b.bmp"}, "unknown option '--size'", "pxdib convert"},
        {{"convert", "a.bmp", "b.png"}, "b.png: Cannot write \".png\" files" + outputs, "pxdib convert"},
        {{"convert", "a.bmp", "b"}, "b: Cannot write a file without an extension" + outputs, "pxdib convert"},
        {{"resize", "a.bmp", "b.bmp"}, "resize needs --size", "pxdib resize"},
        {{"resize", "--size", "0x5", "a.bmp", "b.bmp"}, "--size: '0x5'" + size, "pxdib resize"},
        // Numbers past what a header holds, signs and trailing bytes are refused, never wrapped.
        {{"resize", "--size", "4294967297x5", "a.bmp", "b.bmp"}, "--size: '4294967297x5'" + size, "pxdib resize"},
        {{"resize", "--size=5x2147483648", "a.bmp", "b.bmp"}, "--size: '5x2147483648'" + size, "pxdib resize"},
        {{"resize", "--size", "-5x5", "a.bmp", "b.bmp"}, "--size: '-5x5'" + size, "pxdib resize"},
        {{"resize", "--size", "+5x5", "a.bmp", "b.bmp"}, "--size: '+5x5'" + size, "pxdib resize"},
        {{"resize", "--size", "5x5x", "a.bmp", "b.bmp"}, "--size: '5x5x'" + size, "pxdib resize"},
        {{"resize", "--halftone=yes", "--size", "5x5", "a.bmp", "b.bmp"},
         "option '--halftone' takes no value",
         "pxdib resize"},
        {{"resize", "--size", "5x5", "a.bmp", "b.jpeg"},
         "b.jpeg: Cannot write \".jpeg\" files" + outputs,
         "pxdib resize"},
        {{"copy", "a.bmp", "b.bmp"}, "copy takes one file", "pxdib copy"},
        {{"copy", "--background", "a.bmp"}, "unknown option '--background'", "pxdib copy"},
        {{"paste", "out.png"}, "out.png: Cannot write \".png\" files" + outputs, "pxdib paste"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto outcome = RunCommand(PXDIB_EXE, c.args, dir);
        EXPECT_EQ(outcome.status, 2);
        // For "info" alone this is "pxdib: info needs a file", then "Try 'pxdib info --help' for
        // more information."
        EXPECT_EQ(outcome.err, "pxdib: " + c.message + "\nTry '" + c.help + " --help' for more information.\n");
        EXPECT_EQ(outcome.out, "");
    }
    // The literals are joined at compile time, so PIXDROP_VERSION must be defined as a quoted
    // string.
    EXPECT_EQ(RunCommand(PXDIB_EXE, {"--version"}, dir).out, "pxdib " PIXDROP_VERSION "\n");
}

TEST(PxDib, HelpForTheProgramAndEachCommand) {
    pxtest::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string usage;  // the help's first line
        // Text that must occur somewhere in the help, a sample of its content that leaves the rest
        // free to be reworded.
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {{"--help"}, "Usage: pxdib COMMAND [OPTION]... FILE...", "--format"},
        {{"-h"}, "Usage: pxdib COMMAND [OPTION]... FILE...", "--foreground"},
        {{"info", "--help"}, "Usage: pxdib info [--index N] FILE...", "==> FILE <=="},
        {{"convert", "--help"}, "Usage: pxdib convert [OPTION]... IN OUT", "--mono-color RRGGBB"},
        // Help wins over what else is wrong.
        {{"convert", "-h", "only-one.bmp"}, "Usage: pxdib convert [OPTION]... IN OUT", ".ppm"},
        {{"resize", "--help"}, "Usage: pxdib resize --size WxH [OPTION]... IN OUT", "--halftone-bw"},
        {{"copy", "--help"}, "Usage: pxdib copy [--foreground] [--index N] IN", "--foreground"},
        {{"paste", "-h"}, "Usage: pxdib paste OUT", "standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto outcome = RunCommand(PXDIB_EXE, c.args, dir);
        // Help that was asked for counts as success and goes to standard output, unlike the hint
        // after a mistake, which goes to standard error.
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), c.usage);
        EXPECT_NE(outcome.out.find(c.mentions), std::string::npos);
    }
}

TEST(PxDib, OptionsTakeTheirValuesEitherWayAndEndWithTwoDashes) {
    pxtest::TempDir dir;
    // The leading dash makes the name look like an option, so it can be given as a file only after
    // "--".
    pxtest::WriteFileBytes(dir / "-in.bmp", FourColours());
    struct Case {
        std::vector<std::string> args;
        const char* output;
        int status;
    };
    // The last case turns the rule round: after "--" the text --size=66x16 is a file name, so
    // resize has no size and is refused.
    const std::vector<Case> cases = {
        {{"convert", "--format", "4bit", "--method", "high", "--", "-in.bmp", "a.bmp"}, "a.bmp", 0},
        {{"convert", "--format=4bit", "--method=high", "--", "-in.bmp", "b.bmp"}, "b.bmp", 0},
        // Options among the files, and a file that begins with a dash after "--".
        {{"convert", "--", "-in.bmp", "-c.bmp"}, "-c.bmp", 0},
        {{"convert", "--format", "4bit", "-in.bmp", "d.bmp"}, "d.bmp", 2},
        {{"resize", "--size=66x16", "--", "-in.bmp", "e.bmp"}, "e.bmp", 0},
        {{"resize", "--", "-in.bmp", "--size=66x16"}, "--size=66x16", 2},
    };
    // The names are relative: pxdib runs in dir, as the folder it inherits.
    const std::filesystem::path pxdib = std::filesystem::absolute(PXDIB_EXE);
    // The current folder belongs to the whole test process, so it is kept here and put back below.
    // The program's path is made absolute first because a relative one would no longer lead to it
    // after the change.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto outcome = RunCommand(pxdib.string(), c.args, dir);
        // Expected, not asserted: an assertion would return from the test before the folder is
        // restored and leave later tests running in a removed one.
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        // Checks both directions: a success must create the file and a refusal must not.
        EXPECT_EQ(std::filesystem::exists(dir / c.output), c.status == 0);
    }
    std::filesystem::current_path(before);
    // The same options written with a space and with "=" must lead to identical files.
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "a.bmp"), pxtest::ReadFileBytes(dir / "b.bmp"));
}

// .bmp and .dib are BMP files, .ppm the PPM pixdrop writes, "-" a BMP file on standard output.
TEST(PxDib, WritesWhatTheOutputsNameSays) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", FourColours());
    ASSERT_EQ(RunCommand(PIXDROP_EXE, {dir / "in.bmp"}, dir).status, 0);
    const Bytes ppm = pxtest::ReadFileBytes(dir / "in.ppm");
    ASSERT_EQ(RunCommand(PXDIB_EXE, {"convert", "--format", "8bit", dir / "in.bmp", dir / "ref.bmp"}, dir).status, 0);
    const Bytes bmp = pxtest::ReadFileBytes(dir / "ref.bmp");
    // Byte 28 holds the low byte of the BMP's bit count, 14 bytes into the info header that
    // follows the 14-byte file header. As pxdib made this reference itself, the check confirms
    // that --format took effect before other outputs are compared with it.
    ASSERT_EQ(bmp.at(28), 8);

    struct Case {
        std::vector<std::string> args;
        const char* output;  // "-" for standard output
        // Refers to ppm or bmp above, which must outlive the table.
        const Bytes& bytes;
    };
    // One PPM serves all formats because 8 bits keep the four colours, and resizing to the
    // picture's own 33x8 must change nothing.
    const std::vector<Case> cases = {
        {{"convert", dir / "in.bmp", dir / "a.ppm"}, "a.ppm", ppm},
        {{"convert", "--format", "8bit", dir / "in.bmp", dir / "B.PPM"}, "B.PPM", ppm},
        {{"convert", "--format", "8bit-rle", dir / "in.bmp", dir / "c.Ppm"}, "c.Ppm", ppm},
        {{"resize", "--size", "33x8", dir / "in.bmp", dir / "d.ppm"}, "d.ppm", ppm},
        {{"convert", "--format", "8bit", dir / "in.bmp", dir / "e.dib"}, "e.dib", bmp},
        {{"convert", "--format", "8bit", dir / "in.bmp", dir / "f.DIB"}, "f.DIB", bmp},
        {{"convert", "--format", "8bit", dir / "in.bmp", dir / "g.BMP"}, "g.BMP", bmp},
        {{"convert", "--format", "8bit", dir / "in.bmp", "-"}, "-", bmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto outcome = RunCommand(PXDIB_EXE, c.args, dir);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        if (std::string(c.output) == "-") {
            // Built from the iterators, so that zero bytes in the BMP are compared too. Any
            // message mixed into standard output would make this fail.
            EXPECT_EQ(Bytes(outcome.out.begin(), outcome.out.end()), c.bytes);
        } else {
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(pxtest::ReadFileBytes(dir / c.output), c.bytes);
        }
    }
    // Any other name is refused before anything is written.
    for (const char* name : {"out.png", "out", "out.bmp.gz", "out."}) {
        // The last extension alone decides, so out.bmp.gz is refused despite its .bmp, as is a
        // name ending in a bare dot.
        SCOPED_TRACE(name);
        // The input exists and is valid here, so the output's name is the only reason left for the
        // refusal.
        EXPECT_EQ(RunCommand(PXDIB_EXE, {"convert", dir / "in.bmp", dir / name}, dir).status, 2);
        EXPECT_EQ(RunCommand(PXDIB_EXE, {"resize", "--size", "2x2", dir / "in.bmp", dir / name}, dir).status, 2);
        EXPECT_FALSE(std::filesystem::exists(dir / name));
    }
}

TEST(PxDib, ResizeNamesTheSizeWhenItsPictureCannotBeMade) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", FourColours());
    // Each side is within the range --size accepts, so this passes the command-line check and
    // fails as work, with status 1. At 24 bits the picture would need 50000 * 150000 =
    // 7,500,000,000 bytes.
    const auto outcome = RunCommand(PXDIB_EXE, {"resize", "--size=50000x50000", dir / "in.bmp", dir / "out.bmp"}, dir);
    EXPECT_EQ(outcome.status, 1);
    // The option is named in place of a file, since the input was fine and the requested size is
    // what cannot be met.
    EXPECT_EQ(outcome.err, "pxdib: --size 50000x50000: TPxInternalDIB.CreateDIB: Image is Too Large\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
}

}  // namespace
