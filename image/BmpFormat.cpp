// The BMP file format: reader and writer of the store's image.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "image/BitsGuard.h"
#include "image/ByteOrder.h"
#include "image/PxDIB.h"
#include "image/SizeMath.h"
#include "image/Widening.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace px {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr std::uint32_t kMaskBytes = 3 * 4;
constexpr std::int32_t kWidenStrip = 1 << 20;

struct FileHeader {
    std::uint16_t bfType;
    std::uint32_t bfSize;
    std::uint32_t bfOffBits;
};

// Where the pixel data begin and how long the file says they are.
struct PixelPlacement {
    std::int64_t colorTableEnd;  // file offset right after the colour table
    std::int64_t length;         // from bfSize; may be 0 or negative in a damaged file
};

FileHeader ReadFileHeader(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderBytes> b;
    stream.ReadBuffer(b.data(), b.size());
    return {LoadLE16(&b[0]), LoadLE32(&b[2]), LoadLE32(&b[10])};
}

bool IsInfoBitCount(std::uint32_t bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

PixelPlacement ReadInfoHeader(TStream& stream, const FileHeader& file, TPxDIBInfos& infos) {
    std::array<std::uint8_t, kInfoHeaderBytes> b;
    StoreLE32(&b[0], kInfoHeaderBytes);
    stream.ReadBuffer(&b[4], kInfoHeaderBytes - 4);
    BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    h = DecodeInfoHeader(b);
    if (!IsInfoBitCount(h.biBitCount)) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid BitCout");

    const std::int64_t colors = h.biClrUsed != 0 ? h.biClrUsed : GetNumColors(h.biBitCount);
    const std::int64_t kept = std::min<std::int64_t>(colors, kPxMaxColors);
    const std::int64_t masks = h.biCompression == BI_BITFIELDS ? kMaskBytes : 0;
    stream.ReadBuffer(ColorAreaBytes(infos.BitmapInfo), static_cast<std::size_t>(masks + 4 * kept));
    if (colors > kPxMaxColors) stream.Seek(4 * (colors - kPxMaxColors), TSeekOrigin::soCurrent);
    h.biClrUsed = static_cast<std::uint32_t>(kept);

    // The masks are not subtracted: only 16- and 32-bit files use them, and those ignore the length.
    return {static_cast<std::int64_t>(kFileHeaderBytes + kInfoHeaderBytes) + masks + 4 * colors,
            static_cast<std::int64_t>(file.bfSize) - static_cast<std::int64_t>(kFileHeaderBytes + kInfoHeaderBytes) -
                4 * colors};
}

PixelPlacement ReadCoreHeader(TStream& stream, const FileHeader& file, TPxDIBInfos& infos) {
    auto* raw = reinterpret_cast<std::uint8_t*>(&infos.BitmapInfo);
    StoreLE32(raw, kCoreHeaderBytes);
    stream.ReadBuffer(raw + 4, kCoreHeaderBytes - 4);
    const std::uint16_t bitCount = LoadLE16(raw + 10);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid BitCount");
    const std::int64_t tableBytes = 3 * GetNumColors(bitCount);
    stream.ReadBuffer(raw + kCoreHeaderBytes, static_cast<std::size_t>(tableBytes));
    ConvertCoreHeader(infos);
    const std::int64_t tableEnd = static_cast<std::int64_t>(kFileHeaderBytes + kCoreHeaderBytes) + tableBytes;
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

// Reads 16- or 32-bit rows and stores them as 24-bit rows in the file's row order.
void ReadWidenedPixels(TStream& stream, TPxDIBInfos& infos, TPxBitsGuard& guard) {
    BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    const std::int32_t rows = static_cast<std::int32_t>(std::llabs(h.biHeight));
    const auto sourceRow = ImageBytes(h.biWidth, 1, h.biBitCount);
    const auto target = ImageBytes(h.biWidth, rows, 24);
    if (!sourceRow || !target) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Image is Too Large");
    const TPxWidener widener(infos, "TPxInternalDIB.LoadFromStream: Invalid Masks");
    RequireStreamHolds(stream, static_cast<std::int64_t>(*sourceRow) * rows);
    guard.Allocate(*target);

    const std::int32_t targetRow = GetRowBytes(h.biWidth, 24);
    // Read in strips of whole rows: few reads, and no second buffer the size of the file.
    const std::int32_t stripRows = std::clamp<std::int32_t>(kWidenStrip / std::max(*sourceRow, 1), 1, std::max(rows, 1));
    const std::size_t rowBytes = static_cast<std::uint32_t>(*sourceRow);
    const auto strip = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes * static_cast<std::uint32_t>(stripRows));
    for (std::int32_t first = 0; first < rows; first += stripRows) {
        const std::int32_t count = std::min(stripRows, rows - first);
        stream.ReadBuffer(strip.get(), rowBytes * static_cast<std::uint32_t>(count));
        for (std::int32_t r = 0; r < count; ++r)
            widener.Row(strip.get() + rowBytes * static_cast<std::uint32_t>(r),
                        infos.Bits + static_cast<std::int64_t>(targetRow) * (first + r));
    }
    TPxWidener::Finish(infos);
}

}  // namespace

std::int32_t GetMaskShift(std::uint32_t mask) {
    std::int32_t n = 0;
    while (mask >= 256) {
        mask /= 2;
        ++n;
    }
    while (mask < 128) {
        mask *= 2;
        --n;
    }
    return n;
}

void ConvertCoreHeader(TPxDIBInfos& infos) {
    constexpr std::size_t kCoreBytes = kCoreHeaderBytes + 3 * kPxMaxColors;
    std::array<std::uint8_t, kCoreBytes> core;
    std::memcpy(core.data(), &infos.BitmapInfo, core.size());

    const std::uint16_t bitCount = LoadLE16(&core[10]);
    BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    h = BITMAPINFOHEADER{};
    h.biSize = kInfoHeaderBytes;
    h.biWidth = LoadLE16(&core[4]);
    h.biHeight = LoadLE16(&core[6]);
    h.biPlanes = LoadLE16(&core[8]);
    h.biBitCount = bitCount;
    h.biClrUsed = static_cast<std::uint32_t>(GetNumColors(bitCount));
    for (std::uint32_t i = 0; i < h.biClrUsed; ++i) {
        const std::uint8_t* triple = &core[kCoreHeaderBytes + 3 * i];
        infos.BitmapInfo.bmiColors[i] = RGBQUAD{triple[0], triple[1], triple[2], 0};
    }
}

void TPxInternalDIB::LoadFromStream(TStream& stream) {
    TPxDIBInfos infos{};
    TPxBitsGuard guard(infos);

    const FileHeader file = ReadFileHeader(stream);
    if (file.bfType != kBmpSignature)
        throw EPxDIBInvalidDIBFile("TPxInternalDIB.LoadFromFile: File type is invalid");

    std::array<std::uint8_t, 4> sizeBytes;
    stream.ReadBuffer(sizeBytes.data(), sizeBytes.size());
    const std::uint32_t headerSize = LoadLE32(sizeBytes.data());
    PixelPlacement pixels;
    if (headerSize == kInfoHeaderBytes)
        pixels = ReadInfoHeader(stream, file, infos);
    else if (headerSize == kCoreHeaderBytes)
        pixels = ReadCoreHeader(stream, file, infos);
    else
        throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size");

    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    if (h.biWidth <= 0 || h.biHeight == 0)
        throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Invalid Width or Height");
    // The image as it will be held, uncompressed (RLE files decode to it; 16 and 32 bits widen to 24),
    // must fit the model.
    const bool widened = h.biBitCount == 16 || h.biBitCount == 32;
    const auto imageBytes = ImageBytes(h.biWidth, h.biHeight, widened ? 24 : h.biBitCount);
    if (!imageBytes) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromStream: Image is Too Large");

    // Pixel data that bfOffBits places after a gap are read from there. An offset at or past bfSize
    // leaves no pixels behind it, so it is taken as wrong, and the pixels follow the colour table.
    if (file.bfOffBits > pixels.colorTableEnd && file.bfOffBits < file.bfSize) {
        stream.Seek(file.bfOffBits - pixels.colorTableEnd, TSeekOrigin::soCurrent);
        pixels.length = static_cast<std::int64_t>(file.bfSize) - file.bfOffBits;
    }

    if (widened)
        ReadWidenedPixels(stream, infos, guard);
    else
        ReadStoredPixels(stream, pixels.length, *imageBytes, infos, guard);

    Adopt(infos);
    guard.HandOver();
}

void TPxInternalDIB::SaveToStream(TStream& stream) {
    const BITMAPINFOHEADER& h = DIBInfos.BitmapInfo.bmiHeader;
    const std::uint32_t maskBytes = WrittenMaskBytes(h);
    const std::uint32_t tableBytes = WrittenColorTableBytes(h);
    constexpr auto kHeadersBytes = static_cast<std::uint32_t>(kFileHeaderBytes + kInfoHeaderBytes);
    const std::uint32_t offBits = kHeadersBytes + maskBytes + tableBytes;

    std::array<std::uint8_t, kFileHeaderBytes + kInfoHeaderBytes + 4 * kPxColorSlots> head{};
    StoreLE16(&head[0], kBmpSignature);
    // bfSize leaves the masks out, as the reader does when it takes the pixel length from it.
    StoreLE32(&head[2], offBits - maskBytes + static_cast<std::uint32_t>(DIBInfos.BitsSize));
    StoreLE32(&head[10], offBits);
    EncodeInfoHeader(h, std::span<std::uint8_t, kInfoHeaderBytes>(&head[kFileHeaderBytes], kInfoHeaderBytes));
    std::memcpy(&head[kFileHeaderBytes + kInfoHeaderBytes], DIBInfos.BitmapInfo.bmiColors, maskBytes + tableBytes);
    stream.WriteBuffer(head.data(), offBits);
    stream.WriteBuffer(DIBInfos.Bits, static_cast<std::size_t>(DIBInfos.BitsSize));
}

}  // namespace px
