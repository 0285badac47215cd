// pxdib: the image library from the command line.
//   pxdib info [--index N] FILE...
//   pxdib convert [--format F] [--method low|high] [--mono-color RRGGBB] [--index N] IN OUT
//   pxdib resize --size WxH [--halftone|--halftone-bw] [--index N] IN OUT
//   pxdib copy [--foreground] [--index N] IN / pxdib paste OUT

#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/drop/Messages.h"
#include "app/pxdib/PxDibClipboard.h"
#include "app/pxdib/PxDibFiles.h"
#include "app/pxdib/PxDibFormats.h"
#include "app/pxdib/PxDibInfo.h"
#include "app/pxdib/PxDibOptions.h"
#include "app/pxdib/PxDibProgress.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Process.h"

namespace pixdrop {

namespace {

// Joined by the compiler, so PIXDROP_VERSION has to be defined as a string literal.
constexpr const char* kVersion = "pxdib " PIXDROP_VERSION;

// The formats are spelled out here, in kConvertHelp and in Convert's error message, apart from
// kPixelFormatNames; a new format has to be added in each place.
constexpr const char* kProgramHelp =
    "Usage: pxdib COMMAND [OPTION]... FILE...\n"
    "Shows how BMP files are stored, changes their pixel format and size, and exchanges pictures with\n"
    "the desktop's clipboard.\n"
    "\n"
    "  info FILE...                    how each file is stored and what it loads as\n"
    "  convert [OPTION]... IN OUT      change the pixel format: --format FORMAT (1bit, 4bit, 4bit-rle,\n"
    "                                  8bit, 8bit-rle, 24bit, halftone, halftone-bw), --method low|high,\n"
    "                                  --mono-color RRGGBB\n"
    "  resize --size WxH [OPTION]... IN OUT\n"
    "                                  draw the picture at another size (--halftone, --halftone-bw)\n"
    "  copy [--foreground] IN          put the picture on the desktop's clipboard\n"
    "  paste OUT                       write the picture on the desktop's clipboard\n"
    "\n"
    "BMP files are read with 12-, 40-, 52-, 56-, 108- and 124-byte headers, and so are the variants the\n"
    "library refuses: OS/2 1.x and 2.x headers (16 to 64 bytes), OS/2 bitmap arrays (--index N picks\n"
    "a picture, from 0), 2 bits a pixel, RLE24, Huffman 1D, alpha bit fields, 64 bits a pixel, and\n"
    "embedded JPEG and PNG files. Each is read as a picture the library holds.\n"
    "\n"
    "Options take their value as --name=VALUE or --name VALUE; -- ends the options.\n"
    "  -h, --help   show this help, or a command's: pxdib convert --help\n"
    "  --version    show the version\n";

constexpr const char* kInfoHelp =
    "Usage: pxdib info [--index N] FILE...\n"
    "Describes each BMP file as it is stored (its size, header, bit count, colour table, compression,\n"
    "bit-field masks, row order and where its pixels lie), then the pixel format it loads as. With\n"
    "several files, each begins with a line ==> FILE <==. A file that cannot be read is described as\n"
    "far as it can be, its error follows on standard error, the other files are described, and the\n"
    "status is 1. A variant the library does not read says how it is stored (stored as: ...).\n"
    "\n"
    "  --index N    the picture of an OS/2 bitmap array to describe, from 0 (the default)\n"
    "  -h, --help   show this help\n";

// The defaults named here are the starting values of format, method and mono in Convert, and have
// to change with them.
constexpr const char* kConvertHelp =
    "Usage: pxdib convert [OPTION]... IN OUT\n"
    "Changes the pixel format of the picture in IN and writes it to OUT.\n"
    "\n"
    "  --format FORMAT      1bit, 4bit, 4bit-rle, 8bit, 8bit-rle, 24bit (the default), halftone (8 bits\n"
    "                       on a fixed 215-colour set, error-diffused) or halftone-bw (1 bit)\n"
    "  --method low|high    how 24-bit pictures lose colours in a reduction to 4 or 8 bits: from a\n"
    "                       reduced histogram (low, the default) or from every pixel (high, slower)\n"
    "  --mono-color RRGGBB  the colour whose pixels stay white in a reduction to 1 bit (default FFFFFF)\n"
    "  --index N            the picture of an OS/2 bitmap array to read, from 0 (the default)\n"
    "  -h, --help           show this help\n"
    "\n"
    "OUT is written as its name says, in any case: .bmp or .dib a BMP file, .ppm a raw PPM file (P6),\n"
    "and - a BMP file on standard output.\n"
    "On a terminal, standard error shows what is being done and how far it has come.\n";

// The size limits are those ParseSize enforces: above 0 and within a signed 32-bit number.
constexpr const char* kResizeHelp =
    "Usage: pxdib resize --size WxH [OPTION]... IN OUT\n"
    "Draws the picture in IN into a new one of the given size (nearest neighbour), keeping its bit\n"
    "count and colours, and writes it to OUT.\n"
    "\n"
    "  --size WxH       the new width and height, each from 1 to 2147483647\n"
    "  --halftone       halftone onto the 215-colour set instead (8 bits)\n"
    "  --halftone-bw    halftone in black and white instead (1 bit)\n"
    "  --index N        the picture of an OS/2 bitmap array to read, from 0 (the default)\n"
    "  -h, --help       show this help\n"
    "\n"
    "OUT is written as its name says, in any case: .bmp or .dib a BMP file, .ppm a raw PPM file (P6),\n"
    "and - a BMP file on standard output.\n"
    "On a terminal, standard error shows that the work goes on.\n";

constexpr const char* kCopyHelp =
    "Usage: pxdib copy [--foreground] [--index N] IN\n"
    "Puts the picture in IN on the desktop's clipboard, as image/bmp so that other programs paste it,\n"
    "and serves it until another program takes the clipboard over. Needs a display.\n"
    "\n"
    "  --foreground   serve it from this process, and return only when that ends\n"
    "  --index N      the picture of an OS/2 bitmap array to copy, from 0 (the default)\n"
    "  -h, --help     show this help\n";

constexpr const char* kPasteHelp =
    "Usage: pxdib paste OUT\n"
    "Writes the picture on the desktop's clipboard (a BMP, or any image type Qt reads) to OUT. Needs a\n"
    "display; gives up after 4 seconds on a clipboard owner that does not answer.\n"
    "\n"
    "  -h, --help   show this help\n"
    "\n"
    "OUT is written as its name says, in any case: .bmp or .dib a BMP file, .ppm a raw PPM file (P6),\n"
    "and - a BMP file on standard output.\n";

// RRGGBB, as colours are usually written; the library keeps red in the low byte.
std::optional<px::TColor> ParseColor(std::string_view text) {
    // With exactly six hexadecimal digits assured here, the conversion below cannot fail or
    // overflow, so its result is not checked.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t rgb = 0;
    std::from_chars(text.data(), text.data() + text.size(), rgb, 16);
    // Swaps red and blue and leaves green in the middle: "FF8000" is read as 0xFF8000 and returned
    // as 0x0080FF.
    return static_cast<px::TColor>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
}

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// WIDTHxHEIGHT in plain decimal digits, each within what a picture's header holds.
std::optional<Size> ParseSize(std::string_view text) {
    // Digits are checked first, which keeps out signs and spaces. The conversion then catches what
    // does not fit: "2147483647" passes, "2147483648" is out of range, and "0" fails the last
    // test.
    const auto number = [](std::string_view digits, std::int32_t& value) {
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size() && value > 0;
    };
    Size size;
    const auto x = text.find('x');
    // Splits at the first lower-case x, so "640x480" gives 640 and 480. In "1x2x3" the second part
    // is "2x3", which is not a number, and an empty side fails too.
    if (x == std::string_view::npos || !number(text.substr(0, x), size.width) ||
        !number(text.substr(x + 1), size.height))
        return std::nullopt;
    return size;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// --index N: which picture of a bitmap array the input files are read at.
void TakeIndex(const CommandLine& line) {
    // Goes through the options in order, so a repeated --index is checked each time and the last
    // one counts. Without the option the index stays 0.
    for (const auto& [name, value] : line.options) {
        if (name != "--index") continue;
        std::uint32_t index = 0;
        // Read as an unsigned 32-bit number: 4294967295 is the largest accepted, and a larger one
        // is reported as out of range instead of wrapping round.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || error != std::errc() ||
            end != value.data() + value.size())
            throw UsageError{"--index: " + Quoted(value) + " is not a picture's index; give 0 for the first"};
        // Has to happen before the input is opened, because PictureSource looks at the index while
        // it is being built.
        SetArrayIndex(index);
    }
}

// The output's name decides what is written; a name that decides nothing is a usage error, found
// before any work is done.
void RequireKnownOutput(const std::string& out) {
    // Asks the same function that SavePicture asks, so a name accepted here is not refused for its
    // extension after the work is done.
    if (!OutputKindOf(out)) throw UsageError{out + ": " + OutputRefusal(out)};
}

void RequireOperands(const CommandLine& line, std::size_t count, const char* what) {
    if (line.operands.size() != count) throw UsageError{what};
}

// The input and output files of a command that makes one picture of another.
std::pair<std::string, std::string> InputAndOutput(const CommandLine& line, const std::string& command) {
    // The count is checked before the operands are used by position. Just the output's name is
    // judged here; the input is tested by opening it.
    if (line.operands.size() != 2) throw UsageError{command + " takes an input and an output file"};
    RequireKnownOutput(line.operands[1]);
    return {line.operands[0], line.operands[1]};
}

// Standard output is flushed first, so that facts already printed come before the error when both
// go to the same place. The 1 returned is the exit status for a failure in the work, as against 2
// for wrong usage.
int Fail(std::string_view subject, const std::exception& e) {
    std::fflush(stdout);
    Report("pxdib", subject, e.what());
    return 1;
}

// Progress is for someone looking on: with standard error sent to a file or a pipe, none is shown.
bool Watched() { return px::IsTerminal(px::kStandardError); }

// Each file is handled on its own, and status stays 1 once one of them has failed, whatever the
// later ones do.
int Info(const CommandLine& line, int& /*argc*/, char** /*argv*/) {
    if (line.operands.empty()) throw UsageError{"info needs a file"};
    TakeIndex(line);
    const bool headed = line.operands.size() > 1;
    int status = 0;
    for (const std::string& path : line.operands) {
        // path refers to the element itself, so its address tells the first file from the rest: a
        // blank line goes between files, not before the first.
        if (&path != line.operands.data()) std::fputc('\n', stdout);
        if (headed) px::PrintText(stdout, "==> " + Printable(path) + " <==\n");
        try {
            // The stored facts are printed before loading begins. A variant that cannot be decoded
            // raises its refusal at the first read, inside LoadFromStream, and by then its
            // description is out.
            PictureSource source(path);
            for (const std::string& fact : DescribeStored(source.Layout(), source.Rewritten()))
                std::printf("%s\n", fact.c_str());
            if (!source.Variant().empty()) std::printf("stored as: %s\n", source.Variant().c_str());
            px::TPxDIB dib;
            dib.LoadFromStream(source);
            for (const std::string& fact : DescribeLoaded(dib)) std::printf("%s\n", fact.c_str());
        } catch (const std::exception& e) {
            status = Fail(path, e);
        }
    }
    return status;
}

// Settles options and operands before the input is opened, so a usage error costs no work. A
// repeated option replaces the earlier one.
int Convert(const CommandLine& line, int& /*argc*/, char** /*argv*/) {
    px::TPxPixelFormat format = px::pxPf24Bit;
    px::TPxConvertMode method = px::pxCmLow;
    px::TColor mono = 0xFFFFFF;
    for (const auto& [name, value] : line.options) {
        if (name == "--format") {
            const auto parsed = ParsePixelFormat(value);
            if (!parsed)
                throw UsageError{"--format: unknown format " + Quoted(value) +
                                 " (1bit, 4bit, 4bit-rle, 8bit, 8bit-rle, 24bit, halftone or halftone-bw)"};
            format = *parsed;
        } else if (name == "--method") {
            if (value != "low" && value != "high")
                throw UsageError{"--method: unknown method " + Quoted(value) + " (low or high)"};
            method = value == "high" ? px::pxCmHigh : px::pxCmLow;
        } else if (name == "--mono-color") {
            const auto parsed = ParseColor(value);
            if (!parsed) throw UsageError{"--mono-color: " + Quoted(value) + " is not six hexadecimal digits, RRGGBB"};
            mono = *parsed;
        }
    }
    const auto [in, out] = InputAndOutput(line, "convert");
    TakeIndex(line);

    px::TPxDIB dib;
    // An error in loading or converting is reported under the input's name; saving has its own
    // block further down, so that its errors carry the output's name.
    try {
        LoadPicture(dib, in);
        // These settings steer the conversion, so they have to be in place before SetPixelFormat.
        dib.ConvertMode = method;
        dib.MonoColor = mono;
        std::optional<TerminalProgress> progress;
        if (Watched()) {
            // A format the library does not know is refused by SetPixelFormat below.
            std::optional<px::TPxPixelFormat> current;
            try {
                // A failure here is not an error yet: current stays empty and the conversion goes
                // on without a progress display.
                current = dib.GetPixelFormat();
            } catch (const px::Exception&) {
            }
            // When the picture already has the wanted format there is no change to announce, so
            // progress stays empty and the handler below does nothing.
            if (current && *current != format)
                progress.emplace(px::kStandardError, FormatChangeWords(*current, format));
            dib.OnProgress = [&progress](px::TObject*, px::TProgressStage stage, std::uint8_t percent, bool,
                                         const px::TRect&, const std::string& message) {
                // The library says it has ended whether the step succeeded or not.
                if (progress && stage != px::TProgressStage::psEnding)
                    progress->Report(ProgressWords(message), percent);
            };
        }
        dib.SetPixelFormat(format);
        // The handler refers to progress, which ends with this block, while dib lives on and is
        // used again for saving. It has to be taken off first.
        dib.OnProgress = nullptr;
        // Reached just when SetPixelFormat has not thrown, which is why success is said here and
        // not in the handler.
        if (progress) progress->Succeeded();
    } catch (const std::exception& e) {
        return Fail(in, e);
    }
    try {
        SavePicture(dib, out);
    } catch (const std::exception& e) {
        return Fail(out, e);
    }
    return 0;
}

// Works in four steps: load the input, make a blank picture of the new size, draw the input into
// it, and save it. Each step has its own error handling, so that a failure names the input, the
// --size option or the output, whichever it belongs to.
int Resize(const CommandLine& line, int& /*argc*/, char** /*argv*/) {
    std::optional<Size> size;
    std::string sizeText;
    px::TPxHalftoneMode mode = px::pxHtNoHalftone;
    for (const auto& [name, value] : line.options) {
        if (name == "--size") {
            size = ParseSize(value);
            if (!size)
                throw UsageError{"--size: " + Quoted(value) +
                                 " is not a size; give WIDTHxHEIGHT, each from 1 to 2147483647"};
            // The text as typed is kept for the error message about the blank picture.
            sizeText = value;
        } else if (name == "--halftone") {
            // If both halftone options are given, the later one decides.
            mode = px::pxHtHalftone;
        } else if (name == "--halftone-bw") {
            mode = px::pxHtHalftoneBW;
        }
    }
    if (!size) throw UsageError{"resize needs --size"};
    const auto [in, out] = InputAndOutput(line, "resize");
    TakeIndex(line);

    px::TPxDIB dib;
    try {
        LoadPicture(dib, in);
    } catch (const std::exception& e) {
        return Fail(in, e);
    }
    std::optional<TerminalProgress> progress;
    if (Watched()) progress.emplace(px::kStandardError, ResizeWords(size->width, size->height, mode));
    px::TPxDIB resized;
    try {
        // The blank is made by the size asked for, so its refusal is the option's.
        resized.SetWidth(size->width);
        resized.SetHeight(size->height);
        // Halftoning fixes the depth, 8 bits for the colour set and 1 for black and white.
        // Otherwise the source's depth is kept: a 4-bit picture gives a 4-bit result.
        resized.SetBitCount(mode == px::pxHtHalftone ? 8 : mode == px::pxHtHalftoneBW ? 1 : dib.GetBitCount());
    } catch (const std::exception& e) {
        // The progress display uses standard error, so it is ended before the error is reported.
        progress.reset();
        return Fail("--size " + sizeText, e);
    }
    try {
        // A halftoned picture keeps its exact colours on the halftone palette it is drawn with.
        dib.HalftoneMode = mode;
        // The new picture gets a copy of the source's palette, and gets it before the drawing, so
        // that the colours are in place when the pixels are drawn.
        resized.SetPalette(px::CopyPalette(dib.GetPalette()));
        px::TPxDIBCanvas canvas(resized);
        // The target rectangle covers the new picture from corner to corner, so the source is
        // stretched or shrunk to fit it, without regard to its proportions.
        canvas.StretchDraw(px::TRect{0, 0, size->width, size->height}, dib);
    } catch (const std::exception& e) {
        progress.reset();
        return Fail(in, e);
    }
    // Covers the drawing alone; a failure in saving is still reported after it.
    if (progress) progress->Succeeded();
    try {
        SavePicture(resized, out);
    } catch (const std::exception& e) {
        return Fail(out, e);
    }
    return 0;
}

// The index is set here although the file is opened later: CopyToClipboard loads it through the
// functions it is given, and these read the index. Its return value becomes the exit status.
int Copy(const CommandLine& line, int& argc, char** argv) {
    RequireOperands(line, 1, "copy takes one file");
    TakeIndex(line);
    bool foreground = false;
    for (const auto& option : line.options) foreground = foreground || option.first == "--foreground";
    return CopyToClipboard(line.operands[0], PxDibPictureFiles(), foreground, argc, argv);
}

// The output's name is checked before the clipboard is asked for anything, so a wrong extension is
// reported even without a display.
int Paste(const CommandLine& line, int& argc, char** argv) {
    RequireOperands(line, 1, "paste takes one file");
    RequireKnownOutput(line.operands[0]);
    return PasteFromClipboard(line.operands[0], PxDibPictureFiles(), argc, argv);
}

// The second member says whether the option takes a value: --index does, --foreground does not.
// --help is in none of these tables, since the parser reports it through line.help.
constexpr std::array<KnownOption, 1> kInfoOptions = {{{"--index", true}}};
constexpr std::array<KnownOption, 4> kConvertOptions = {{
    {"--format", true},
    {"--method", true},
    {"--mono-color", true},
    {"--index", true},
}};
constexpr std::array<KnownOption, 4> kResizeOptions = {{
    {"--size", true},
    {"--halftone", false},
    {"--halftone-bw", false},
    {"--index", true},
}};
constexpr std::array<KnownOption, 2> kCopyOptions = {{{"--foreground", false}, {"--index", true}}};

// Ties a command's name to its help, its options and its function. options merely views one of the
// arrays above, which therefore have to last as long as the table.
struct Command {
    std::string_view name;
    const char* help;
    std::span<const KnownOption> options;
    // One signature for every command. argc goes by reference because the clipboard functions take
    // it that way; info, convert and resize ignore both arguments.
    int (*run)(const CommandLine& line, int& argc, char** argv);
};

// A new command needs its row here and also a mention in kProgramHelp, which is written by hand.
// The empty options of paste mean that it knows none of its own.
constexpr std::array<Command, 5> kCommands = {{
    {"info", kInfoHelp, kInfoOptions, Info},
    {"convert", kConvertHelp, kConvertOptions, Convert},
    {"resize", kResizeHelp, kResizeOptions, Resize},
    {"copy", kCopyHelp, kCopyOptions, Copy},
    {"paste", kPasteHelp, {}, Paste},
}};

// Gives the exit status: 0 for success or help, 2 for wrong usage, and otherwise what the command
// returns.
int Run(int argc, char** argv) {
    // Leaves out the program's name, so argc must be at least 1.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Command* command = nullptr;
    try {
        if (args.empty()) throw UsageError{"a command is needed"};
        const std::string& first = args[0];
        // Handles help and version just in first place; after a command's name, help is found by
        // ParseCommandLine and shows that command's text.
        if (first == "-h" || first == "--help") {
            std::fputs(kProgramHelp, stdout);
            return 0;
        }
        if (first == "--version") {
            std::puts(kVersion);
            return 0;
        }
        for (const Command& c : kCommands)
            if (c.name == first) command = &c;
        // A leading dash decides the wording: "-x" is an unknown option, "shrink" an unknown
        // command.
        if (command == nullptr)
            throw UsageError{(first.rfind('-', 0) == 0 ? "unknown option " : "unknown command ") + Quoted(first)};
        const CommandLine line = ParseCommandLine(std::span(args).subspan(1), command->options);
        // Tested before the command runs, so that "pxdib resize --help" works without a size or
        // files.
        if (line.help) {
            std::fputs(command->help, stdout);
            return 0;
        }
        // Called inside the try block, so that a UsageError thrown by the command's own checks is
        // caught below too.
        return command->run(line, argc, argv);
    } catch (const UsageError& e) {
        // command is still null when the error came before a command was recognised; the hint then
        // points to the general help and not to a command's.
        const std::string help = command != nullptr ? "pxdib " + std::string(command->name) : "pxdib";
        px::PrintText(stderr, "pxdib: " + Printable(e.message) + "\nTry '" + help + " --help' for more information.\n");
        return 2;
    }
}

}  // namespace

}  // namespace pixdrop

// The arguments are held in a named object, so that they last while Run uses them. Run has ended
// before FinishOutput is called with its status, so the output is finished after everything has
// been printed, and what FinishOutput returns is the program's exit status.
int main(int argc, char** argv) {
    px::TProgramArguments arguments = px::ProgramArguments(argc, argv);
    return pixdrop::FinishOutput("pxdib", pixdrop::Run(arguments.Count(), arguments.Values()));
}
