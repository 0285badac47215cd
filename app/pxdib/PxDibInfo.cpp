/*
 * Turns a file's parsed headers, and later the loaded picture, into "name: value" lines for
 * printing. The description of the stored file goes from the outside in, from file size to
 * signature, header and pixel data, and stops at the first part that could not be read, so a
 * damaged file still yields the facts before the damage. The helpers word single values and rely
 * on that order: they run once the file header and picture header are known to be there.
 */
#include "app/pxdib/PxDibInfo.h"

#include <cstdio>
#include <cstdlib>

#include "app/pxdib/PxDibFormats.h"
#include "pixdrop/image/PxDIB.h"

namespace pixdrop {

namespace {

std::string CompressionText(std::uint32_t compression) {
    switch (compression) {
        case px::BI_RGB:
            return "none";
        case px::BI_RLE8:
            return "RLE8";
        case px::BI_RLE4:
            return "RLE4";
        case px::BI_BITFIELDS:
            return "bit fields";
        case px::kCompressionJpeg:
            return "JPEG";
        case px::kCompressionPng:
            return "PNG";
        case px::kCompressionAlphaBitFields:
            return "bit fields with alpha";
        default:
            return "unknown (" + std::to_string(compression) + ")";
    }
}

// Eight upper-case digits with leading zeros, plus the closing null, fill the 9 characters: 0xF800
// becomes "0000F800".
std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Lists the masks in the order red, green, blue, alpha. An alpha mask of 0 means no alpha and is
// left out; another is marked "(dropped)" when the header is rewritten and "(not read)" otherwise,
// as in "alpha FF000000 (dropped)".
std::string MasksText(const px::StoredHeader& h, bool rewritten) {
    static constexpr const char* kNames[] = {"red", "green", "blue", "alpha"};
    std::string text;
    for (int i = 0; i < h.maskCount; ++i) {
        const std::uint32_t mask = h.masks[static_cast<std::size_t>(i)];
        if (i == 3 && mask == 0) break;
        if (i != 0) text += ", ";
        text.append(kNames[i]).append(" ").append(Hex8(mask));
        if (i == 3) text += rewritten ? " (dropped)" : " (not read)";
    }
    return text;
}

// Where the pixels lie against the end of the headers and the colour table, and what bfOffBits says.
std::string PixelDataText(const px::StoredLayout& layout) {
    // Both layout.header and layout.file must be set; DescribeStored returns before this call when
    // either is missing.
    const px::StoredHeader& h = *layout.header;
    const std::int64_t tableEnd = h.tableEnd;
    const std::int64_t offBits = layout.file->bfOffBits;
    const std::int64_t start = layout.PixelStart();
    // Names the last thing stored before the pixels. Masks count as a part of their own only
    // behind a 40-byte header; larger headers have them inside.
    const char* before = h.tableEntries != 0                                  ? "the colour table"
                         : h.size == px::kInfoHeaderBytes && h.maskCount != 0 ? "the masks"
                                                                              : "the header";
    std::string text = "at byte " + std::to_string(start);
    // Here the pixels start where bfOffBits says. With start 138 and the headers ending at 54, the
    // line reads "at byte 138 (bfOffBits), 84 bytes after the header".
    if (start == offBits) {
        text += " (bfOffBits), ";
        text += start == tableEnd ? std::string("right after ") + before
                                  : std::to_string(start - tableEnd) + " bytes after " + before;
    } else {
        // PixelStart has passed over bfOffBits, so the line gives both the place used and why the
        // stored offset was not.
        text.append(", right after ").append(before).append("; bfOffBits ").append(std::to_string(offBits));
        text += offBits < tableEnd ? " points inside the headers" : " is at or past bfSize";
    }
    // A negative file size means unknown, and then nothing can be said about the end.
    if (layout.fileSize >= 0 && start >= layout.fileSize) text += "; past the end of the file";
    return text;
}

}  // namespace

std::vector<std::string> DescribeStored(const px::StoredLayout& layout, bool rewritten) {
    std::vector<std::string> lines;
    std::string size = layout.fileSize >= 0 ? std::to_string(layout.fileSize) + " bytes" : "unknown, not a plain file";
    // bfSize is shown just when it disagrees with the real size. For a pipe the size is negative,
    // so the stored value appears as the one hint there is.
    if (layout.file && layout.file->bfType == px::kBmpSignature && layout.file->bfSize != layout.fileSize)
        size += " (bfSize " + std::to_string(layout.file->bfSize) + ")";
    lines.push_back("file size: " + size);
    if (!layout.file) return lines;
    if (layout.file->bfType != px::kBmpSignature) {
        // The signature is stored low byte first, so the low byte is the first letter: 0x4B50
        // prints as "PK".
        const char signature[] = {static_cast<char>(layout.file->bfType & 0xFF),
                                  static_cast<char>(layout.file->bfType >> 8), '\0'};
        lines.push_back(std::string("signature: \"") + signature + "\", not \"BM\"");
        return lines;
    }
    if (!layout.headerSize) return lines;

    const std::uint32_t headerSize = *layout.headerSize;
    const std::string name = px::HeaderName(headerSize);
    std::string header = std::to_string(headerSize) + " bytes (" + (name.empty() ? "of no known kind" : name) + ")";
    if (rewritten) header += ", read in its 40-byte form";
    lines.push_back("header: " + header);
    if (!layout.header) return lines;

    const px::StoredHeader& h = *layout.header;
    lines.push_back("width: " + std::to_string(h.info.biWidth));
    // Widened before the sign is dropped, so that even -2147483648 has a positive counterpart.
    lines.push_back("height: " + std::to_string(std::llabs(h.info.biHeight)));
    lines.push_back(std::string("row order: ") + (h.info.biHeight < 0 ? "top-down" : "bottom-up"));
    lines.push_back("bit count: " + std::to_string(h.info.biBitCount));
    std::string table = "none";
    if (h.tableEntries != 0) {
        table =
            std::to_string(h.tableEntries) + " entries, " + std::to_string(h.tableEntries * h.entryBytes) + " bytes";
        if (h.tableEntries > 256) table += "; the first 256 are used";
    }
    lines.push_back("colour table: " + table);
    // The 12-byte header has no field for colours in use, so its table's length stands for it; for
    // other headers the count is worked out from the header's fields.
    lines.push_back("colours in use: " +
                    std::to_string(h.size == px::kCoreHeaderBytes ? h.tableEntries : px::TableEntries(h.info)));
    lines.push_back("compression: " + CompressionText(h.info.biCompression));
    if (h.maskCount != 0) lines.push_back("bit fields: " + MasksText(h, rewritten));
    lines.push_back("pixel data: " + PixelDataText(layout));
    return lines;
}

// A picture can load and still have no format among the library's own. That is reported as a fact,
// so the exception goes no further.
std::vector<std::string> DescribeLoaded(px::TPxDIB& dib) {
    std::string format;
    try {
        format = PixelFormatText(dib.GetPixelFormat());
    } catch (const px::EPxDIBInvalidDIB&) {
        format = "none the library converts";
    }
    std::vector<std::string> lines;
    lines.push_back("pixel format: " + format);
    return lines;
}

}  // namespace pixdrop
