// pxdib: the image library from the command line.
//   pxdib info FILE
//   pxdib convert [--format F] [--method low|high] [--mono-color RRGGBB] IN.bmp OUT.bmp
//   pxdib resize --size WxH [--halftone|--halftone-bw] IN.bmp OUT.bmp
//   pxdib copy IN.bmp / pxdib paste OUT.bmp

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Messages.h"
#include "app/PxDibClipboard.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Streams.h"

namespace {

constexpr const char* kVersion = "pxdib " PIXDROP_VERSION;

// Goes to standard output for --help and to standard error after a usage error. The format names
// here have to match kFormats, the table that is searched.
constexpr const char* kUsage =
    "Usage: pxdib info FILE\n"
    "       pxdib convert [--format FORMAT] [--method low|high] [--mono-color RRGGBB] IN.bmp OUT.bmp\n"
    "       pxdib resize --size WxH [--halftone|--halftone-bw] IN.bmp OUT.bmp\n"
    "       pxdib copy IN.bmp\n"
    "       pxdib paste OUT.bmp\n"
    "\n"
    "info     prints the size, bit count, pixel format, colours in use and compression of a BMP file.\n"
    "convert  changes a BMP file's pixel format and writes it as a new BMP file.\n"
    "  --format      1bit, 4bit, 4bit-rle, 8bit, 8bit-rle, 24bit (the default), halftone or halftone-bw\n"
    "  --method      how 24-bit images lose colours: low (a reduced histogram, the default) or high\n"
    "                (every pixel, slower)\n"
    "  --mono-color  the colour that becomes white in a reduction to 1 bit (default FFFFFF)\n"
    "resize   draws a BMP file into a new one of the given size (nearest neighbour), keeping its bit\n"
    "         count and colours, or halftoned onto the 215-colour set (8 bits) or black and white (1 bit).\n"
    "copy     puts the picture on the desktop's clipboard and serves it until another program takes\n"
    "         the clipboard over.\n"
    "paste    writes the picture on the desktop's clipboard as a BMP file.\n"
    "  --help, --version\n";

struct FormatName {
    const char* name;
    px::TPxPixelFormat format;
};

// Read both ways: ParseFormat goes from name to format, FormatText back. Both take the first
// match, so names and formats each have to stay unique for the two to agree.
constexpr std::array<FormatName, 8> kFormats = {{
    {"1bit", px::pxPf1Bit},
    {"4bit", px::pxPf4Bit},
    {"4bit-rle", px::pxPf4BitRLE},
    {"8bit", px::pxPf8Bit},
    {"8bit-rle", px::pxPf8BitRLE},
    {"24bit", px::pxPf24Bit},
    {"halftone", px::pxPfHalftone},
    {"halftone-bw", px::pxPfHalftoneBW},
}};

// A usage error: said on standard error with the usage, status 2.
struct UsageError {
    // The type derives from no exception class, so handlers for picture errors let it through to
    // Run.
    std::string message;
};

const char* FormatText(px::TPxPixelFormat format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.name;
    return "?";
}

std::optional<px::TPxPixelFormat> ParseFormat(std::string_view text) {
    for (const FormatName& f : kFormats)
        if (text == f.name) return f.format;
    return std::nullopt;
}

// RRGGBB, as colours are usually written; the library keeps red in the low byte.
std::optional<px::TColor> ParseColor(const std::string& text) {
    // Checked by hand because std::stoul would also take a sign, leading blanks or an 0x prefix.
    // Six hex digits cannot overflow it either.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    const unsigned long rgb = std::stoul(text, nullptr, 16);
    // Red and blue change places and green stays: FF8000 is read as 0xFF8000 and becomes 0x0080FF.
    return static_cast<px::TColor>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
}

// WIDTHxHEIGHT in plain decimal digits, each within what a picture's header holds.
bool ParseSize(std::string_view text, std::int32_t& width, std::int32_t& height) {
    const auto number = [](std::string_view digits, std::int32_t& value) {
        // from_chars would accept a leading minus, so only plain digits get that far.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number past 2147483647 makes from_chars report an error, and the last test turns 0
        // down.
        return error == std::errc() && end == digits.data() + digits.size() && value > 0;
    };
    const auto x = text.find('x');
    // Splits at the first x, so 640x480 gives 640 and 480, while in 10x20x30 the second part is
    // 20x30 and fails on its x. The width may already be set when the height fails.
    return x != std::string_view::npos && number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

const char* CompressionText(std::uint32_t compression) {
    switch (compression) {
        case px::BI_RGB:
            return "none";
        case px::BI_RLE8:
            return "RLE8";
        case px::BI_RLE4:
            return "RLE4";
        case px::BI_BITFIELDS:
            return "bit fields";
        default:
            return "unknown";
    }
}

// A bar on standard error while a conversion reports progress, when someone is watching.
void ShowProgress(px::TProgressStage stage, std::uint8_t percent, const std::string& message) {
    constexpr int kWidth = 30;
    // Whole division rounds down: 50 percent fills 15 of the 30 places, 99 percent 29, and 100
    // percent the whole bar.
    const int filled = percent * kWidth / 100;
    // The carriage return goes back to the start of the line, so each call draws over the last.
    // The precision cuts the hashes to the filled part and the padded empty string makes up the
    // rest, which keeps the closing bracket in place.
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", message.c_str(), filled, "##############################",
                 kWidth - filled, "", percent);
    if (stage == px::TProgressStage::psEnding) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Loads in, makes out with make(dib), saves it; errors name the file they concern.
template <class Make>
int Transform(const std::string& in, const std::string& out, Make&& make) {
    // Names the file to blame: an error in loading or in make concerns the input, one in saving
    // the output.
    const std::string* current = &in;
    try {
        px::TPxDIB dib;
        dib.LoadFromFile(in);
        // A reference, because make may hand back dib itself, as Convert does, or a picture of its
        // own, as Resize does. Such a picture has to outlive the save below.
        px::TPxDIB& result = make(dib);
        current = &out;
        result.SaveToFile(out);
    } catch (const std::exception& e) {
        pixdrop::Report("pxdib", *current, e.what());
        return 1;
    }
    return 0;
}

// How pxdib reads and writes picture files.
pixdrop::PictureFiles Files() {
    return {.Load = [](px::TPxDIB& dib, const std::string& path) { dib.LoadFromFile(path); },
            .Save = [](px::TPxDIB& dib, const std::string& path) { dib.SaveToFile(path); }};
}

int Info(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError{"info takes one file"};
    px::TPxDIB dib;
    dib.LoadFromFile(args[0]);
    const px::BITMAPINFOHEADER& h = dib.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    std::string format;
    try {
        // A picture that fits none of the library's formats raises here; it is caught so that the
        // rest of the header is still printed.
        format = FormatText(dib.GetPixelFormat());
    } catch (const px::EPxDIBInvalidDIB&) {
        format = "none the library converts";
    }
    std::printf(
        "width: %d\nheight: %d\nrow order: %s\nbit count: %d\npixel format: %s\ncolours in use: %u\n"
        "compression: %s\n",
        dib.GetWidth(), dib.GetHeight(), h.biHeight < 0 ? "top-down" : "bottom-up", dib.GetBitCount(), format.c_str(),
        h.biClrUsed, CompressionText(h.biCompression));
    return 0;
}

int Convert(const std::vector<std::string>& args) {
    px::TPxPixelFormat format = px::pxPf24Bit;
    px::TPxConvertMode method = px::pxCmLow;
    px::TColor mono = 0xFFFFFF;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the argument after the option and moves i onto it, so the loop then passes over
        // it. With --format at 0 and 8bit at 1, the loop goes on at 2. Afterwards args[i] is the
        // value, which the unknown format message relies on.
        const auto value = [&]() -> const std::string& {
            if (i + 1 == args.size()) throw UsageError{arg + " needs a value"};
            return args[++i];
        };
        if (arg == "--format") {
            const auto parsed = ParseFormat(value());
            if (!parsed) throw UsageError{"unknown format " + args[i]};
            format = *parsed;
        } else if (arg == "--method") {
            const std::string& m = value();
            if (m != "low" && m != "high") throw UsageError{"unknown method " + m};
            method = m == "high" ? px::pxCmHigh : px::pxCmLow;
        } else if (arg == "--mono-color") {
            const auto parsed = ParseColor(value());
            if (!parsed) throw UsageError{"a colour is six hex digits, RRGGBB"};
            mono = *parsed;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            throw UsageError{"unknown option " + arg};
        } else if (arg != "--") {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) throw UsageError{"convert takes an input and an output file"};

    // The bar redraws its line with carriage returns, which suits a terminal but would clutter a
    // log.
    const bool watched = ::isatty(STDERR_FILENO);
    return Transform(files[0], files[1], [&](px::TPxDIB& dib) -> px::TPxDIB& {
        // The method, the mono colour and the progress handler are set first, because
        // SetPixelFormat does the conversion.
        dib.ConvertMode = method;
        dib.MonoColor = mono;
        if (watched) {
            dib.OnProgress = [](px::TObject*, px::TProgressStage stage, std::uint8_t percent, bool, const px::TRect&,
                                const std::string& message) { ShowProgress(stage, percent, message); };
        }
        dib.SetPixelFormat(format);
        return dib;
    });
}

int Resize(const std::vector<std::string>& args) {
    // Zero stands for no --size given. ParseSize accepts nothing below 1, so the test after the
    // loop cannot mistake a given size for it.
    std::int32_t width = 0;
    std::int32_t height = 0;
    px::TPxHalftoneMode mode = px::pxHtNoHalftone;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--size") {
            if (i + 1 == args.size()) throw UsageError{"--size needs a value"};
            if (!ParseSize(args[++i], width, height))
                throw UsageError{"--size: a size is WIDTHxHEIGHT, each from 1 to 2147483647"};
        } else if (arg == "--halftone") {
            mode = px::pxHtHalftone;
        } else if (arg == "--halftone-bw") {
            mode = px::pxHtHalftoneBW;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            throw UsageError{"unknown option " + arg};
        } else if (arg != "--") {
            files.push_back(arg);
        }
    }
    if (width == 0) throw UsageError{"resize needs --size"};
    if (files.size() != 2) throw UsageError{"resize takes an input and an output file"};

    // Declared out here because Transform saves it after the lambda has returned.
    px::TPxDIB resized;
    return Transform(files[0], files[1], [&](px::TPxDIB& dib) -> px::TPxDIB& {
        resized.SetWidth(width);
        resized.SetHeight(height);
        // A halftoned picture keeps its exact colours on the halftone palette it is drawn with.
        if (mode == px::pxHtNoHalftone) {
            resized.SetBitCount(dib.GetBitCount());
            resized.SetPalette(px::CopyPalette(dib.GetPalette()));
        } else {
            resized.SetBitCount(mode == px::pxHtHalftone ? 8 : 1);
            // Set before the palette is asked for, so that GetPalette answers for the halftone,
            // and still in force when StretchDraw draws.
            dib.HalftoneMode = mode;
            resized.SetPalette(px::CopyPalette(dib.GetPalette()));
        }
        // Gone when the lambda returns, before Transform saves the picture it drew on.
        px::TPxDIBCanvas canvas(resized);
        canvas.StretchDraw(px::TRect{0, 0, width, height}, dib);
        return resized;
    });
}

// Picks the command and turns its outcome into a status: 0 for success, 1 for a file or picture
// that failed, 2 for a usage error.
int Run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty()) throw UsageError{"a command is needed"};
        if (args[0] == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args[0] == "--version") {
            std::puts(kVersion);
            return 0;
        }
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (args[0] == "info") {
            try {
                return Info(rest);
            } catch (const px::Exception& e) {
                // rest[0] exists here: Info counts its arguments before it touches the library,
                // and a wrong count raises UsageError, which passes this handler by.
                pixdrop::Report("pxdib", rest[0], e.what());
                return 1;
            }
        }
        if (args[0] == "convert") return Convert(rest);
        if (args[0] == "resize") return Resize(rest);
        if (args[0] == "copy") {
            if (rest.size() != 1) throw UsageError{"copy takes one file"};
            // argc goes on by reference, as Qt keeps using it while the session lives; it is Run's
            // own parameter and outlasts the call.
            return pixdrop::CopyToClipboard(rest[0], Files(), true, argc, argv);
        }
        if (args[0] == "paste") {
            if (rest.size() != 1) throw UsageError{"paste takes one file"};
            return pixdrop::PasteFromClipboard(rest[0], Files(), argc, argv);
        }
        throw UsageError{"unknown command " + args[0]};
    } catch (const UsageError& e) {
        // The message can quote an argument as it was typed, so it goes through Printable first.
        std::fprintf(stderr, "pxdib: %s\n%s", pixdrop::Printable(e.message).c_str(), kUsage);
        return 2;
    }
}

}  // namespace

// Run's status passes through FinishOutput, whose result is the exit status.
int main(int argc, char** argv) { return pixdrop::FinishOutput("pxdib", Run(argc, argv)); }
