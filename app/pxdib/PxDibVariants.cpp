/*
 * Recognises unusual kinds of BMP file and rewrites a picture from one as a plain BMP in memory.
 * VariantOf and DecodeVariant both start from ReadFields, which finds the file header, inside a
 * bitmap array too, and gathers the fields; StoredOf then locates the colour table and the pixels.
 * VariantOf only describes what it finds, while DecodeVariant checks the sizes, makes the output
 * with its headers and table, and lets the decoder for the variant fill in the pixels. The
 * decoders count on that output being zero beforehand. What cannot be read is refused with
 * EPxDIBInvalidDIB.
 */
#include "app/pxdib/PxDibVariants.h"

#include <algorithm>
#include <cmath>

#include "app/pxdib/PxDibEmbedded.h"
#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/SizeMath.h"

namespace pixdrop {

namespace {

constexpr std::uint16_t kArraySignature = 0x4142;  // "BA", an OS/2 bitmap array
constexpr std::size_t kArrayHeaderBytes = 14;
// The value 4 is RLE24 or JPEG depending on the header, so it has to be settled whether a header
// is OS/2's before its compression is interpreted.
constexpr std::uint32_t kRle24 = 4;  // with an OS/2 2.x header
constexpr std::uint32_t kHuffman1D = 3;
constexpr std::uint32_t kAlphaBitFields = 6;
constexpr std::uint32_t kJpeg = 4;  // with a header of 40 bytes or more
constexpr std::uint32_t kPng = 5;
// Output bytes allowed on top of what the coded data could draw, since row ends and moves may
// leave much of a picture undrawn. With it, 400 bytes of RLE24 may stand for 400 / 4 * 255 * 3 +
// 1048576 = 1125076 bytes.
constexpr std::int64_t kRleSlack = 1 << 20;

[[noreturn]] void Refuse(const std::string& why) { throw px::EPxDIBInvalidDIB(why); }

// The fields a variant is read by, wherever its header sits; a header shorter than 40 bytes reads
// its missing fields as zero, as OS/2 2.x says they are.
struct Fields {
    std::size_t at = 0;  // where the BM file header starts
    std::uint32_t bfSize = 0;
    std::uint32_t bfOffBits = 0;
    std::uint32_t headerSize = 0;
    // 64 bits wide, so that the absolute value of the lowest 32-bit height does not overflow.
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::uint32_t clrUsed = 0;
};

// 40, 52 and 56 are left out because Windows headers have these sizes too. A 40-byte header is
// taken as OS/2's only by other signs: its place in an array, or a bfSize that gives the headers'
// size.
bool IsOs2V2Size(std::uint32_t size) { return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56; }

// Where the file header of the array's picture at index lies: each array header gives the offset
// of the next from the file's start, 0 in the last.
std::size_t ArrayPicture(std::span<const std::uint8_t> bytes, std::size_t index) {
    // Needs at least an array header, a file header and a core header in bytes, which ReadFields
    // checks first; without that the subtraction in the bounds check below could wrap round.
    std::size_t at = 0;
    for (std::size_t n = 0; n < index; ++n) {
        const std::uint32_t next = px::LoadLE32(bytes.data() + at + 6);
        if (next == 0)
            Refuse("the bitmap array holds " + std::to_string(n + 1) + (n == 0 ? " picture" : " pictures") +
                   ", so --index " + std::to_string(index) + " is beyond it (the first is 0)");
        // Forward only, so that a loop of offsets ends.
        if (next <= at || next > bytes.size() - kArrayHeaderBytes - px::kFileHeaderBytes - px::kCoreHeaderBytes ||
            px::LoadLE16(bytes.data() + next) != kArraySignature)
            Refuse("the bitmap array's picture " + std::to_string(n + 1) + " lies outside the file");
        at = next;
    }
    // The picture's own file header follows its array header directly, so index 0 gives 14 without
    // a single hop.
    return at + kArrayHeaderBytes;
}

// Gives nothing for bytes that are no BMP, are too short or have a header size outside the known
// range, but throws where the array has no picture at index.
std::optional<Fields> ReadFields(std::span<const std::uint8_t> bytes, std::size_t index = 0) {
    Fields f;
    if (bytes.size() < px::kFileHeaderBytes + 4) return std::nullopt;
    if (IsBitmapArray(bytes)) {
        if (bytes.size() < kArrayHeaderBytes + px::kFileHeaderBytes + px::kCoreHeaderBytes) return std::nullopt;
        f.at = ArrayPicture(bytes, index);
    }
    if (bytes.size() < f.at + px::kFileHeaderBytes + px::kCoreHeaderBytes) return std::nullopt;
    const std::uint8_t* file = bytes.data() + f.at;
    if (px::LoadLE16(file) != px::kBmpSignature) return std::nullopt;
    f.bfSize = px::LoadLE32(file + 2);
    f.bfOffBits = px::LoadLE32(file + 10);
    const std::uint8_t* h = file + px::kFileHeaderBytes;
    f.headerSize = px::LoadLE32(h);
    // The core header has unsigned 16-bit sizes and ends at the bit count. The fields left at zero
    // read as uncompressed with a full colour table.
    if (f.headerSize == px::kCoreHeaderBytes) {
        f.width = px::LoadLE16(h + 4);
        f.height = px::LoadLE16(h + 6);
        f.bitCount = px::LoadLE16(h + 10);
        return f;
    }
    if (f.headerSize < 16 || f.headerSize > 124) return std::nullopt;
    std::uint8_t info[px::kInfoHeaderBytes] = {};
    const std::size_t held = bytes.size() - f.at - px::kFileHeaderBytes;
    // Copies no more than the file holds, the header claims and info has room for. A 16-byte
    // header thus ends after the bit count, and compression, image size and colours used stay
    // zero. DecodeVariant refuses a header the file cuts short; here it only reads as zeros.
    std::copy_n(h, std::min<std::size_t>({held, f.headerSize, px::kInfoHeaderBytes}), info);
    f.width = static_cast<std::int32_t>(px::LoadLE32(info + 4));
    // The sign matters: a negative height means that the rows are stored top-down.
    f.height = static_cast<std::int32_t>(px::LoadLE32(info + 8));
    f.bitCount = px::LoadLE16(info + 14);
    f.compression = px::LoadLE32(info + 16);
    f.sizeImage = px::LoadLE32(info + 20);
    f.clrUsed = px::LoadLE32(info + 32);
    return f;
}

// Does not ask whether the header is OS/2's, where 4 means RLE24. VariantOf and DecodeVariant rule
// that out before they act on the answer.
std::optional<EmbeddedKind> EmbeddedOf(const Fields& f) {
    if (f.headerSize < px::kInfoHeaderBytes) return std::nullopt;
    if (f.compression == kJpeg) return EmbeddedKind::Jpeg;
    if (f.compression == kPng) return EmbeddedKind::Png;
    return std::nullopt;
}

// Declared ahead for Os2CompressionText, which names the bit order that only a trial decoding can
// tell.
bool HuffmanLsbFirst(std::span<const std::uint8_t> in, std::int64_t width, std::int64_t height);

// The colour table's entries as many as lie before the pixels, and the pixels, where bfOffBits
// puts them unless that is inside the table or past the file's end.
struct Stored {
    std::size_t tableStart = 0;
    std::size_t entryBytes = 0;
    std::size_t entries = 0;
    std::span<const std::uint8_t> pixels;
};

Stored StoredOf(const Fields& f, std::span<const std::uint8_t> file, std::size_t masksAfter) {
    Stored s;
    const bool core = f.headerSize == px::kCoreHeaderBytes;
    s.entryBytes = core ? px::kTripleBytes : px::kQuadBytes;
    // Counted from the file's start, as bfOffBits is even within an array, so the two compare
    // directly. masksAfter is the room that colour masks take between header and table.
    s.tableStart = f.at + px::kFileHeaderBytes + f.headerSize + masksAfter;
    if (f.bitCount <= 8 && !EmbeddedOf(f)) {
        s.entries = f.bitCount == 2 ? 4 : px::PaletteSize(f.bitCount);
        // The count in the header can only shorten the table: 0 means a full one, and 300 at 8
        // bits still leaves 256.
        if (!core && f.clrUsed != 0 && f.clrUsed < s.entries) s.entries = f.clrUsed;
        // Pixels that start inside the full table cut it short. With a core header at the file's
        // start and 8 bits the table starts at 26, so a bfOffBits of 74 leaves (74 - 26) / 3 = 16
        // entries.
        if (f.bfOffBits >= s.tableStart && f.bfOffBits < s.tableStart + s.entries * s.entryBytes)
            s.entries = (f.bfOffBits - s.tableStart) / s.entryBytes;
    }
    std::size_t pixelStart = f.bfOffBits;
    if (pixelStart < s.tableStart + s.entries * s.entryBytes || pixelStart >= file.size())
        pixelStart = s.tableStart + s.entries * s.entryBytes;
    // A table that runs past the end leaves no pixels rather than a span outside the file;
    // DecodeVariant refuses such a table afterwards.
    s.pixels = file.subspan(std::min(pixelStart, file.size()));
    return s;
}

std::string Os2CompressionText(const Fields& f, std::span<const std::uint8_t> file) {
    if (f.compression == kHuffman1D && f.bitCount == 1)
        return HuffmanLsbFirst(StoredOf(f, file, 0).pixels, f.width, std::llabs(f.height))
                   ? ", Huffman 1D, least significant bit first"
                   : ", Huffman 1D";
    if (f.compression == kRle24 && f.bitCount == 24) return ", RLE24";
    return "";
}

// The OS/2 file header's size field may give the headers' size in place of the file's.
bool SizeIsTheHeaders(const Fields& f, std::int64_t fileSize) {
    const std::int64_t headers = static_cast<std::int64_t>(px::kFileHeaderBytes) + f.headerSize;
    // With a 40-byte header that is a bfSize of 54. A file that really ends after its headers does
    // not count, as its size field is then simply right.
    return f.bfSize == headers && fileSize > headers;
}

std::uint8_t LinearToEncoded(std::int16_t value) {
    // 16-bit channels are s2.13 fixed point, linear light; the library holds sRGB-encoded bytes.
    const double v = std::clamp(value / 8192.0, 0.0, 1.0);
    // 8192 stands for 1.0 and gives 255; 4096 is 0.5, encodes to about 0.735 and gives 188.
    // Negative values and those above 1.0 have been clamped to the ends.
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(encoded * 255));
}

// RLE24, as RLE8 with a pixel of three bytes: runs, absolute runs padded to an even length, and the
// escapes for a row's end, the picture's end and a move. Rows are in file order, bottom-up.
void DecodeRle24(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::int64_t width, std::int64_t height,
                 std::int64_t rowBytes) {
    std::size_t i = 0;
    std::int64_t x = 0, y = 0;
    // A pixel outside the picture is dropped but still moves x on, so a run that is too long is
    // cut at the row's end instead of spilling into the next row.
    const auto put = [&](const std::uint8_t* bgr) {
        if (x < width && y < height) std::copy_n(bgr, 3, out.data() + y * rowBytes + x * 3);
        ++x;
    };
    while (i + 2 <= in.size() && y < height) {
        const std::uint8_t count = in[i], code = in[i + 1];
        if (count != 0) {
            // A run takes four bytes, the count and one pixel's three, of which code is the first.
            if (i + 4 > in.size()) break;
            for (int n = 0; n < count; ++n) put(&in[i + 1]);
            i += 4;
        } else if (code == 0) {
            x = 0;
            ++y;
            i += 2;
        } else if (code == 1) {
            break;
        } else if (code == 2) {
            if (i + 4 > in.size()) break;
            // The pixels jumped over are not written and keep the zeros of the output buffer.
            x += in[i + 2];
            y += in[i + 3];
            i += 4;
        } else {
            // Codes from 3 up count the pixels that follow one by one: code 3 means 9 bytes and
            // one of padding, so i moves on by 10 after the two bytes of the escape. A run cut
            // short by the data's end is dropped whole.
            const std::size_t bytes = 3 * std::size_t{code};
            i += 2;
            if (i + bytes > in.size()) break;
            for (int n = 0; n < code; ++n) put(&in[i + 3 * static_cast<std::size_t>(n)]);
            i += bytes + (bytes & 1);
        }
    }
}

// The one-dimensional code of fax (ITU-T T.4): terminating runs 0-63, make-up runs in steps of 64,
// the make-up runs both colours share from 1792, and the end of a line (run -1).
struct HuffmanCode {
    // The length is part of the code, since leading zeros do not show in the value: white 1000 is
    // a run of 3 and white 01000 a run of 11.
    int bits;
    std::uint32_t code;
    int run;
};
// Looked up by length and value together, so the order of entries does not matter to the decoder.
// No code is the beginning of another, which is why the first match can be taken at once.
constexpr HuffmanCode kWhiteCodes[] = {
    {8, 0b00110101, 0},     {6, 0b000111, 1},       {4, 0b0111, 2},         {4, 0b1000, 3},
    {4, 0b1011, 4},         {4, 0b1100, 5},         {4, 0b1110, 6},         {4, 0b1111, 7},
    {5, 0b10011, 8},        {5, 0b10100, 9},        {5, 0b00111, 10},       {5, 0b01000, 11},
    {6, 0b001000, 12},      {6, 0b000011, 13},      {6, 0b110100, 14},      {6, 0b110101, 15},
    {6, 0b101010, 16},      {6, 0b101011, 17},      {7, 0b0100111, 18},     {7, 0b0001100, 19},
    {7, 0b0001000, 20},     {7, 0b0010111, 21},     {7, 0b0000011, 22},     {7, 0b0000100, 23},
    {7, 0b0101000, 24},     {7, 0b0101011, 25},     {7, 0b0010011, 26},     {7, 0b0100100, 27},
    {7, 0b0011000, 28},     {8, 0b00000010, 29},    {8, 0b00000011, 30},    {8, 0b00011010, 31},
    {8, 0b00011011, 32},    {8, 0b00010010, 33},    {8, 0b00010011, 34},    {8, 0b00010100, 35},
    {8, 0b00010101, 36},    {8, 0b00010110, 37},    {8, 0b00010111, 38},    {8, 0b00101000, 39},
    {8, 0b00101001, 40},    {8, 0b00101010, 41},    {8, 0b00101011, 42},    {8, 0b00101100, 43},
    {8, 0b00101101, 44},    {8, 0b00000100, 45},    {8, 0b00000101, 46},    {8, 0b00001010, 47},
    {8, 0b00001011, 48},    {8, 0b01010010, 49},    {8, 0b01010011, 50},    {8, 0b01010100, 51},
    {8, 0b01010101, 52},    {8, 0b00100100, 53},    {8, 0b00100101, 54},    {8, 0b01011000, 55},
    {8, 0b01011001, 56},    {8, 0b01011010, 57},    {8, 0b01011011, 58},    {8, 0b01001010, 59},
    {8, 0b01001011, 60},    {8, 0b00110010, 61},    {8, 0b00110011, 62},    {8, 0b00110100, 63},
    {5, 0b11011, 64},       {5, 0b10010, 128},      {6, 0b010111, 192},     {7, 0b0110111, 256},
    {8, 0b00110110, 320},   {8, 0b00110111, 384},   {8, 0b01100100, 448},   {8, 0b01100101, 512},
    {8, 0b01101000, 576},   {8, 0b01100111, 640},   {9, 0b011001100, 704},  {9, 0b011001101, 768},
    {9, 0b011010010, 832},  {9, 0b011010011, 896},  {9, 0b011010100, 960},  {9, 0b011010101, 1024},
    {9, 0b011010110, 1088}, {9, 0b011010111, 1152}, {9, 0b011011000, 1216}, {9, 0b011011001, 1280},
    {9, 0b011011010, 1344}, {9, 0b011011011, 1408}, {9, 0b010011000, 1472}, {9, 0b010011001, 1536},
    {9, 0b010011010, 1600}, {6, 0b011000, 1664},    {9, 0b010011011, 1728},
};
// Black codes reach 13 bits, one more than the shared ones; the decoder may give up on a bit
// string only after it has compared that length.
constexpr HuffmanCode kBlackCodes[] = {
    {10, 0b0000110111, 0},
    {3, 0b010, 1},
    {2, 0b11, 2},
    {2, 0b10, 3},
    {3, 0b011, 4},
    {4, 0b0011, 5},
    {4, 0b0010, 6},
    {5, 0b00011, 7},
    {6, 0b000101, 8},
    {6, 0b000100, 9},
    {7, 0b0000100, 10},
    {7, 0b0000101, 11},
    {7, 0b0000111, 12},
    {8, 0b00000100, 13},
    {8, 0b00000111, 14},
    {9, 0b000011000, 15},
    {10, 0b0000010111, 16},
    {10, 0b0000011000, 17},
    {10, 0b0000001000, 18},
    {11, 0b00001100111, 19},
    {11, 0b00001101000, 20},
    {11, 0b00001101100, 21},
    {11, 0b00000110111, 22},
    {11, 0b00000101000, 23},
    {11, 0b00000010111, 24},
    {11, 0b00000011000, 25},
    {12, 0b000011001010, 26},
    {12, 0b000011001011, 27},
    {12, 0b000011001100, 28},
    {12, 0b000011001101, 29},
    {12, 0b000001101000, 30},
    {12, 0b000001101001, 31},
    {12, 0b000001101010, 32},
    {12, 0b000001101011, 33},
    {12, 0b000011010010, 34},
    {12, 0b000011010011, 35},
    {12, 0b000011010100, 36},
    {12, 0b000011010101, 37},
    {12, 0b000011010110, 38},
    {12, 0b000011010111, 39},
    {12, 0b000001101100, 40},
    {12, 0b000001101101, 41},
    {12, 0b000011011010, 42},
    {12, 0b000011011011, 43},
    {12, 0b000001010100, 44},
    {12, 0b000001010101, 45},
    {12, 0b000001010110, 46},
    {12, 0b000001010111, 47},
    {12, 0b000001100100, 48},
    {12, 0b000001100101, 49},
    {12, 0b000001010010, 50},
    {12, 0b000001010011, 51},
    {12, 0b000000100100, 52},
    {12, 0b000000110111, 53},
    {12, 0b000000111000, 54},
    {12, 0b000000100111, 55},
    {12, 0b000000101000, 56},
    {12, 0b000001011000, 57},
    {12, 0b000001011001, 58},
    {12, 0b000000101011, 59},
    {12, 0b000000101100, 60},
    {12, 0b000001011010, 61},
    {12, 0b000001100110, 62},
    {12, 0b000001100111, 63},
    {10, 0b0000001111, 64},
    {12, 0b000011001000, 128},
    {12, 0b000011001001, 192},
    {12, 0b000001011011, 256},
    {12, 0b000000110011, 320},
    {12, 0b000000110100, 384},
    {12, 0b000000110101, 448},
    {13, 0b0000001101100, 512},
    {13, 0b0000001101101, 576},
    {13, 0b0000001001010, 640},
    {13, 0b0000001001011, 704},
    {13, 0b0000001001100, 768},
    {13, 0b0000001001101, 832},
    {13, 0b0000001110010, 896},
    {13, 0b0000001110011, 960},
    {13, 0b0000001110100, 1024},
    {13, 0b0000001110101, 1088},
    {13, 0b0000001110110, 1152},
    {13, 0b0000001110111, 1216},
    {13, 0b0000001010010, 1280},
    {13, 0b0000001010011, 1344},
    {13, 0b0000001010100, 1408},
    {13, 0b0000001010101, 1472},
    {13, 0b0000001011010, 1536},
    {13, 0b0000001011011, 1600},
    {13, 0b0000001100100, 1664},
    {13, 0b0000001100101, 1728},
};

// Tried along with the table of either colour. The entry with run -1 is the end of line without
// extra fill bits before it.
constexpr HuffmanCode kSharedCodes[] = {
    {11, 0b00000001000, 1792},  {11, 0b00000001100, 1856},  {11, 0b00000001101, 1920},  {12, 0b000000010010, 1984},
    {12, 0b000000010011, 2048}, {12, 0b000000010100, 2112}, {12, 0b000000010101, 2176}, {12, 0b000000010110, 2240},
    {12, 0b000000010111, 2304}, {12, 0b000000011100, 2368}, {12, 0b000000011101, 2432}, {12, 0b000000011110, 2496},
    {12, 0b000000011111, 2560}, {12, 0b000000000001, -1},
};

// Rows of white and black runs, white first; a row ends when it is full or at an end of line. White
// is index 0. Rows are in file order. The codes' bits fill each byte from its most significant bit,
// or from its least where lsbFirst. Without out, nothing is drawn. Gives the rows decoded before
// the data ended or a bit string that is no code.
std::int64_t DecodeHuffman1D(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::int64_t width,
                             std::int64_t height, std::int64_t rowBytes, bool lsbFirst) {
    // Counts bits over the whole input: a row starts at the bit after the one before it, with no
    // alignment to a byte.
    std::size_t bit = 0;
    const std::size_t bits = in.size() * 8;
    std::int64_t y = 0;
    const auto next = [&] {
        // For bit 3 of a byte the shift is 4 from the most significant end and 3 from the least.
        // Callers check that a bit is left before they ask for it.
        const int shift = lsbFirst ? static_cast<int>(bit % 8) : 7 - static_cast<int>(bit % 8);
        return static_cast<std::uint32_t>((in[bit++ / 8] >> shift) & 1);
    };
    while (y < height && bit < bits) {
        std::int64_t x = 0;
        bool black = false;
        bool ended = false;
        while (!ended && bit < bits) {
            const std::span<const HuffmanCode> codes = black ? std::span(kBlackCodes) : std::span(kWhiteCodes);
            std::uint32_t code = 0;
            // A run of -2 means that no code has matched yet, and -1 an end of line.
            int length = 0, run = -2;
            while (run == -2 && bit < bits) {
                code = code << 1 | next();
                ++length;
                // Fill is a string of zeros of any length, during which code stays 0; the first 1
                // after it makes code 1 at a length the tables do not hold.
                if (length > 12 && code == 1) run = -1;  // an end of line after fill bits
                for (const std::span<const HuffmanCode> table : {codes, std::span<const HuffmanCode>(kSharedCodes)})
                    for (const HuffmanCode& c : table)
                        if (c.bits == length && c.code == code) run = c.run;
                // Comes after the table search, so that the 13-bit black codes have had their
                // chance. A code of 0 may still be fill and goes on.
                if (length > 12 && code != 0 && run == -2) return y;  // no code: the rest is lost
            }
            if (run == -2) return y;
            if (run == -1) {
                // An end of line before anything is drawn only introduces the row and is skipped.
                // Later it ends the row early, and the rest stays white.
                if (x != 0) ended = true;
                continue;
            }
            // A run longer than the row is clipped to it, which keeps the writes below inside the
            // row.
            const std::int64_t end = std::min<std::int64_t>(width, x + run);
            if (black && !out.empty())
                for (; x < end; ++x)
                    out[static_cast<std::size_t>(y * rowBytes + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            // White runs draw nothing, so x is still at their start and is moved here; after a
            // drawn black run this changes nothing.
            x = std::max(x, end);
            // Runs of 64 and more are make-up runs, which a terminating run of the same colour
            // follows: 100 white pixels come as 64 and then 36.
            if (run < 64) black = !black;
            // A row filled by a make-up run still waits for its terminating run. At a width of 64
            // a white row is 64 and then 0, and that 0 would otherwise be read as the start of the
            // next row.
            if (x >= width && run < 64) ended = true;
        }
        // A row that the data leaves unfinished is not counted, though the runs it had may be
        // drawn already.
        if (!ended) return y;
        ++y;
    }
    return y;
}

// Nothing in the header says how the codes fill a byte: the order that decodes more rows is the
// file's, the most significant bit first when both do as well.
bool HuffmanLsbFirst(std::span<const std::uint8_t> in, std::int64_t width, std::int64_t height) {
    const std::int64_t msb = DecodeHuffman1D(in, {}, width, height, 0, false);
    // Both trials pass an empty out, so the row length of 0 is never used. The second trial is
    // spared when the first already fills every row.
    return msb < height && DecodeHuffman1D(in, {}, width, height, 0, true) > msb;
}

}  // namespace

bool IsBitmapArray(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && px::LoadLE16(head.data()) == kArraySignature;
}

// Gives nothing both for bytes that ReadFields cannot read and for a BMP with none of the traits
// named here. An index beyond the array throws, as in DecodeVariant.
std::optional<std::string> VariantOf(std::span<const std::uint8_t> head, std::int64_t fileSize, std::size_t index) {
    const std::optional<Fields> read = ReadFields(head, index);
    if (!read) return std::nullopt;
    const Fields& f = *read;
    const std::string array = f.at == 0    ? ""
                              : index == 0 ? "OS/2 bitmap array, its first picture; "
                                           : "OS/2 bitmap array, its picture at index " + std::to_string(index) + "; ";
    const std::string size = SizeIsTheHeaders(f, fileSize) ? ", bfSize the headers' size" : "";
    const std::string bytes = std::to_string(f.headerSize) + " bytes";
    if (f.headerSize == px::kCoreHeaderBytes) {
        const std::size_t tableStart = f.at + px::kFileHeaderBytes + px::kCoreHeaderBytes;
        // Compares bfOffBits with the end of a full table: at 8 bits that is 26 + 3 * 256 = 794,
        // so pixels at 74 mean a short one.
        const bool shortTable = px::IsPaletteBitCount(f.bitCount) && f.bfOffBits >= tableStart &&
                                f.bfOffBits < tableStart + px::kTripleBytes * px::PaletteSize(f.bitCount);
        if (f.at == 0 && size.empty() && !shortTable) return std::nullopt;
        return array + "OS/2 1.x header, " + bytes + size + (shortTable ? ", a short colour table" : "");
    }
    // Has to come before the embedded kinds, because compression 4 under an OS/2 header is not a
    // JPEG.
    if (f.at != 0 || IsOs2V2Size(f.headerSize) || (f.headerSize == px::kInfoHeaderBytes && !size.empty()))
        return array + "OS/2 2.x header, " + bytes + size + Os2CompressionText(f, head);
    if (const std::optional<EmbeddedKind> kind = EmbeddedOf(f))
        return "an embedded " + EmbeddedName(*kind) + ", read as 24 bits";
    if (f.bitCount == 2 && f.compression == px::BI_RGB) return "2 bits";
    if (f.bitCount == 32 && f.compression == kAlphaBitFields && f.headerSize == px::kInfoHeaderBytes)
        return "alpha bit fields, the alpha dropped";
    if (f.bitCount == 64 && f.compression == px::BI_RGB) return "64 bits, linear, read as 24";
    return std::nullopt;
}

// The result is a whole BMP file: file header, 40-byte header, masks if any, table entries of four
// bytes, and pixels. Uncommon depths and codings are turned into ones the output can state, while
// RLE4 and RLE8 data is carried over still coded.
std::vector<std::uint8_t> DecodeVariant(std::span<const std::uint8_t> file, std::size_t index) {
    const std::optional<Fields> read = ReadFields(file, index);
    if (!read) Refuse("the header is cut short");
    const Fields& f = *read;
    const bool core = f.headerSize == px::kCoreHeaderBytes;
    // Decides how compression 3 and 4 are read below, so it has to come before the flags that test
    // them.
    const bool os2 =
        core || f.at != 0 || IsOs2V2Size(f.headerSize) ||
        (f.headerSize == px::kInfoHeaderBytes && SizeIsTheHeaders(f, static_cast<std::int64_t>(file.size()) - f.at));
    if (file.size() < f.at + px::kFileHeaderBytes + f.headerSize) Refuse("the header is cut short");
    if (f.width <= 0 || f.height == 0) Refuse("the picture has no size");

    const bool rle24 = os2 && f.compression == kRle24 && f.bitCount == 24;
    const bool alpha = !os2 && f.compression == kAlphaBitFields && f.bitCount == 32;
    const bool huffman = os2 && f.compression == kHuffman1D && f.bitCount == 1;
    const std::optional<EmbeddedKind> embedded = os2 ? std::nullopt : EmbeddedOf(f);
    if (os2 && f.compression == kHuffman1D && !huffman) Refuse("Huffman 1D of more than one bit");
    // What is left above BI_RLE4 has no decoder here, such as compression 4 under an OS/2 header
    // at a depth other than 24 bits.
    if (!rle24 && !alpha && !huffman && !embedded && f.compression > px::BI_RLE4)
        Refuse("compression " + std::to_string(f.compression));
    if (f.compression != px::BI_RGB && f.height < 0) Refuse("a compressed picture cannot be top-down");
    // The bit count is not checked for an embedded picture, which is written as 24 bits whatever
    // the header says.
    if (!embedded && !px::IsFileBitCount(f.bitCount) && f.bitCount != 2 && f.bitCount != 64) Refuse("bit count");

    // 2 bits widen to 4 and 64 narrow to 24; the other depths stay as they are.
    const int outBits = f.bitCount == 2 ? 4 : f.bitCount == 64 || embedded ? 24 : f.bitCount;
    const std::int64_t rows = std::llabs(f.height);
    // The picture's size against the library's limits, before anything its size is made.
    const std::optional<std::int32_t> outBytes = px::ImageBytes(f.width, rows, outBits);
    const std::optional<std::int32_t> inBytes = px::ImageBytes(f.width, rows, embedded ? 0 : f.bitCount);
    if (!outBytes || !inBytes) Refuse("the picture is too large");

    // Four masks of four bytes stand before the pixels here. StoredOf counts them into tableStart,
    // so they begin at tableStart - 16.
    const std::size_t masksAfter = alpha ? 16 : 0;
    const Stored stored = StoredOf(f, file, masksAfter);
    // Also covers the masks, which end where the table starts, so make can copy both without a
    // check of its own.
    if (stored.tableStart + stored.entries * stored.entryBytes > file.size()) Refuse("the colour table is cut short");
    const std::size_t entries = stored.entries;
    std::span<const std::uint8_t> pixels = stored.pixels;
    // An embedded file is the image size's bytes where that is given.
    if (embedded && f.sizeImage != 0 && f.sizeImage < pixels.size()) pixels = pixels.first(f.sizeImage);

    const std::int64_t inRow = px::RowBytes(f.width, f.bitCount);
    const std::int64_t outRow = px::RowBytes(f.width, outBits);
    const bool raw = f.compression == px::BI_RGB || alpha;
    // The loops and the copy at the end index the pixels without checks and rely on this one.
    // Coded data has no length to compare with, so its decoders watch the end themselves.
    if (raw && static_cast<std::int64_t>(pixels.size()) < *inBytes) Refuse("the pixels are cut short");
    // Four bytes of RLE24 draw at most 255 pixels: a picture larger than its data could draw is a
    // lie, refused before its buffer is made.
    if (rle24 && *outBytes > kRleSlack + static_cast<std::int64_t>(pixels.size()) / 4 * 255 * 3)
        Refuse("the picture is larger than its RLE24 data can draw");
    // A bit of Huffman 1D draws at most 2560 pixels over 12 bits, so a few hundred a byte.
    if (huffman && *outBytes > kRleSlack + static_cast<std::int64_t>(pixels.size()) * 256)
        Refuse("the picture is larger than its Huffman 1D data can draw");

    // Only RLE4 and RLE8 are left as not decoded; they keep their compression and take as many
    // bytes as the file holds from the pixels on.
    const bool decoded = raw || rle24 || huffman || embedded;
    const std::uint32_t outCompression = alpha ? px::BI_BITFIELDS : decoded ? px::BI_RGB : f.compression;
    const std::size_t outMasks = alpha ? px::kMaskBytes : 0;
    // With 16 entries and no masks the pixels start at 14 + 40 + 64 = 118.
    const std::size_t outOffset = px::kFileHeaderBytes + px::kInfoHeaderBytes + outMasks + 4 * entries;
    const std::size_t outData = decoded ? static_cast<std::size_t>(*outBytes) : pixels.size();
    std::vector<std::uint8_t> out;
    // The file said again, its pixels left to fill; made only once they are known to fit.
    const auto make = [&]() -> std::uint8_t* {
        // The new bytes are zero, and more than the headers needs that: moves in RLE24 skip
        // pixels, the Huffman and 2-bit decoders only set bits, and the table's fourth bytes are
        // never written.
        out.resize(outOffset + outData);
        px::FileHeader fh{};
        fh.bfType = px::kBmpSignature;
        fh.bfSize = static_cast<std::uint32_t>(out.size());
        fh.bfOffBits = static_cast<std::uint32_t>(outOffset);
        px::EncodeFileHeader(fh, std::span<std::uint8_t, px::kFileHeaderBytes>(out.data(), px::kFileHeaderBytes));
        // The height keeps its sign, so top-down rows can be written in the order they are stored.
        px::BITMAPINFOHEADER info =
            px::PlainInfoHeader(static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(f.height), outBits);
        info.biCompression = outCompression;
        info.biSizeImage = static_cast<std::uint32_t>(outData);
        info.biClrUsed = static_cast<std::uint32_t>(entries);
        px::EncodeInfoHeader(info, std::span<std::uint8_t, px::kInfoHeaderBytes>(out.data() + px::kFileHeaderBytes,
                                                                                 px::kInfoHeaderBytes));
        std::uint8_t* at = out.data() + px::kFileHeaderBytes + px::kInfoHeaderBytes;
        // Copies the colour masks but not the fourth, so the alpha bits stay in the pixels with no
        // mask to name them.
        if (alpha) at = std::copy_n(file.data() + stored.tableStart - masksAfter, px::kMaskBytes, at);
        // Reads in steps of three or four bytes, as the file's table has them, and writes in steps
        // of four.
        for (std::size_t e = 0; e < entries; ++e, at += 4)
            std::copy_n(file.data() + stored.tableStart + e * stored.entryBytes, 3, at);
        // Now at outOffset, since the masks and the entries have moved it past exactly what that
        // sum counts.
        return at;
    };

    if (embedded) {
        if (pixels.size() > static_cast<std::size_t>(px::kPxLargestBuffer)) Refuse("The file is too large");
        // The embedded reader says the picture's size before it is decoded; the rows are made then.
        DecodeEmbedded(
            pixels, *embedded, f.width, rows, [&] { return std::span(make(), outData); }, outRow);
        return out;
    }
    std::uint8_t* at = make();
    if (rle24) {
        DecodeRle24(pixels, std::span(at, outData), f.width, rows, outRow);
    } else if (huffman) {
        // The number of rows decoded is not needed: rows after the data's end or a bad code remain
        // at index 0.
        DecodeHuffman1D(pixels, std::span(at, outData), f.width, rows, outRow, HuffmanLsbFirst(pixels, f.width, rows));
    } else if (f.bitCount == 2) {
        for (std::int64_t y = 0; y < rows; ++y)
            for (std::int64_t x = 0; x < f.width; ++x) {
                // Four pixels a byte, the first in the top bits: pixel 5 is in byte 1, shifted
                // down by 4, and goes to the low half of output byte 2.
                const std::uint8_t byte = pixels[static_cast<std::size_t>(y * inRow + x / 4)];
                const std::uint8_t colour = (byte >> (6 - 2 * (x % 4))) & 3;
                at[y * outRow + x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? colour << 4 : colour);
            }
    } else if (f.bitCount == 64) {
        for (std::int64_t y = 0; y < rows; ++y)
            for (std::int64_t x = 0; x < f.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // A pixel has four channels of two bytes. The first three are taken in their
                    // order and the fourth is skipped: for x = 2 and c = 1 bytes 18 and 19 become
                    // output byte 7.
                    const std::uint8_t* p = &pixels[static_cast<std::size_t>(y * inRow + x * 8 + 2 * c)];
                    at[y * outRow + x * 3 + c] = LinearToEncoded(static_cast<std::int16_t>(px::LoadLE16(p)));
                }
    } else {
        // Input and output have the same layout here, so the rows go over with their padding, or
        // the coded data as it stands.
        std::copy_n(pixels.data(), outData, at);
    }
    return out;
}

}  // namespace pixdrop
