/*
 * Translates between the format names on the command line and the library's format values. Both
 * directions search one table, so an entry added there is accepted as input and shown by info
 * alike.
 */
#pragma once

// The pixel formats by the names pxdib's users give them.

#include <array>
#include <optional>
#include <string_view>

#include "pixdrop/image/PxDIB.h"

namespace pixdrop {

struct PixelFormatName {
    std::string_view name;
    px::TPxPixelFormat format;
};

inline constexpr std::array<PixelFormatName, 8> kPixelFormatNames = {{
    {"1bit", px::pxPf1Bit},
    {"4bit", px::pxPf4Bit},
    {"4bit-rle", px::pxPf4BitRLE},
    {"8bit", px::pxPf8Bit},
    {"8bit-rle", px::pxPf8BitRLE},
    {"24bit", px::pxPf24Bit},
    {"halftone", px::pxPfHalftone},
    {"halftone-bw", px::pxPfHalftoneBW},
}};

// A format missing from the table gives "?", not an error.
constexpr std::string_view PixelFormatText(px::TPxPixelFormat format) {
    for (const PixelFormatName& f : kPixelFormatNames)
        if (f.format == format) return f.name;
    return "?";
}

// The match is exact, case included: "8bit" is found, "8BIT" gives nothing.
constexpr std::optional<px::TPxPixelFormat> ParsePixelFormat(std::string_view text) {
    for (const PixelFormatName& f : kPixelFormatNames)
        if (text == f.name) return f.format;
    return std::nullopt;
}

}  // namespace pixdrop
