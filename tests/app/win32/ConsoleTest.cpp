// The console programs in a console as a user's: what they change in it is put back, and names
// show there as the system spells them. Each run has a console of its own, made by pxconsolehost.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace {

// What one report said, split by field. A field whose line never came stays empty, so when the
// host fails, its message is left in the report alone and the checks below print it.
struct Console {
    std::string codePage;  // before, after
    std::string mode;
    std::string status;
    std::string interrupted;
    std::vector<std::string> screen;
    std::string report;
};

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The host's own standard output is the report, because the program's output goes to the console.
// The program runs in the test's folder, so the tests can name files by relative paths.
Console RunInConsole(const pxtest::TempDir& dir, const std::string& how, const std::string& program,
                     const std::vector<std::string>& args) {
    std::vector<std::string> hostArgs = {how, Backslashed(dir.Path()), program};
    hostArgs.insert(hostArgs.end(), args.begin(), args.end());
    Console console;
    console.report = pxtest::RunCommand(PXCONSOLEHOST_EXE, hostArgs, dir).out;
    std::istringstream lines(console.report);
    const std::pair<std::string, std::string*> fields[] = {
        {"code page ", &console.codePage},
        {"mode ", &console.mode},
        {"status ", &console.status},
        {"interrupted ", &console.interrupted},
    };
    std::string line;
    bool screen = false;
    while (std::getline(lines, line)) {
        // Tested first: after the "screen" line everything is the program's own text, and a row
        // there that began with "status " must not overwrite the field.
        if (screen) {
            console.screen.push_back(line);
        } else if (line == "screen") {
            screen = true;
        } else {
            // The key must stand at the very start of the line; "mode 3 3" then leaves "3 3".
            for (const auto& [key, field] : fields)
                if (line.rfind(key, 0) == 0) *field = line.substr(key.size());
        }
    }
    return console;
}

// "A B" as "A A": what it was before is what it is after.
std::string Unchanged(const std::string& pair) {
    // "850 65001" becomes "850 850". Without a blank the whole text is doubled, so an empty field
    // gives a single blank and a missing line cannot pass as unchanged.
    return pair.substr(0, pair.find(' ')) + " " + pair.substr(0, pair.find(' '));
}

TEST(Console, LeftAsItWasFound) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0x123456}})}));
    pxtest::WriteFileBytes(dir / "bad.bmp", {'B', 'M'});
    const struct {
        const char* name;
        const char* how;
        const char* program;
        std::vector<std::string> args;
        // Null where Ctrl+C ends the program: the exit code is then left open, and only its ending
        // within the host's time limit counts.
        const char* status;
    } cases[] = {
        {"a conversion", "run", PIXDROP_EXE, {"a.bmp"}, "0"},
        {"the help", "run", PIXDROP_EXE, {"--help"}, "0"},
        {"a usage error", "run", PIXDROP_EXE, {"--frobnicate"}, "2"},
        {"a file that cannot be read", "run", PIXDROP_EXE, {"bad.bmp"}, "1"},
        {"pxdib with its progress line", "run", PXDIB_EXE, {"convert", "--format", "1bit", "a.bmp", "b.bmp"}, "0"},
        {"Ctrl+C while it reads standard input", "interrupt", PIXDROP_EXE, {"-"}, nullptr},
    };
    for (const auto& c : cases) {
        const Console console = RunInConsole(dir, c.how, c.program, c.args);
        // The host sets 850 before it starts the program. This pins the first number, so that two
        // equal values of some other code page do not pass.
        EXPECT_EQ(console.codePage.substr(0, 4), "850 ") << c.name << "\n" << console.report;
        EXPECT_EQ(console.codePage, Unchanged(console.codePage)) << c.name << "\n" << console.report;
        EXPECT_EQ(console.mode, Unchanged(console.mode)) << c.name << "\n" << console.report;
        if (c.status != nullptr) {
            EXPECT_EQ(console.status, c.status) << c.name << "\n" << console.report;
        } else {
            EXPECT_EQ(console.interrupted, "yes") << c.name << "\n" << console.report;
        }
    }
}

// A surrogate without its partner is a name's as the system has it; the console's UTF-8 would
// show it as U+FFFD.
TEST(Console, ShowsNamesAsTheSystemSpellsThem) {
    pxtest::TempDir dir;
    // ED A0 80 is U+D800 and ED B0 80 is U+DC00, each in three-byte form. No such files exist: the
    // names are refused by their extension. Comparing whole screens also rules out further lines.
    const Console pixdrop =
        RunInConsole(dir, "run", PIXDROP_EXE, {"a\xED\xA0\x80.txt", "\xE6\x97\xA5\xED\xB0\x80.txt"});
    EXPECT_EQ(pixdrop.screen, (std::vector<std::string>{"pixdrop: a\\uD800.txt: skipped, not a .bmp file",
                                                        "pixdrop: \\u65E5\\uDC00.txt: skipped, not a .bmp file"}))
        << pixdrop.report;
    const Console pxdib = RunInConsole(dir, "run", PXDIB_EXE, {"info", "a\xED\xA0\x80.bmp", "b.bmp"});
    // An assertion, since the next lines index the first two rows.
    ASSERT_GE(pxdib.screen.size(), 2u) << pxdib.report;
    EXPECT_EQ(pxdib.screen[0], "==> a\\uD800.bmp <==") << pxdib.report;
    EXPECT_EQ(pxdib.screen[1].rfind("pxdib: a\\uD800.bmp: ", 0), 0u) << pxdib.report;
}

}  // namespace
