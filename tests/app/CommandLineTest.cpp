/*
 * Runs the pixdrop and pxdib programs on files made in a temporary folder and checks the exit
 * status, the output streams and the files that result. Error text is mostly compared whole, so a
 * changed word or an extra line fails here. The tests fix three statuses: 0 for success, skipped
 * names included, 1 when a file or the output folder fails, and 2 for a wrong command line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace {

using Outcome = pxtest::CommandOutcome;

Outcome Pixdrop(const pxtest::TempDir& dir, const std::vector<std::string>& args) {
    return pxtest::RunCommand(PIXDROP_EXE, args, dir);
}

// Skipping is not failing: the misspelt file and the folder are named on standard error in the
// order given, and the status stays 0.
TEST(CommandLine, ConvertsAndNamesWhatItSkips) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0x123456}})}));
    pxtest::WriteFileBytes(dir / "photo.bpm", {});
    std::filesystem::create_directory(dir / "pictures");
    const std::vector<std::string> files = {dir / "photo.bpm", dir / "a.bmp", dir / "pictures"};
    const Outcome run = Pixdrop(dir, files);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "pixdrop: " + files[0] + ": skipped, not a .bmp file\npixdrop: " + files[2] + ": skipped, a folder\n");
    // A one-pixel binary PPM: 11 bytes of header, "P6", "1 1" and "255" with their line ends, and
    // 3 of colour.
    EXPECT_EQ(std::filesystem::file_size(dir / "a.ppm"), 14u);

    for (const char* quiet : {"-q", "--quiet"}) {
        std::vector<std::string> args = files;
        // Placed after the first file, to show that options may follow file names and that the
        // message about a file before the option is silenced too.
        args.insert(args.begin() + 1, quiet);
        const Outcome silent = Pixdrop(dir, args);
        EXPECT_EQ(silent.status, 0);
        EXPECT_EQ(silent.err, "") << quiet;
    }
}

// The 108-byte header makes loading fail, and the hint follows as a second line that names the
// file again.
TEST(CommandLine, TheErrorThatEndsTheListNamesItsFile) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "bad.bmp", pxtest::BuildBmp({.headerSize = 108}));
    const Outcome run = Pixdrop(dir, {dir / "bad.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "pixdrop: " + (dir / "bad.bmp") +
                  ": TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size\npixdrop: " + (dir / "bad.bmp") +
                  " has a 108-byte header: 'pxdib convert FILE NEW.bmp' rewrites it as a BMP file that pixdrop "
                  "reads\n");
}

// The hint is for the later headers other programs write by default, over pixels pxdib reads.
TEST(CommandLine, HintOnlyWhereConvertingWouldHelp) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool hinted;
    };
    // Of these header sizes only 108 and 124 bring the hint. Compression 4 marks JPEG data, which
    // converting would not help; the last case claims 4 by 4 pixels but holds two bytes, so it
    // fails for its length and not its header.
    const std::vector<Case> cases = {
        {"v4", pxtest::BuildBmp({.headerSize = 108}), true},
        {"v5", pxtest::BuildBmp({.headerSize = 124}), true},
        {"v5 with a JPEG inside", pxtest::BuildBmp({.headerSize = 124, .compression = 4}), false},
        {"64-byte header", pxtest::BuildBmp({.headerSize = 64}), false},
        {"40-byte header, too short", pxtest::BuildBmp({.width = 4, .height = 4, .pixels = {1, 2}}), false},
    };
    for (const Case& c : cases) {
        pxtest::TempDir dir;
        pxtest::WriteFileBytes(dir / "x.bmp", c.bytes);
        const Outcome run = Pixdrop(dir, {dir / "x.bmp"});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err.find("pxdib convert") != std::string::npos, c.hinted) << c.name << ": " << run.err;
    }
}

// A name cannot drive the terminal that shows the message: control bytes come out escaped. Windows
// holds no name with bytes below 32, so there the C1 name alone is converted.
TEST(CommandLine, ControlBytesInNamesAreEscaped) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // Each control byte is shown as a backslash and three octal digits, so byte 7 becomes the four
    // characters \007. The pair \302\233 is UTF-8 for U+009B, which a terminal can take for ESC [.
    const std::vector<Case> cases = {
        {"\033]0;owned\007\302\233.bmp", "\\033]0;owned\\007\\302\\233.bmp"},
        {"\302\233]0;owned\302\234.bmp", "\\302\\233]0;owned\\302\\234.bmp"},
    };
    int converted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        pxtest::TempDir dir;
        // Tries whether the file system takes the name, and leaves the case out if not. The stream
        // is a temporary, closed before the BMP is written under the same name.
        if (!std::ofstream(pxtest::Utf8Path(dir / c.name), std::ios::binary)) continue;
        ++converted;
        pxtest::WriteFileBytes(dir / c.name, pxtest::BuildBmp({.headerSize = 108}));
        const Outcome pixdrop = Pixdrop(dir, {dir / c.name});
        // The first line alone is compared, as the 108-byte header adds the hint below it. The two
        // searches that follow cover the hint as well, since it repeats the name.
        EXPECT_EQ(pixdrop.err.substr(0, pixdrop.err.find('\n') + 1),
                  "pixdrop: " + (dir / c.shown) + ": TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size\n");
        EXPECT_EQ(pixdrop.err.find('\033'), std::string::npos);
        EXPECT_EQ(pixdrop.err.find("\302\233"), std::string::npos);
    }
    // Without this the test would pass with both names refused and nothing checked.
    EXPECT_GE(converted, 1);

    // A name that is nowhere: the system may refuse it for its bytes, and says so in its words.
    pxtest::TempDir dir;
    const Outcome c1 = pxtest::RunCommand(PXDIB_EXE, {"info", dir / "\302\233[2J.bmp"}, dir);
    const std::string shownC1 = dir / "\\302\\233[2J.bmp";
    EXPECT_EQ(c1.err, "pxdib: " + shownC1 + ": Cannot open file \"" + shownC1 + "\". No such file or directory\n");
    const Outcome escape = pxtest::RunCommand(PXDIB_EXE, {"info", dir / "\033[2J.bmp"}, dir);
    const std::string shown = dir / "\\033[2J.bmp";
    // A search with rfind from position 0 tests for a prefix, which leaves the system's own reason
    // after it open.
    EXPECT_EQ(escape.err.rfind("pxdib: " + shown + ": Cannot open file \"" + shown + "\". ", 0), 0u) << escape.err;
    EXPECT_EQ(escape.err.find('\033'), std::string::npos);
}

// A folder that bears the output's name makes the write fail. That costs only this file: b.bmp is
// still converted without --keep-going, while an input that cannot be read ends the list.
TEST(CommandLine, FailedOutputsAreReportedAndTheRestConverted) {
    pxtest::TempDir dir;
    const auto bmp = pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0}})});
    pxtest::WriteFileBytes(dir / "a.bmp", bmp);
    pxtest::WriteFileBytes(dir / "b.bmp", bmp);
    std::filesystem::create_directory(dir / "a.ppm");
    const Outcome run = Pixdrop(dir, {dir / "a.bmp", dir / "b.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pixdrop: " + (dir / "a.ppm") + ": Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "b.ppm"));
}

TEST(CommandLine, KeepGoingConvertsEveryFileAndReportsEachFailure) {
    pxtest::TempDir dir;
    // Two bytes hold the signature and end there, so reading the header runs out of data.
    pxtest::WriteFileBytes(dir / "bad1.bmp", {'B', 'M'});
    pxtest::WriteFileBytes(dir / "a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0}})}));
    pxtest::WriteFileBytes(dir / "bad2.bmp", {'B', 'M'});
    const std::vector<std::string> files = {dir / "bad1.bmp", dir / "a.bmp", dir / "bad2.bmp"};

    const Outcome stopped = Pixdrop(dir, files);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "pixdrop: " + files[0] + ": Stream read error\n");
    // Shows that the run stopped at bad1.bmp. It has to come before the loop, whose runs write
    // a.ppm.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.ppm"));

    for (const char* option : {"-k", "--keep-going"}) {
        std::vector<std::string> args = files;
        args.push_back(option);
        const Outcome run = Pixdrop(dir, args);
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.err,
                  "pixdrop: " + files[0] + ": Stream read error\npixdrop: " + files[2] + ": Stream read error\n");
        EXPECT_TRUE(std::filesystem::exists(dir / "a.ppm")) << option;
        std::filesystem::remove(dir / "a.ppm");
    }
}

TEST(CommandLine, OutputFolder) {
    pxtest::TempDir dir;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
    pxtest::WriteFileBytes(dir / "in/a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0x010203}})}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", dir / "out", dir / "in/a.bmp"},
          std::vector<std::string>{dir / "in/a.bmp", "--output-dir=" + (dir / "out/")},
          std::vector<std::string>{"--output-dir", dir / "out", dir / "in/a.bmp"}}) {
        const Outcome run = Pixdrop(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(std::filesystem::file_size(dir / "out/a.ppm"), 14u);
        EXPECT_FALSE(std::filesystem::exists(dir / "in/a.ppm"));
        std::filesystem::remove(dir / "out/a.ppm");
    }
    // Two inputs of one name in different folders meet in the output folder: the first one stays.
    std::filesystem::create_directories(dir / "in2");
    pxtest::WriteFileBytes(dir / "in2/a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0xFFFFFF}})}));
    // Both inputs would become a.ppm in the output folder. The message names that output and the
    // input that has it already.
    const Outcome twice = Pixdrop(dir, {"-o", dir / "out", dir / "in/a.bmp", dir / "in2/a.bmp"});
    EXPECT_EQ(twice.status, 1);
    // The output folder and the name meet with the system's separator.
    const std::string joined = dir / "out" + static_cast<char>(std::filesystem::path::preferred_separator) + "a.ppm";
    EXPECT_EQ(twice.err, "pixdrop: " + joined + ": Already written from " + (dir / "in/a.bmp") + "; not overwritten\n");

    const Outcome missing = Pixdrop(dir, {"-o", dir / "nowhere", dir / "in/a.bmp"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "pixdrop: " + (dir / "nowhere") + ": No such file or directory\n");
    const Outcome notFolder = Pixdrop(dir, {"-o", dir / "in/a.bmp", dir / "in/a.bmp"});
    EXPECT_EQ(notFolder.status, 1);
    EXPECT_EQ(notFolder.err, "pixdrop: " + (dir / "in/a.bmp") + ": Not a directory\n");
}

TEST(CommandLine, StandardInputToStandardOutput) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp",
                           pxtest::BuildBmp({.width = 2, .pixels = pxtest::Rows(24, {{0x010203, 0xFF}})}));
    // Asserted, since the comparison below needs the a.ppm this run leaves.
    ASSERT_EQ(Pixdrop(dir, {dir / "a.bmp"}).status, 0);
    const Outcome piped = pxtest::RunCommand(PIXDROP_EXE, {"-"}, dir, dir / "a.bmp");
    EXPECT_EQ(piped.status, 0) << piped.err;
    const pxtest::Bytes ppm = pxtest::ReadFileBytes(dir / "a.ppm");
    EXPECT_EQ(piped.out, std::string(ppm.begin(), ppm.end()));

    pxtest::WriteFileBytes(dir / "bad.bmp", {'B', 'M', 1});
    const Outcome bad = pxtest::RunCommand(PIXDROP_EXE, {"-"}, dir, dir / "bad.bmp");
    EXPECT_EQ(bad.status, 1);
    // Nothing may reach standard output on failure, or the next program in a pipe would read a
    // broken picture.
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "pixdrop: standard input: Stream read error\n");
}

// A usage error is one line and where help is; the help and version go to standard output.
TEST(CommandLine, HelpVersionAndUsageErrors) {
    pxtest::TempDir dir;
    for (const char* option : {"--help", "-h"}) {
        const Outcome help = Pixdrop(dir, {option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: " PIXDROP_COMMAND " [OPTION]... FILE...\n", 0), 0u) << option;
    }
    const Outcome version = Pixdrop(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pixdrop " PIXDROP_VERSION "\n");

    const std::string tryHelp = "Try '" PIXDROP_COMMAND " --help' for more information.\n";
    // In "-kz" the k is a valid option, so z alone is named; "--frobnicate=1" is reported without
    // its value; and "--" ends the options with no file after it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
        {{"--"}, "no file given"},
        {{"--frobnicate", "a.bmp"}, "unknown option --frobnicate"},
        {{"--frobnicate=1"}, "unknown option --frobnicate"},
        {{"-kz", "a.bmp"}, "unknown option -z"},
        {{"a.bmp", "-o"}, "option -o needs a value"},
        {{"a.bmp", "--output-dir"}, "option --output-dir needs a value"},
        {{"-", "a.bmp"}, "- (standard input) cannot be converted with other files"},
        {{"-o", "out", "-"}, "--output-dir applies to files, not to standard input"},
        {{"--window", "-k", "a.bmp"}, "--window takes only files: the window converts them as a drop"},
    };
    // The folder is empty, so a.bmp does not exist: status 2 instead of 1 shows that the command
    // line is checked before a file is opened.
    for (const auto& [args, message] : errors) {
        const Outcome run = Pixdrop(dir, args);
        EXPECT_EQ(run.status, 2) << message;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "pixdrop: " + message + "\n" + tryHelp);
    }
}

}  // namespace
