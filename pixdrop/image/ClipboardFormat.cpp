// The packed DIB of the clipboard: header, masks, colour table and pixels in one global block.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/BitsGuard.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/SizeMath.h"
#include "pixdrop/image/Widening.h"
#include "pixdrop/platform/GlobalMemory.h"

namespace px {

namespace {

constexpr const char* kInvalidData = "TPxDIB.LoadFromClipboardFormat: Invalid Clipboard Data";
constexpr const char* kTooLarge = "TPxInternalDIB.LoadFromClipboardFormat: Image is Too Large";
// Header, three mask slots and 256 colours: all of a block's info that a store keeps.
constexpr std::size_t kMostInfoKept = kInfoHeaderBytes + kMaskBytes + kQuadBytes * kPxMaxColors;

// The locked bytes of a block, unlocked on every path.
class LockedBlock {
public:
    explicit LockedBlock(HGLOBAL block)
        : block_(block), bytes_(static_cast<const std::uint8_t*>(GlobalLock(block))), size_(GlobalSize(block)) {
        if (bytes_ == nullptr) throw EPxDIBInvalidDIB(kInvalidData);
    }
    ~LockedBlock() { GlobalUnlock(block_); }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    const std::uint8_t* Bytes() const { return bytes_; }
    std::size_t Size() const { return size_; }
    // Refuses a block too short for what its header says it holds.
    void Require(std::uint64_t bytes) const {
        if (bytes > size_) throw EPxDIBInvalidDIB(kInvalidData);
    }

private:
    HGLOBAL block_;
    const std::uint8_t* bytes_;
    std::size_t size_;
};

// Reads the header and colour table into infos; returns the offset of the pixels. Only the info
// kept must be there yet: entries past it are skipped, as the file reader skips them, and a block
// without them is found short with its pixels.
std::uint64_t ReadInfo(const LockedBlock& block, TPxDIBInfos& infos) {
    block.Require(4);
    const std::uint32_t headerSize = LoadLE32(block.Bytes());
    const HeaderKind kind = HeaderKindOf(headerSize);
    if (kind != HeaderKind::kInfo && kind != HeaderKind::kCore) throw EPxDIBInvalidDIB(kInvalidData);
    block.Require(headerSize);
    const DibHeader header = *DecodeHeader(std::span(block.Bytes(), headerSize));
    if (kind == HeaderKind::kInfo) {
        BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
        h = header.info;
        const std::uint64_t infoSize = PackedInfoBytes(kInfoHeaderBytes, h);
        const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(infoSize, kMostInfoKept));
        block.Require(kept);
        std::memcpy(QuadBytes(infos.BitmapInfo.bmiColors), block.Bytes() + kInfoHeaderBytes, kept - kInfoHeaderBytes);
        h.biClrUsed = std::min<std::uint32_t>(TableEntries(h), kPxMaxColors);
        return infoSize;
    }
    const std::uint64_t infoSize = CoreInfoBytes(header.info.biBitCount);
    block.Require(infoSize);
    std::memcpy(&infos.BitmapInfo, block.Bytes(), static_cast<std::size_t>(infoSize));
    ConvertCoreHeader(infos);
    return infoSize;
}

}  // namespace

void TPxInternalDIB::LoadFromClipboardFormat(HGLOBAL data) {
    const LockedBlock block(data);
    TPxDIBInfos infos{};
    TPxBitsGuard guard(infos);
    const std::uint64_t offset = ReadInfo(block, infos);

    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    // A negative width is refused here as the BMP reader refuses it.
    if (h.biWidth <= 0 || h.biHeight == 0)
        throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromClipboardFormat: Invalid Width or Height");
    const std::uint16_t bitCount = h.biBitCount;
    const bool stored = IsStoredBitCount(bitCount);
    if (!IsFileBitCount(bitCount)) throw EPxDIBInvalidDIB("TPxInternalDIB.LoadFromClipboardFormat: Invalid biBitCount");
    const auto imageBytes = ImageBytes(h.biWidth, h.biHeight, stored ? bitCount : 24);
    if (!imageBytes) throw EPxDIBInvalidDIB(kTooLarge);

    // The checks come in the file reader's order: sizes, masks, then the data that must be there.
    if (stored) {
        block.Require(offset);
        const std::uint64_t pixelBytes = block.Size() - offset;
        // Uncompressed rows must all be there; a code stream is taken as long as the block is.
        if (h.biCompression == BI_RGB && pixelBytes < static_cast<std::uint64_t>(*imageBytes))
            throw EPxDIBInvalidDIB(kInvalidData);
        if (pixelBytes > static_cast<std::uint64_t>(kPxLargestBuffer)) throw EPxDIBInvalidDIB(kTooLarge);
        guard.Allocate(static_cast<std::int32_t>(pixelBytes));
        std::memcpy(infos.Bits, block.Bytes() + offset, static_cast<std::size_t>(pixelBytes));
    } else {
        const std::int32_t rows = static_cast<std::int32_t>(std::llabs(h.biHeight));
        const auto sourceStride = ImageBytes(h.biWidth, 1, bitCount);
        if (!sourceStride) throw EPxDIBInvalidDIB(kTooLarge);
        const TPxWidener widener(infos, "TPxInternalDIB.LoadFromClipboardFormat: Invalid Masks");
        block.Require(offset + static_cast<std::uint64_t>(*sourceStride) * static_cast<std::uint32_t>(rows));
        guard.Allocate(*imageBytes);
        const std::uint8_t* pixels = block.Bytes() + offset;
        const std::int32_t targetStride = GetRowBytes(h.biWidth, 24);
        for (std::int32_t r = 0; r < rows; ++r)
            widener.Row(pixels + static_cast<std::int64_t>(*sourceStride) * r,
                        infos.Bits + static_cast<std::int64_t>(targetStride) * r);
        TPxWidener::Finish(infos);
    }

    Adopt(infos);
    guard.HandOver();
}

void TPxInternalDIB::SaveToClipboardFormat(HGLOBAL& data) const {
    const BITMAPINFOHEADER& h = DIBInfos.BitmapInfo.bmiHeader;
    const auto infoLength = static_cast<std::size_t>(PackedInfoBytes(kInfoHeaderBytes, h));
    const std::size_t total = infoLength + static_cast<std::size_t>(DIBInfos.BitsSize);
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
    if (block == 0) throw EOutOfMemory("TPxInternalDIB.SaveToClipboardFormat: Out Of Memory");
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
    EncodeInfoHeader(h, std::span<std::uint8_t, kInfoHeaderBytes>(bytes, kInfoHeaderBytes));
    std::memcpy(bytes + kInfoHeaderBytes, DIBInfos.BitmapInfo.bmiColors, infoLength - kInfoHeaderBytes);
    std::memcpy(bytes + infoLength, DIBInfos.Bits, static_cast<std::size_t>(DIBInfos.BitsSize));
    GlobalUnlock(block);
    data = block;
}

}  // namespace px
