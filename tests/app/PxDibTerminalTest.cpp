// What pxdib shows while it works, on a pseudo-terminal of a chosen width: a bar where the library
// counts, a working line where it does not, and nothing shown complete that did not succeed.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/TempDir.h"

namespace {

using pxtest::Bytes;

struct TerminalRun {
    int status;
    std::string screen;  // everything written to the terminal, standard output and error alike
};

// Runs pxdib with its standard streams on a new terminal columns wide.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, int columns) {
    std::vector<std::string> words = {PXDIB_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (child < 0) return {-1, "forkpty failed"};
    if (child == 0) {
        ::execv(PXDIB_EXE, argv.data());
        ::_exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The terminal reports an error (EIO) once the program's side is closed.
        if (got <= 0) break;
        screen.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(terminal);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, screen};
}

// The lines as the terminal last shows them: a \r starts the line over (the terminal ends lines with
// \r\n), and ESC [ K is the end of what was drawn.
std::vector<std::string> Settled(const std::string& screen) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen.compare(i, 3, "\033[K") == 0) {
            i += 2;
        } else if (screen.compare(i, 2, "\r\n") == 0) {
            lines.emplace_back();
            ++i;
        } else if (screen[i] == '\r') {
            lines.back().clear();
        } else if (screen[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += screen[i];
        }
    }
    return lines;
}

Bytes Gradient(int width, int height) {
    std::vector<std::vector<std::uint32_t>> rows;
    for (int y = 0; y < height; ++y) {
        std::vector<std::uint32_t> row;
        for (int x = 0; x < width; ++x)
            row.push_back(static_cast<std::uint32_t>((x * 255 / width) << 16 | (y * 255 / height) << 8 | (x ^ y)));
        rows.push_back(row);
    }
    return pxtest::BuildBmp({.width = width, .height = height, .pixels = pxtest::Rows(24, rows)});
}

TEST(PxDibTerminal, BarFollowsTheTerminalsWidth) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", Gradient(40, 30));
    for (const int columns : {50, 100}) {
        SCOPED_TRACE(columns);
        const auto run = RunOnTerminal({"convert", "--format", "8bit", dir / "in.bmp", dir / "out.bmp"}, columns);
        EXPECT_EQ(run.status, 0) << run.screen;
        // Said at once, then counted, and complete only at the end.
        EXPECT_EQ(run.screen.rfind("\rReducing to 256 colours... |", 0), 0u) << run.screen;
        EXPECT_EQ(run.screen.find("100%"), run.screen.rfind("100%"));
        const std::vector<std::string> lines = Settled(run.screen);
        ASSERT_EQ(lines.size(), 2u) << run.screen;
        EXPECT_EQ(lines[0].rfind("Reducing to 256 colours [####", 0), 0u) << lines[0];
        EXPECT_EQ(lines[0].size(), static_cast<std::size_t>(columns - 1));
        EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "#] 100%");
        EXPECT_EQ(lines[1], "");
    }
}

TEST(PxDibTerminal, NothingIsShownCompleteBeforeAFailure) {
    pxtest::TempDir dir;
    // One pixel: reduced, then too small for run-length codes.
    pxtest::WriteFileBytes(dir / "one.bmp", pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0x102030}})}));
    const auto run = RunOnTerminal({"convert", "--format", "8bit-rle", dir / "one.bmp", dir / "out.bmp"}, 80);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.screen.find("Reducing to 256 colours and compressing (RLE8) ["), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("100%"), std::string::npos) << run.screen;
    // The bar's line is cleared, and the error has its own.
    EXPECT_EQ(Settled(run.screen),
              (std::vector<std::string>{"pxdib: " + (dir / "one.bmp") + ": Convert8BitRGBTo8BitRLE: Compression Failed",
                                        ""}));
}

TEST(PxDibTerminal, WorkWithoutStepsShowsThatItGoesOn) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "in.bmp", Gradient(8, 6));
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{"resize", "--size=64x48", dir / "in.bmp", dir / "big.bmp"}, "\rResizing to 64x48... |"},
        {{"resize", "--size", "64x48", "--halftone", dir / "in.bmp", dir / "ht.bmp"},
         "\rResizing to 64x48 and halftoning onto 215 colours... |"},
        {{"convert", "--format=halftone-bw", dir / "in.bmp", dir / "bw.bmp"}, "\rHalftoning in black and white... |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + 1);
        const auto run = RunOnTerminal(c.args, 80);
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_EQ(run.screen.rfind(c.line, 0), 0u) << run.screen;
        // Cleared at the end: the run is as quiet as anywhere else.
        EXPECT_EQ(Settled(run.screen), std::vector<std::string>{""}) << run.screen;
    }
}

}  // namespace
