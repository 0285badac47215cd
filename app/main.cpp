// pixdrop FILE... converts the BMP files among FILE to PPM files beside them, as one drop.
// pixdrop alone opens the window, a program of its own so that this one never loads Qt.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/DropConversion.h"
#include "app/Messages.h"

namespace {

constexpr const char* kVersion = "pixdrop " PIXDROP_VERSION;

// The stream is the caller's choice: standard output when help was asked for, standard error
// behind a usage error.
void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: pixdrop [FILE...]\n"
        "Converts every FILE whose name ends in .bmp to a raw PPM file (P6) of the same name\n"
        "ending in .ppm, beside it; other files are skipped. A file that cannot be read ends\n"
        "the run; the files converted before it stay. Without FILE, opens a window onto which\n"
        "BMP files can be dropped.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n",
        out);
}

// Rethrowing gives access to the exception behind the pointer. The pointer must not be null, which
// main ensures by testing outcome.Error first.
std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// The window program lies beside this one in a build tree; installed, it stays off PATH in libexec.
[[noreturn]] void StartWindow(char** argv) {
    std::string self(4096, '\0');
    // readlink writes no terminator and returns the length, so the string is cut to that below.
    // When it fails, window keeps its bare name.
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string window = "pixdrop-window";
    if (length > 0) {
        self.resize(static_cast<std::size_t>(length));
        // The slash is kept: /a/bin/pixdrop gives /a/bin/, to which both candidate names are
        // appended directly.
        const std::string folder = self.substr(0, self.find_last_of('/') + 1);
        window = folder + "pixdrop-window";
        const std::string installed = folder + "../libexec/pixdrop/pixdrop-window";
        // The installed program is taken only if the neighbour cannot be run and the installed one
        // can. With neither, the neighbour's path stays and is the one named in the error.
        if (::access(window.c_str(), X_OK) != 0 && ::access(installed.c_str(), X_OK) == 0) window = installed;
    }
    ::execv(window.c_str(), argv);
    // Reached only when execv fails, as success replaces this process.
    pixdrop::Report("pixdrop", "cannot start the window", window + ": " + std::strerror(errno));
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first "--" is swallowed; a second one is taken as a path.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--help") {
            PrintUsage(stdout);
            return pixdrop::FinishOutput("pixdrop", 0);
        } else if (!optionsEnded && arg == "--version") {
            std::puts(kVersion);
            // Even help and version go through FinishOutput, so that a full disk or closed pipe
            // shows in the status.
            return pixdrop::FinishOutput("pixdrop", 0);
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // The size test above lets a lone "-" through as a path.
            std::fprintf(stderr, "pixdrop: unknown option %s\n", pixdrop::Printable(arg).c_str());
            PrintUsage(stderr);
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    // The window opens only with no arguments at all: "pixdrop --" has argc 2 and no paths, and
    // gets the usage text instead.
    if (argc == 1) StartWindow(argv);
    if (paths.empty()) {
        PrintUsage(stderr);
        return 2;
    }

    // With the default options the first input that cannot be converted ends the list, so there is
    // at most one Error to report.
    const pixdrop::DropOutcome outcome = pixdrop::ConvertDrop(paths);
    for (const pixdrop::OutputFailure& failure : outcome.FailedOutputs)
        pixdrop::Report("pixdrop", failure.OutputPath, failure.Reason);
    if (outcome.Error) pixdrop::Report("pixdrop", outcome.FailedPath, MessageOf(outcome.Error));
    // Status 1 stands for failed conversions, 2 for wrong usage or a window that did not start.
    return outcome.Error || !outcome.FailedOutputs.empty() ? 1 : 0;
}
