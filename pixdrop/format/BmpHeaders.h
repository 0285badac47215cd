#pragma once

// What the first bytes of a BMP file say about how it is stored, and the later info headers (52,
// 56, 108 and 124 bytes, which ImageMagick and GIMP write) said again in the 40-byte form that the
// image library reads. Plain rules over bytes, for the programs that read such files and pictures
// from the desktop's clipboard; the library itself reads only the 12- and 40-byte forms.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pixdrop/format/DibLayout.h"

namespace px {

// Enough for the file header, the largest header and the masks that follow a 40-byte one.
inline constexpr std::size_t kHeadBytes = kFileHeaderBytes + 124 + 16;

inline constexpr std::uint32_t kCompressionJpeg = 4;
inline constexpr std::uint32_t kCompressionPng = 5;
inline constexpr std::uint32_t kCompressionAlphaBitFields = 6;

// "BITMAPV5HEADER" for 124, and so on; "" for a size no format defines.
std::string HeaderName(std::uint32_t size);

// The header of a file, as far as its first bytes hold it.
struct StoredHeader {
    std::uint32_t size = 0;
    // The fields in the 40-byte form (DecodeHeader's; a core header's height is always positive).
    BITMAPINFOHEADER info{};
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
    int maskCount = 0;                     // how many of them the file holds where they count
    std::uint64_t tableEntries = 0;        // colour-table entries, 0 in biClrUsed taken as all
    std::uint32_t entryBytes = 4;          // 3 after a core header
    std::int64_t tableEnd = 0;             // file offset right after the masks and the colour table
};

struct StoredLayout {
    std::size_t headBytes = 0;   // how many of the file's first bytes were looked at
    std::int64_t fileSize = -1;  // -1 when the file cannot tell (a pipe)
    std::optional<FileHeader> file;
    std::optional<std::uint32_t> headerSize;
    std::optional<StoredHeader> header;  // when the header is one whose fields are known, and whole

    // Where the library takes the pixels from: bfOffBits when it lies after the colour table and
    // before bfSize, else right after the table.
    std::int64_t PixelStart() const;
};

StoredLayout ReadLayout(std::span<const std::uint8_t> head, std::int64_t fileSize);

// A later header in the 40-byte form: the new file header, header and bit-field masks, to be
// followed by the first entriesKept colour entries of the original table (at tableStart) and then
// the original's bytes from pixelStart on.
struct HeaderRewrite {
    std::vector<std::uint8_t> head;
    std::uint32_t entriesKept = 0;
    std::int64_t tableStart = 0;
    std::int64_t pixelStart = 0;
};

// Nothing when the file has no later header, or one whose compression the 40-byte form cannot say
// (JPEG, PNG, anything unknown): the library then refuses it with its own message.
std::optional<HeaderRewrite> RewriteLaterHeader(const StoredLayout& layout);

}  // namespace px
