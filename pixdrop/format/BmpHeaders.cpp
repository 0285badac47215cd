/*
 * Reads the start of a BMP in stages and, for a file with a later header, builds a shorter head to
 * replace the original one. ReadLayout goes from file header to header size to the decoded fields,
 * masks and table extent, and stops where the bytes run out or make no sense, so the optionals
 * that are set show how far it got. RewriteLaterHeader works from that layout alone. It returns
 * the new head and offsets into the original file, and leaves copying the colour table and pixels
 * to its caller.
 */
#include "pixdrop/format/BmpHeaders.h"

#include <algorithm>

namespace px {

namespace {

// The masks and the table of a 40-byte or later header.
StoredHeader InfoFields(std::span<const std::uint8_t> head, const DibHeader& header) {
    const std::uint32_t size = header.size;
    StoredHeader h;
    h.size = size;
    h.info = header.info;
    const std::uint32_t compression = h.info.biCompression;
    // Masks after the header count as the library's readers count them; a later header holds its own.
    const std::uint32_t maskBytesAfter = MaskBytesAfter(size, compression);
    if (size == kInfoHeaderBytes)
        h.maskCount = static_cast<int>(maskBytesAfter / 4);
    else if (compression == BI_BITFIELDS || compression == kCompressionAlphaBitFields)
        h.maskCount = size == 52 ? 3 : 4;
    // Offset 54 serves both cases, since masks inside a later header also begin 40 bytes into it.
    const std::size_t masksAt = kFileHeaderBytes + kInfoHeaderBytes;
    for (int i = 0; i < h.maskCount; ++i) {
        const std::size_t at = masksAt + 4 * static_cast<std::size_t>(i);
        // Only a 40-byte header can run short here, as DecodeHeader has required a later one to be
        // whole. With 60 bytes of head the first mask ends at 58 and the second would end at 62,
        // so maskCount becomes 1.
        if (at + 4 > head.size()) {
            h.maskCount = i;
            break;
        }
        h.masks[static_cast<std::size_t>(i)] = LoadLE32(&head[at]);
    }
    h.tableEntries = TableEntries(h.info);
    // The sum is 64 bits wide, so a huge biClrUsed does not wrap it. An 8-bit image with a 40-byte
    // header and biClrUsed 0 gives 14 + 40 + 4 * 256 = 1078.
    h.tableEnd = static_cast<std::int64_t>(kFileHeaderBytes + size + maskBytesAfter + 4 * h.tableEntries);
    return h;
}

StoredHeader CoreFields(const DibHeader& header) {
    StoredHeader h;
    h.size = kCoreHeaderBytes;
    h.info = header.info;
    h.tableEntries = TableEntries(h.info);
    h.entryBytes = kTripleBytes;
    // For 8 bits this is 14 + 12 + 3 * 256 = 794.
    h.tableEnd = static_cast<std::int64_t>(kFileHeaderBytes + CoreInfoBytes(h.info.biBitCount));
    return h;
}

}  // namespace

// Names the 64-byte header too, though DecodeHeader does not know it: such a layout has a
// headerSize but no header.
std::string HeaderName(std::uint32_t size) {
    switch (size) {
        case 12:
            return "BITMAPCOREHEADER";
        case 40:
            return "BITMAPINFOHEADER";
        case 52:
            return "BITMAPV2INFOHEADER";
        case 56:
            return "BITMAPV3INFOHEADER";
        case 64:
            return "OS/2 BITMAPINFOHEADER2";
        case 108:
            return "BITMAPV4HEADER";
        case 124:
            return "BITMAPV5HEADER";
        default:
            return "";
    }
}

std::int64_t StoredLayout::PixelStart() const {
    // With no decoded header, any bfOffBits above 0 and below bfSize is taken.
    const std::int64_t tableEnd = header ? header->tableEnd : 0;
    if (file && file->bfOffBits > tableEnd && file->bfOffBits < file->bfSize) return file->bfOffBits;
    return tableEnd;
}

StoredLayout ReadLayout(std::span<const std::uint8_t> head, std::int64_t fileSize) {
    StoredLayout layout;
    layout.headBytes = head.size();
    layout.fileSize = fileSize;
    if (head.size() < kFileHeaderBytes) return layout;
    layout.file = DecodeFileHeader(BytesAt<kFileHeaderBytes>(head.data()));
    if (layout.file->bfType != kBmpSignature || head.size() < kFileHeaderBytes + 4) return layout;
    layout.headerSize = LoadLE32(&head[kFileHeaderBytes]);
    const std::optional<DibHeader> header = DecodeHeader(head.subspan(kFileHeaderBytes));
    if (!header) return layout;
    layout.header = header->kind == HeaderKind::kCore ? CoreFields(*header) : InfoFields(head, *header);
    return layout;
}

std::optional<HeaderRewrite> RewriteLaterHeader(const StoredLayout& layout) {
    if (!layout.header || !IsLaterHeader(layout.header->size)) return std::nullopt;
    const StoredHeader& stored = *layout.header;
    BITMAPINFOHEADER h = stored.info;
    const bool wide = IsWidenedBitCount(h.biBitCount);
    switch (h.biCompression) {
        case BI_RGB:
        case BI_RLE8:
        case BI_RLE4:
        case BI_BITFIELDS:
            break;
        case kCompressionAlphaBitFields:
            // The alpha mask is all that sets it apart, and it is dropped.
            if (!wide) return std::nullopt;
            // MaskBytes counts the three colour masks for this value but none for compression 6.
            h.biCompression = BI_BITFIELDS;
            break;
        default:
            return std::nullopt;
    }
    const std::uint32_t maskBytes = MaskBytes(h);
    if (maskBytes != 0 && stored.maskCount < 3) return std::nullopt;

    HeaderRewrite rewrite;
    rewrite.entriesKept = static_cast<std::uint32_t>(std::min<std::uint64_t>(stored.tableEntries, 256));
    // A later header's masks lie inside it, so its table follows at once.
    rewrite.tableStart = static_cast<std::int64_t>(kFileHeaderBytes + stored.size);
    rewrite.pixelStart = layout.PixelStart();
    // The library keeps at most 256 entries and skips the rest; said once here, it has none to skip.
    h.biSize = kInfoHeaderBytes;
    // A count of 0 stays 0 and still means all the entries.
    if (h.biClrUsed > 256) h.biClrUsed = 256;

    // The pixel length the original's bfSize gives is kept. The library takes it as bfSize less
    // the headers and the table, masks not counted; nothing (0) when the original gives none.
    const std::int64_t tableEnd =
        static_cast<std::int64_t>(kFileHeaderBytes + kInfoHeaderBytes + maskBytes) + 4 * rewrite.entriesKept;
    const std::int64_t length = std::max<std::int64_t>(0, std::int64_t{layout.file->bfSize} - rewrite.pixelStart);
    // With a 124-byte header, 32-bit bit fields, no table and bfSize 538, pixels start at 138 and
    // length is 400. The new tableEnd is 66, so bfSize becomes 66 - 12 + 400 = 454 and bfOffBits
    // 66.
    const FileHeader file{kBmpSignature, static_cast<std::uint32_t>(tableEnd - maskBytes + length),
                          static_cast<std::uint32_t>(tableEnd)};

    rewrite.head.resize(kFileHeaderBytes + kInfoHeaderBytes + maskBytes);
    EncodeFileHeader(file, std::span(rewrite.head).first<kFileHeaderBytes>());
    EncodeInfoHeader(h, std::span(rewrite.head).subspan<kFileHeaderBytes, kInfoHeaderBytes>());
    for (std::uint32_t i = 0; i < maskBytes / 4; ++i)
        StoreLE32(&rewrite.head[kFileHeaderBytes + kInfoHeaderBytes + 4 * i], stored.masks[i]);
    return rewrite;
}

}  // namespace px
