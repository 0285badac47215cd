// The BMP file format: reader and writer of the store's image.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/BitsGuard.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/SizeMath.h"
#include "pixdrop/image/Widening.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Streams.h"
#include "pixdrop/platform/Uninitialized.h"

namespace px {

namespace {

constexpr std::int32_t kWidenStrip = 1 << 20;

// Where the pixel data begin and how long the file says they are.
struct PixelPlacement {
    std::int64_t colorTableEnd;  // file offset right after the colour table
    std::int64_t length;         // from bfSize; may be 0 or negative in a damaged file
};

FileHeader ReadFileHeader(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderBytes> b;
    stream.ReadBuffer(b.data(), b.size());
    return DecodeFileHeader(b);
}

// The masks and colour table after a 40-byte header.
PixelPlacement ReadInfoTable(TStream& stream, const FileHeader& file, const DibHeader& header, TPxDIBInfos& infos) {
    BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    h = header.info;
    if (!IsFileBitCount(h.biBitCount)) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid BitCout");

    const std::int64_t colors = TableEntries(h);
    const std::int64_t kept = std::min<std::int64_t>(colors, kPxMaxColors);
    const std::int64_t tableEnd = static_cast<std::int64_t>(kFileHeaderBytes + PackedInfoBytes(kInfoHeaderBytes, h));
    stream.ReadBuffer(QuadBytes(infos.BitmapInfo.bmiColors),
                      static_cast<std::size_t>(MaskBytes(h) + kQuadBytes * static_cast<std::uint64_t>(kept)));
    if (colors > kPxMaxColors) stream.Seek(4 * (colors - kPxMaxColors), TSeekOrigin::soCurrent);
    h.biClrUsed = static_cast<std::uint32_t>(kept);

    // bfSize less the headers and the colour table, the 12 bytes of a bit-field header's masks not
    // taken off (the writer leaves them out of bfSize to match). 16- and 32-bit files do not use it.
    return {tableEnd, static_cast<std::int64_t>(file.bfSize) - (tableEnd - MaskBytes(h))};
}

// The colour triples after a core header, whose bytes are at the start of raw.
PixelPlacement ReadCoreTable(TStream& stream, const FileHeader& file, const DibHeader& header,
                             std::span<const std::uint8_t, kCoreHeaderBytes> raw, TPxDIBInfos& infos) {
    const int bitCount = header.info.biBitCount;
    if (!IsStoredBitCount(bitCount)) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid BitCount");
    auto* core = reinterpret_cast<std::uint8_t*>(&infos.BitmapInfo);
    std::memcpy(core, raw.data(), kCoreHeaderBytes);
    const std::uint64_t infoBytes = CoreInfoBytes(bitCount);
    stream.ReadBuffer(core + kCoreHeaderBytes, static_cast<std::size_t>(infoBytes - kCoreHeaderBytes));
    ConvertCoreHeader(infos);
    const auto tableEnd = static_cast<std::int64_t>(kFileHeaderBytes + infoBytes);
    return {tableEnd, static_cast<std::int64_t>(file.bfSize) - tableEnd};
}

// A stream that knows its length refuses pixels it does not hold before their buffer is made, as
// the read would refuse them after: a header of a few bytes can declare gigabytes. Pipes do not
// know their length (-1), and devices may answer 0; their reads find out.
void RequireStreamHolds(TStream& stream, std::int64_t bytes) {
    if (bytes <= 0) return;
    const std::int64_t size = stream.GetSize();
    if (size > 0 && size - stream.GetPosition() < bytes) throw EReadError("Stream read error");
}

// Reads the pixels of a 1-, 4-, 8- or 24-bit file as they are stored, compressed or not.
void ReadStoredPixels(TStream& stream, std::int64_t length, std::int64_t imageBytes, TPxDIBInfos& infos,
                      TPxBitsGuard& guard) {
    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    // Everything after would read past the buffer of a short uncompressed image.
    if (h.biCompression == BI_RGB && length > 0 && length < imageBytes)
        throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Pixel Data is Too Short");
    if (length > kPxLargestBuffer) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Pixel Data is Too Large");
    RequireStreamHolds(stream, length);
    guard.Allocate(static_cast<std::int32_t>(std::max<std::int64_t>(length, 0)));
    stream.ReadBuffer(infos.Bits, static_cast<std::size_t>(infos.BitsSize));
}

// The checks made before a 16- or 32-bit picture's store, in their order, and what they find.
struct Widening {
    TPxWidener widener;
    std::int32_t rows;
    std::int32_t sourceRow;
    std::int32_t target;
};

Widening CheckWidening(TStream& stream, const TPxDIBInfos& infos, TPxWidener::Order order) {
    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    const std::int32_t rows = static_cast<std::int32_t>(std::llabs(h.biHeight));
    const auto sourceRow = ImageBytes(h.biWidth, 1, h.biBitCount);
    const auto target = ImageBytes(h.biWidth, rows, 24);
    if (!sourceRow || !target) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Image is Too Large");
    TPxWidener widener(infos, "TPxInternalDIB.LoadFromStream: Invalid Masks", order);
    RequireStreamHolds(stream, static_cast<std::int64_t>(*sourceRow) * rows);
    return {widener, rows, *sourceRow, *target};
}

// Reads 16- or 32-bit rows and stores them as 24-bit rows in the file's row order.
void ReadWidenedPixels(TStream& stream, TPxDIBInfos& infos, TPxBitsGuard& guard) {
    const Widening w = CheckWidening(stream, infos, TPxWidener::Order::kBgr);
    guard.Allocate(w.target);

    const std::int32_t targetRow = GetRowBytes(infos.BitmapInfo.bmiHeader.biWidth, 24);
    // Read in strips of whole rows: few reads, and no second buffer the size of the file.
    const std::int32_t stripRows =
        std::clamp<std::int32_t>(kWidenStrip / std::max(w.sourceRow, 1), 1, std::max(w.rows, 1));
    const std::size_t rowBytes = static_cast<std::uint32_t>(w.sourceRow);
    const auto strip = px::MakeUninitialized<std::uint8_t[]>(rowBytes * static_cast<std::uint32_t>(stripRows));
    for (std::int32_t first = 0; first < w.rows; first += stripRows) {
        const std::int32_t count = std::min(stripRows, w.rows - first);
        stream.ReadBuffer(strip.get(), rowBytes * static_cast<std::uint32_t>(count));
        for (std::int32_t r = 0; r < count; ++r)
            w.widener.Row(strip.get() + rowBytes * static_cast<std::uint32_t>(r),
                          infos.Bits + static_cast<std::int64_t>(targetRow) * (first + r));
    }
    TPxWidener::Finish(infos);
}

// The headers and the colour table or masks into infos, each checked, and the stream moved to the
// pixels. Tells how long the pixel data are and how large the picture is as the store holds it.
struct Head {
    std::int64_t length;
    std::int32_t imageBytes;
};

Head ReadHead(TStream& stream, TPxDIBInfos& infos) {
    const FileHeader file = ReadFileHeader(stream);
    if (file.bfType != kBmpSignature) throw EPxDIBInvalidDIBFile("TPxInternalDIB.LoadFromFile: File type is invalid");

    // The size tells the kind and how much more to read. The library reads the core and 40-byte
    // kinds only, and refuses the rest before reading on.
    std::array<std::uint8_t, kInfoHeaderBytes> raw;
    stream.ReadBuffer(raw.data(), 4);
    const std::uint32_t headerSize = LoadLE32(raw.data());
    const HeaderKind kind = HeaderKindOf(headerSize);
    if (kind != HeaderKind::kInfo && kind != HeaderKind::kCore)
        throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size");
    stream.ReadBuffer(&raw[4], headerSize - 4);
    const DibHeader header = *DecodeHeader(std::span(raw).first(headerSize));
    PixelPlacement pixels = kind == HeaderKind::kInfo
                                ? ReadInfoTable(stream, file, header, infos)
                                : ReadCoreTable(stream, file, header, std::span(raw).first<kCoreHeaderBytes>(), infos);

    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    if (h.biWidth <= 0 || h.biHeight == 0)
        throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid Width or Height");
    // The image as it will be held, uncompressed (RLE files decode to it; 16 and 32 bits widen to 24),
    // must fit the model.
    const auto imageBytes = ImageBytes(h.biWidth, h.biHeight, IsWidenedBitCount(h.biBitCount) ? 24 : h.biBitCount);
    if (!imageBytes) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Image is Too Large");

    // Pixel data that bfOffBits places after a gap are read from there. An offset at or past bfSize
    // leaves no pixels behind it, so it is taken as wrong, and the pixels follow the colour table.
    if (file.bfOffBits > pixels.colorTableEnd && file.bfOffBits < file.bfSize) {
        stream.Seek(file.bfOffBits - pixels.colorTableEnd, TSeekOrigin::soCurrent);
        pixels.length = static_cast<std::int64_t>(file.bfSize) - file.bfOffBits;
    }
    return {pixels.length, *imageBytes};
}

}  // namespace

std::int32_t GetMaskShift(std::uint32_t mask) { return MaskShift(mask); }

void ConvertCoreHeader(TPxDIBInfos& infos) {
    std::array<std::uint8_t, kCoreHeaderBytes + kTripleBytes * kPxMaxColors> core;
    std::memcpy(core.data(), &infos.BitmapInfo, core.size());

    BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    h = CoreAsInfoHeader(DecodeCoreHeader(std::span(core).first<kCoreHeaderBytes>()));
    h.biClrUsed = PaletteSize(h.biBitCount);
    for (std::uint32_t i = 0; i < h.biClrUsed; ++i) {
        const std::uint8_t* triple = &core[kCoreHeaderBytes + kTripleBytes * i];
        infos.BitmapInfo.bmiColors[i] = RGBQUAD{triple[0], triple[1], triple[2], 0};
    }
}

void TPxInternalDIB::LoadFromStream(TStream& stream) {
    TPxDIBInfos infos{};
    TPxBitsGuard guard(infos);
    const Head head = ReadHead(stream, infos);
    if (IsWidenedBitCount(infos.BitmapInfo.bmiHeader.biBitCount))
        ReadWidenedPixels(stream, infos, guard);
    else
        ReadStoredPixels(stream, head.length, head.imageBytes, infos, guard);

    Adopt(infos);
    guard.HandOver();
}

std::optional<TPxFilePixels> ReadWidenedHead(TStream& stream, TPxWidener::Order order) {
    TPxDIBInfos infos{};
    ReadHead(stream, infos);
    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    if (!IsWidenedBitCount(h.biBitCount)) return std::nullopt;
    const Widening w = CheckWidening(stream, infos, order);
    return TPxFilePixels{w.widener, stream.GetPosition(), w.sourceRow, h.biWidth, w.rows, h.biHeight > 0};
}

void TPxInternalDIB::SaveToStream(TStream& stream) {
    const BITMAPINFOHEADER& h = DIBInfos.BitmapInfo.bmiHeader;
    const auto offBits = static_cast<std::uint32_t>(kFileHeaderBytes + PackedInfoBytes(kInfoHeaderBytes, h));

    std::array<std::uint8_t, kFileHeaderBytes + kInfoHeaderBytes + kQuadBytes * kPxColorSlots> head{};
    const auto headers = std::span(head).first<kFileHeaderBytes + kInfoHeaderBytes>();
    // bfSize leaves the masks out, as the reader does when it takes the pixel length from it.
    EncodeFileHeader({kBmpSignature, offBits - MaskBytes(h) + static_cast<std::uint32_t>(DIBInfos.BitsSize), offBits},
                     headers.first<kFileHeaderBytes>());
    EncodeInfoHeader(h, headers.last<kInfoHeaderBytes>());
    std::memcpy(&head[headers.size()], DIBInfos.BitmapInfo.bmiColors, offBits - headers.size());
    stream.WriteBuffer(head.data(), offBits);
    stream.WriteBuffer(DIBInfos.Bits, static_cast<std::size_t>(DIBInfos.BitsSize));
}

}  // namespace px
