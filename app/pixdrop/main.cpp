// pixdrop FILE... converts the BMP files among FILE to PPM files beside them, as one drop.
// pixdrop alone opens the window, a program of its own so that this one never loads Qt.

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/drop/DropConversion.h"
#include "app/drop/Messages.h"
#include "pixdrop/format/BmpHeaders.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/RgbRows.h"
#include "pixdrop/platform/FileNames.h"
#include "pixdrop/platform/Process.h"
#include "pixdrop/platform/Streams.h"

namespace {

constexpr const char* kProgram = "pixdrop";
constexpr const char* kVersion = "pixdrop " PIXDROP_VERSION;

// Printed to standard output only, for --help; errors get the shorter UsageError instead.
void PrintUsage() {
    std::fputs("Usage: " PIXDROP_COMMAND
               " [OPTION]... FILE...\n"
               "       " PIXDROP_COMMAND
               " [--window [FILE...]]\n"
               "Converts every FILE whose name ends in .bmp to a raw PPM file (P6) of the same name\n"
               "ending in .ppm, beside it; other files are skipped. A file that cannot be read ends\n"
               "the run; the files converted before it stay. FILE - reads a BMP file from standard\n"
               "input and writes the PPM file to standard output. Without FILE, or with --window,\n"
               "opens a window onto which BMP files can be dropped; FILEs given with --window are\n"
               "converted there as one drop.\n"
               "\n"
               "  -k, --keep-going       convert every file: a file that cannot be read is reported\n"
               "                         and the run goes on; the status is 1 at the end\n"
               "  -o, --output-dir=DIR   write the PPM files into DIR instead of beside their BMP files\n"
               "  -q, --quiet            say nothing of files skipped for their names\n"
               "      --window           open the window (with FILEs, converted there as one drop)\n"
               "  -h, --help             show this help and exit\n"
               "      --version          show the version and exit\n",
               stdout);
}

// A usage error: one line, then where help is, status 2.
int UsageError(const std::string& message) {
    // Printable is applied to the message alone, because the line breaks around it must stay real
    // ones. The caller has to return the 2 itself: nothing exits here.
    px::PrintText(stderr, std::string(kProgram) + ": " + pixdrop::Printable(message) +
                              "\nTry '" PIXDROP_COMMAND " --help' for more information.\n");
    return 2;
}

// The window program lies beside this one in a build tree; installed on Linux, it stays off PATH in
// libexec.
[[noreturn]] void StartWindow(const std::string& self, const std::vector<std::string>& files) {
    // The bare name is the fallback for when the running program's own path cannot be found.
    std::string window = PIXDROP_WINDOW_PROGRAM;
    if (const std::string exe = px::ProgramFile(); !exe.empty()) {
        const std::string folder = px::ExtractFilePath(exe);
        window = folder + PIXDROP_WINDOW_PROGRAM;
        const std::string installed = folder + "../libexec/pixdrop/" PIXDROP_WINDOW_PROGRAM;
        // The neighbour wins whenever it is a program. If neither is, its path stays in window and
        // appears in the error below.
        if (!px::IsProgramFile(window) && px::IsProgramFile(installed)) window = installed;
    }
    // The files follow "--", so that neither Qt nor the window takes one for an option.
    std::vector<std::string> arguments = {self};
    // Without files the window gets no argument beyond the program name, not even "--".
    if (!files.empty()) {
        arguments.push_back("--");
        arguments.insert(arguments.end(), files.begin(), files.end());
    }
    // A return from this call means the process was not replaced, and the string says why.
    const std::string reason = px::ReplaceProcess(window, arguments);
    pixdrop::Report(kProgram, "cannot start the window", window + ": " + reason);
    std::exit(2);
}

// A later header that other programs write by default, over pixels a 40-byte header can describe:
// pxdib reads those.
std::optional<std::uint32_t> LaterHeaderSize(const std::string& path) {
    // Called once the failure has been reported, so an exception here costs only the hint: it is
    // swallowed and the result is empty.
    try {
        px::TFileStream file(path, px::TFileStream::fmOpenRead);
        std::vector<std::uint8_t> head(px::kHeadBytes);
        // The file may be shorter than kHeadBytes. Cutting the buffer to what was read keeps the
        // zero filling from being taken for header bytes.
        head.resize(file.Read(head.data(), head.size()));
        const px::StoredLayout layout = px::ReadLayout(head, -1);
        if (px::RewriteLaterHeader(layout)) return layout.headerSize;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Serves as ConvertDrop's OnFailure, so path may also be an output. The file is opened again only
// when the reason ends in the header size message; ends_with allows for text in front of it. A
// headerSize of 124, for instance, would be shown as "has a 124-byte header".
void ReportFailure(const std::string& path, const std::string& reason) {
    pixdrop::Report(kProgram, path, reason);
    if (!reason.ends_with("Invalid Bitmap Header Size")) return;
    if (const auto size = LaterHeaderSize(path)) {
        px::PrintText(stderr, std::string(kProgram) + ": " + pixdrop::Printable(path) + " has a " +
                                  std::to_string(*size) +
                                  "-byte header: 'pxdib convert FILE NEW.bmp' rewrites it as a BMP file that "
                                  "pixdrop reads\n");
    }
}

void ReportSkipped(const std::string& path) {
    pixdrop::Report(kProgram, path, px::IsFolder(path) ? "skipped, a folder" : "skipped, not a .bmp file");
}

// "-": a BMP file on standard input becomes a PPM file on standard output.
int ConvertStandardStreams() {
    // Tested before any read, since a terminal would leave the program waiting for typed input.
    if (px::IsTerminal(px::kStandardInput)) {
        return UsageError("standard input is a terminal; pipe a BMP file in, as in '" PIXDROP_COMMAND
                          " - < in.bmp > out.ppm'");
    }
    try {
        px::TPxDIB image;
        image.LoadFromStream(*px::StandardInput());
        const px::TPxRgbRows rows(image);
        // The result of fwrite is not looked at here: a failed write sets the error flag of
        // stdout, and FinishOutput in main turns the 0 returned below into 1.
        pixdrop::WritePpm(rows, [](const std::uint8_t* data, std::size_t size) { std::fwrite(data, 1, size, stdout); });
    } catch (const std::exception& e) {
        pixdrop::Report(kProgram, "standard input", e.what());
        return 1;
    }
    return 0;
}

int Run(int argc, char** argv) {
    // Numbers from 1000 up lie beyond every character code, so options with only a long name
    // cannot collide with the short letters.
    enum { kWindow = 1000, kVersionOption };
    static const option kOptions[] = {
        {"keep-going", no_argument, nullptr, 'k'},
        {"output-dir", required_argument, nullptr, 'o'},
        {"quiet", no_argument, nullptr, 'q'},
        {"window", no_argument, nullptr, kWindow},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    pixdrop::DropOptions options;
    bool quiet = false;
    bool window = false;
    // Silences getopt's own messages in favour of UsageError. The ":" that opens the short option
    // string makes a missing value come back as ':' instead of '?', which keeps the two errors
    // apart.
    opterr = 0;
    for (;;) {
        const int c = ::getopt_long(argc, argv, ":ko:qh", kOptions, nullptr);
        if (c == -1) break;
        // The element just read, for the messages: "--name" without its value, or "-x".
        std::string given = argv[optind - 1];
        // A long option loses its value: "--colour=red" is named "--colour", and without "=" the
        // whole text stays. For short options optopt holds the letter at fault, so the cluster
        // "-kx" is reported as "-x".
        if (given.rfind("--", 0) == 0)
            given = given.substr(0, given.find('='));
        else
            given = std::string("-") + static_cast<char>(optopt);
        switch (c) {
            case 'k':
                options.KeepGoing = true;
                break;
            case 'o':
                options.OutputFolder = optarg;
                break;
            case 'q':
                quiet = true;
                break;
            case kWindow:
                window = true;
                break;
            case 'h':
                PrintUsage();
                return 0;
            case kVersionOption:
                std::puts(kVersion);
                return 0;
            case ':':
                return UsageError("option " + given + " needs a value");
            default:
                return UsageError("unknown option " + given);
        }
    }
    // By default getopt_long moves the operands behind the options, so "a.bmp -k b.bmp" leaves
    // a.bmp and b.bmp here, in that order.
    const std::vector<std::string> files(argv + optind, argv + argc);

    if (window) {
        // The window is handed nothing but files, so these options are refused rather than
        // silently dropped. An empty folder name counts as none given.
        if (options.KeepGoing || quiet || !options.OutputFolder.empty())
            return UsageError("--window takes only files: the window converts them as a drop");
        StartWindow(argv[0], files);
    }
    // Tests argc, not files: "-q" alone is a usage error and opens no window.
    if (argc == 1) StartWindow(argv[0], files);
    if (files.empty()) return UsageError("no file given");

    // Looks at the operands after parsing, so "-" means standard input even behind "--"; a file of
    // that name can be given as "./-".
    if (std::find(files.begin(), files.end(), "-") != files.end()) {
        if (files.size() != 1) return UsageError("- (standard input) cannot be converted with other files");
        if (!options.OutputFolder.empty()) return UsageError("--output-dir applies to files, not to standard input");
        return ConvertStandardStreams();
    }
    if (!options.OutputFolder.empty()) {
        // Checked once before any conversion, so that an unusable folder gives one message instead
        // of one for each file.
        if (const std::string problem = px::FolderProblem(options.OutputFolder); !problem.empty()) {
            pixdrop::Report(kProgram, options.OutputFolder, problem);
            return 1;
        }
    }

    // Failures are reported from inside ConvertDrop as they happen, so the outcome is needed only
    // for the status. Reporting its lists again would say everything twice.
    options.OnFailure = ReportFailure;
    // When quiet, the callback is left empty.
    if (!quiet) options.OnSkipped = ReportSkipped;
    const pixdrop::DropOutcome outcome = pixdrop::ConvertDrop(files, options);
    return outcome.Error || !outcome.FailedOutputs.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Kept in a variable so that the argument strings outlive Run, which reads them through plain
    // pointers.
    px::TProgramArguments arguments = px::ProgramArguments(argc, argv);
    // Run is finished before the flush, so help, version and picture bytes are all covered by the
    // check.
    return pixdrop::FinishOutput(kProgram, Run(arguments.Count(), arguments.Values()));
}
