#pragma once

// The byte rules of a device-independent bitmap, written once: the sizes and field offsets of its
// headers and their little-endian form, rows, what a bit count implies, pixel indices, colour
// masks, the one header decoder, and dispatch on the bit count. Plain rules over bytes, for the
// image library, the drawing layer and the programs alike.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "pixdrop/format/DibTypes.h"

namespace px {

inline constexpr std::size_t kFileHeaderBytes = 14;
inline constexpr std::size_t kInfoHeaderBytes = 40;
inline constexpr std::size_t kCoreHeaderBytes = 12;
inline constexpr std::size_t kMaskBytes = 12;           // red, green and blue masks after a bit-field header
inline constexpr std::size_t kQuadBytes = 4;            // a colour-table entry after an info header
inline constexpr std::size_t kTripleBytes = 3;          // one after a core header
inline constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"

// Where the fields lie, counted from the start of their header.
namespace offset_of {
inline constexpr std::size_t bfType = 0, bfSize = 2, bfOffBits = 10;
inline constexpr std::size_t biSize = 0, biWidth = 4, biHeight = 8, biPlanes = 12, biBitCount = 14, biCompression = 16,
                             biSizeImage = 20, biXPelsPerMeter = 24, biYPelsPerMeter = 28, biClrUsed = 32,
                             biClrImportant = 36;
inline constexpr std::size_t bcSize = 0, bcWidth = 4, bcHeight = 6, bcPlanes = 8, bcBitCount = 10;
}  // namespace offset_of

// A header of an uncompressed DIB with no colour table and nothing else said.
constexpr BITMAPINFOHEADER PlainInfoHeader(std::int32_t width, std::int32_t height, int bitCount) {
    return {.biSize = kInfoHeaderBytes,
            .biWidth = width,
            .biHeight = height,
            .biPlanes = 1,
            .biBitCount = static_cast<std::uint16_t>(bitCount),
            .biCompression = BI_RGB,
            .biSizeImage = 0,
            .biXPelsPerMeter = 0,
            .biYPelsPerMeter = 0,
            .biClrUsed = 0,
            .biClrImportant = 0};
}

constexpr std::uint16_t LoadLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t LoadLE32(const std::uint8_t* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr void StoreLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr void StoreLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bytes of one uncompressed row, padded to whole 32-bit words; exact for any width and bit count a
// header can hold.
constexpr std::int64_t RowBytes(std::int64_t width, std::int64_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

// Pixels that are indices into a colour table.
constexpr bool IsPaletteBitCount(int bitCount) { return bitCount == 1 || bitCount == 4 || bitCount == 8; }
// What an image is held in, and all that a core header may have.
constexpr bool IsStoredBitCount(int bitCount) { return IsPaletteBitCount(bitCount) || bitCount == 24; }
// Direct colours that are read by their masks and held at 24 bits.
constexpr bool IsWidenedBitCount(int bitCount) { return bitCount == 16 || bitCount == 32; }
// All that an info header may have.
constexpr bool IsFileBitCount(int bitCount) { return IsStoredBitCount(bitCount) || IsWidenedBitCount(bitCount); }

// Colours the indices of a bit count address: 2, 16 or 256; 0 for direct colours.
constexpr std::uint32_t PaletteSize(int bitCount) { return IsPaletteBitCount(bitCount) ? 1u << bitCount : 0; }

// Bytes of colour masks between a header of headerBytes and its colour table: the three of a
// 40-byte bit-field header. Later headers hold their masks inside them, and no other compression
// has any here, alpha bit fields (6) included. The readers and the description of a stored file
// all count them so.
constexpr std::uint32_t MaskBytesAfter(std::uint64_t headerBytes, std::uint32_t compression) {
    return headerBytes == kInfoHeaderBytes && compression == BI_BITFIELDS ? static_cast<std::uint32_t>(kMaskBytes) : 0;
}

// The same for a header in the 40-byte form, as the library holds and writes it.
constexpr std::uint32_t MaskBytes(const BITMAPINFOHEADER& h) {
    return MaskBytesAfter(kInfoHeaderBytes, h.biCompression);
}

// Entries of the colour table that follows a header: a table of 0 entries means all that the bit
// count addresses. Every reader takes it so, and so the writers write that many.
constexpr std::uint32_t TableEntries(const BITMAPINFOHEADER& h) {
    return h.biClrUsed != 0 ? h.biClrUsed : PaletteSize(h.biBitCount);
}

// The entries of the table that a pixel can reach.
constexpr std::uint32_t ReachableEntries(const BITMAPINFOHEADER& h) {
    const std::uint32_t all = PaletteSize(h.biBitCount);
    return h.biClrUsed != 0 && h.biClrUsed < all ? h.biClrUsed : all;
}

constexpr std::uint64_t TableBytes(const BITMAPINFOHEADER& h) { return kQuadBytes * std::uint64_t{TableEntries(h)}; }

// From the start of a packed DIB with a header of headerBytes to its pixels: the header, the masks
// of a bit-field header, the colour table.
constexpr std::uint64_t PackedInfoBytes(std::uint64_t headerBytes, const BITMAPINFOHEADER& h) {
    return headerBytes + MaskBytes(h) + TableBytes(h);
}

// The same for a core header, whose table always has all the entries its bit count addresses.
constexpr std::uint64_t CoreInfoBytes(int bitCount) { return kCoreHeaderBytes + kTripleBytes * PaletteSize(bitCount); }

// Pixel x of a row of indices; 1- and 4-bit pixels fill a byte from its most significant bit.
// Read as a full word: narrowed to a byte here, the 4-bit choice compiles to slower code.
template <int Bits>
constexpr std::uint32_t GetIndex(const std::uint8_t* row, std::int64_t x) {
    static_assert(IsPaletteBitCount(Bits));
    if constexpr (Bits == 1)
        return row[x >> 3] >> (7 - (x & 7)) & 1u;
    else if constexpr (Bits == 4)
        return (x & 1) != 0 ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4u;
    else
        return row[x];
}

// Sets pixel x and leaves its neighbours in the byte; bits of index beyond the depth are dropped.
template <int Bits>
constexpr void PutIndex(std::uint8_t* row, std::int64_t x, std::uint32_t index) {
    static_assert(IsPaletteBitCount(Bits));
    if constexpr (Bits == 1) {
        std::uint8_t& byte = row[x >> 3];
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        byte = static_cast<std::uint8_t>((index & 1) != 0 ? byte | bit : byte & ~bit);
    } else if constexpr (Bits == 4) {
        std::uint8_t& byte = row[x >> 1];
        byte = static_cast<std::uint8_t>((x & 1) != 0 ? (byte & 0xF0) | (index & 0x0F) : (byte & 0x0F) | index << 4);
    } else {
        row[x] = static_cast<std::uint8_t>(index);
    }
}

// A colour value (red in the lowest byte, then green, then blue) of a pixel's blue, green and red
// bytes, and of a colour-table entry.
constexpr TColor BgrColor(const std::uint8_t* bgr) { return bgr[2] | bgr[1] << 8 | static_cast<TColor>(bgr[0]) << 16; }

constexpr TColor QuadColor(const RGBQUAD& q) {
    return q.rgbRed | static_cast<TColor>(q.rgbGreen) << 8 | static_cast<TColor>(q.rgbBlue) << 16;
}

// A colour table as bytes: an RGBQUAD's bytes are its file form, blue, green, red, 0.
inline std::uint8_t* QuadBytes(RGBQUAD* quads) { return reinterpret_cast<std::uint8_t*>(quads); }
inline const std::uint8_t* QuadBytes(const RGBQUAD* quads) { return reinterpret_cast<const std::uint8_t*>(quads); }
static_assert(std::is_standard_layout_v<RGBQUAD> && sizeof(RGBQUAD) == kQuadBytes);

struct ColorMasks {
    std::uint32_t red;
    std::uint32_t green;
    std::uint32_t blue;

    friend constexpr bool operator==(const ColorMasks&, const ColorMasks&) = default;
};

// The masks of 16- and 32-bit pixels without a bit-field header: 5 bits each, and a byte each.
constexpr ColorMasks DefaultMasks(int bitCount) {
    return bitCount == 32 ? ColorMasks{0xFF0000, 0x00FF00, 0x0000FF} : ColorMasks{0x7C00, 0x03E0, 0x001F};
}

// The masks of a bit-field header, where they lie: in the first three colour slots.
inline ColorMasks SlotMasks(const RGBQUAD* colorArea) {
    const std::uint8_t* b = QuadBytes(colorArea);
    return {LoadLE32(b), LoadLE32(b + kQuadBytes), LoadLE32(b + 2 * kQuadBytes)};
}

// How far a mask's highest bit lies above bit 7 (negative below it).
constexpr int MaskShift(std::uint32_t mask) { return static_cast<int>(std::bit_width(mask)) - 8; }

// One channel of a masked pixel as a byte: the masked bits moved so that the highest lands on bit 7.
// The low bits of a narrow channel stay 0: a 5-bit 31 becomes 248. A mask of 0 gives 0.
struct MaskChannel {
    std::uint32_t mask = 0;
    std::uint32_t right = 0;
    std::uint32_t left = 0;

    static constexpr MaskChannel Of(std::uint32_t mask) {
        const int shift = MaskShift(mask);
        return {mask, static_cast<std::uint32_t>(shift > 0 ? shift : 0),
                static_cast<std::uint32_t>(shift < 0 ? -shift : 0)};
    }

    constexpr std::uint8_t Extract(std::uint32_t v) const {
        return static_cast<std::uint8_t>((v & mask) >> right << left);
    }
};

// The n bytes at p, as the decoders below take them.
template <std::size_t N>
constexpr std::span<const std::uint8_t, N> BytesAt(const std::uint8_t* p) {
    return std::span<const std::uint8_t, N>(p, N);
}

// The fields of a file header that mean something; the reserved ones are written as 0.
struct FileHeader {
    std::uint16_t bfType = 0;
    std::uint32_t bfSize = 0;
    std::uint32_t bfOffBits = 0;
};

constexpr FileHeader DecodeFileHeader(std::span<const std::uint8_t, kFileHeaderBytes> b) {
    return {LoadLE16(&b[offset_of::bfType]), LoadLE32(&b[offset_of::bfSize]), LoadLE32(&b[offset_of::bfOffBits])};
}

constexpr void EncodeFileHeader(const FileHeader& f, std::span<std::uint8_t, kFileHeaderBytes> b) {
    for (std::uint8_t& byte : b) byte = 0;
    StoreLE16(&b[offset_of::bfType], f.bfType);
    StoreLE32(&b[offset_of::bfSize], f.bfSize);
    StoreLE32(&b[offset_of::bfOffBits], f.bfOffBits);
}

// The 40-byte header, biSize included.
constexpr BITMAPINFOHEADER DecodeInfoHeader(std::span<const std::uint8_t, kInfoHeaderBytes> b) {
    const auto i32 = [&](std::size_t at) { return static_cast<std::int32_t>(LoadLE32(&b[at])); };
    return {.biSize = LoadLE32(&b[offset_of::biSize]),
            .biWidth = i32(offset_of::biWidth),
            .biHeight = i32(offset_of::biHeight),
            .biPlanes = LoadLE16(&b[offset_of::biPlanes]),
            .biBitCount = LoadLE16(&b[offset_of::biBitCount]),
            .biCompression = LoadLE32(&b[offset_of::biCompression]),
            .biSizeImage = LoadLE32(&b[offset_of::biSizeImage]),
            .biXPelsPerMeter = i32(offset_of::biXPelsPerMeter),
            .biYPelsPerMeter = i32(offset_of::biYPelsPerMeter),
            .biClrUsed = LoadLE32(&b[offset_of::biClrUsed]),
            .biClrImportant = LoadLE32(&b[offset_of::biClrImportant])};
}

constexpr void EncodeInfoHeader(const BITMAPINFOHEADER& h, std::span<std::uint8_t, kInfoHeaderBytes> b) {
    const auto i32 = [&](std::size_t at, std::int32_t v) { StoreLE32(&b[at], static_cast<std::uint32_t>(v)); };
    StoreLE32(&b[offset_of::biSize], h.biSize);
    i32(offset_of::biWidth, h.biWidth);
    i32(offset_of::biHeight, h.biHeight);
    StoreLE16(&b[offset_of::biPlanes], h.biPlanes);
    StoreLE16(&b[offset_of::biBitCount], h.biBitCount);
    StoreLE32(&b[offset_of::biCompression], h.biCompression);
    StoreLE32(&b[offset_of::biSizeImage], h.biSizeImage);
    i32(offset_of::biXPelsPerMeter, h.biXPelsPerMeter);
    i32(offset_of::biYPelsPerMeter, h.biYPelsPerMeter);
    StoreLE32(&b[offset_of::biClrUsed], h.biClrUsed);
    StoreLE32(&b[offset_of::biClrImportant], h.biClrImportant);
}

// The 12-byte header: its fields are 16 bits wide, so its bit count lies at offset 10.
struct CoreHeader {
    std::uint32_t bcSize = 0;
    std::uint16_t bcWidth = 0;
    std::uint16_t bcHeight = 0;
    std::uint16_t bcPlanes = 0;
    std::uint16_t bcBitCount = 0;
};

constexpr CoreHeader DecodeCoreHeader(std::span<const std::uint8_t, kCoreHeaderBytes> b) {
    return {.bcSize = LoadLE32(&b[offset_of::bcSize]),
            .bcWidth = LoadLE16(&b[offset_of::bcWidth]),
            .bcHeight = LoadLE16(&b[offset_of::bcHeight]),
            .bcPlanes = LoadLE16(&b[offset_of::bcPlanes]),
            .bcBitCount = LoadLE16(&b[offset_of::bcBitCount])};
}

// A core header's fields in the 40-byte form: uncompressed, and a table of 0 entries, which means
// all that the bit count addresses, as a core header's table always has.
constexpr BITMAPINFOHEADER CoreAsInfoHeader(const CoreHeader& core) {
    BITMAPINFOHEADER h = PlainInfoHeader(core.bcWidth, core.bcHeight, core.bcBitCount);
    h.biPlanes = core.bcPlanes;
    return h;
}

// The kinds of header a DIB starts with, told apart by their size, the first field of each.
enum class HeaderKind {
    kUnknown,
    kCore,   // 12 bytes
    kInfo,   // 40 bytes
    kLater,  // 52, 56, 108 or 124 bytes: the fields of the 40-byte one, then its masks and more
};

constexpr HeaderKind HeaderKindOf(std::uint32_t size) {
    switch (size) {
        case kCoreHeaderBytes:
            return HeaderKind::kCore;
        case kInfoHeaderBytes:
            return HeaderKind::kInfo;
        case 52:
        case 56:
        case 108:
        case 124:
            return HeaderKind::kLater;
        default:
            return HeaderKind::kUnknown;
    }
}

// A header that carries its colour masks inside it, after the fields of the 40-byte one.
constexpr bool IsLaterHeader(std::uint32_t size) { return HeaderKindOf(size) == HeaderKind::kLater; }

// A header of any known kind, its fields in the 40-byte form (biSize 40).
struct DibHeader {
    HeaderKind kind = HeaderKind::kUnknown;
    std::uint32_t size = 0;  // as stored
    BITMAPINFOHEADER info{};
};

// The one decoder of a header, from its first byte, dispatching on its size. Nothing when the size
// is of no known kind or the bytes do not hold the whole header. Each reader keeps its own
// refusals: the library reads only the core and 40-byte kinds.
constexpr std::optional<DibHeader> DecodeHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return std::nullopt;
    const std::uint32_t size = LoadLE32(bytes.data());
    const HeaderKind kind = HeaderKindOf(size);
    if (kind == HeaderKind::kUnknown || bytes.size() < size) return std::nullopt;
    if (kind == HeaderKind::kCore)
        return DibHeader{kind, size, CoreAsInfoHeader(DecodeCoreHeader(bytes.first<kCoreHeaderBytes>()))};
    BITMAPINFOHEADER info = DecodeInfoHeader(bytes.first<kInfoHeaderBytes>());
    info.biSize = kInfoHeaderBytes;
    return DibHeader{kind, size, info};
}

// Dispatch on a bit count: WithDepth(kStoredDepths, bitCount, f, otherwise) calls f with
// Depth<N>{} for the N of the list that equals bitCount, or else otherwise(). Both give the same
// type; f is instantiated once for each depth, so its loops know their depth. A list is tried in
// its order, the commonest depths first: a pixel read may dispatch too.
template <int... Bits>
struct DepthList {};
inline constexpr DepthList<24, 8, 4, 1> kStoredDepths{};
inline constexpr DepthList<24, 32, 16, 8, 4, 1> kFileDepths{};

template <int Bits>
using Depth = std::integral_constant<int, Bits>;

template <int First, int... Rest, class F, class Otherwise>
constexpr decltype(auto) WithDepth(DepthList<First, Rest...>, int bitCount, F&& f, Otherwise&& otherwise) {
    if (bitCount == First) return f(Depth<First>{});
    if constexpr (sizeof...(Rest) == 0)
        return otherwise();
    else
        return WithDepth(DepthList<Rest...>{}, bitCount, f, otherwise);
}

}  // namespace px
