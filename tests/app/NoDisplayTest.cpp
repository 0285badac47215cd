/*
 * Runs the built programs with no display to open, first with DISPLAY unset and then with it
 * naming an unused number, and compares exit status and both output streams exactly. Each pairing
 * goes through env(1), so the test's own environment stays unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace {

// A display number no X server on this machine listens on.
std::string UnusedDisplay() {
    // Either the socket or the lock file rules a number out: with /tmp/.X1999-lock present and
    // nothing for 2000, the result is ":2000".
    for (int number = 1999;; ++number) {
        const std::string n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock"))
            return ":" + n;
    }
}

// What needs a display says, in one line, that there is none it can open, and ends with status 2
// (Qt alone would print its plugin diagnostics and abort).
TEST(NoDisplay, EveryProgramThatNeedsOneSaysSoInOneLine) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0xFF0000}})}));
    const std::string unused = UnusedDisplay();

    struct Display {
        std::vector<std::string> environment;  // for env(1)
        std::string said;
    };
    const std::vector<Display> displays = {
        {{}, "cannot open a display: DISPLAY is not set"},
        {{"DISPLAY=" + unused}, "cannot open display " + unused},
    };
    struct Program {
        const char* name;
        std::string path;
        std::vector<std::string> args;
    };
    const std::vector<Program> programs = {
        {"pixdrop", PIXDROP_EXE, {}},
        {"pxdib", PXDIB_EXE, {"copy", dir / "in.bmp"}},
        {"pxdib", PXDIB_EXE, {"paste", dir / "out.bmp"}},
    };
    for (const Display& display : displays) {
        for (const Program& program : programs) {
            SCOPED_TRACE(display.said + ": " + program.path + (program.args.empty() ? "" : " " + program.args[0]));
            // Inherited from a desktop session, these could give the program a working display.
            // env unsets names before it applies assignments, so a DISPLAY=:1999 added below still
            // takes effect.
            std::vector<std::string> args = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
            args.insert(args.end(), display.environment.begin(), display.environment.end());
            // env runs the first operand without an equals sign, so the assignments must precede
            // the path.
            args.push_back(program.path);
            args.insert(args.end(), program.args.begin(), program.args.end());
            const auto outcome = pxtest::RunCommand("env", args, dir);
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.err, std::string(program.name) + ": " + display.said + "\n");
            EXPECT_EQ(outcome.out, "");
            // Only the paste run names this file; it must fail without creating it.
            EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
        }
    }
}

}  // namespace
