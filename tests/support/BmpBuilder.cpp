/*
 * Turns a BmpSpec into the bytes of a BMP file, low byte first whatever the host's byte order.
 * Fields go out as the spec gives them, with no check that they agree, so a test can describe a
 * malformed file as easily as a sound one. BuildBmp writes header, masks, colours and gap first,
 * because the file header in front needs their length; Packed then cuts that file header off
 * again. Rows makes the padded pixel bytes a spec carries, and the file helpers move whole byte
 * vectors to and from disk.
 */
#include "BmpBuilder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "TempDir.h"

namespace pxtest {

namespace {

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    // Put16 drops all above bit 15, so this writes the low half and the next line the high half.
    Put16(out, v);
    Put16(out, v >> 16);
}

}  // namespace

Bytes BuildBmp(const BmpSpec& spec) {
    Bytes body;
    Put32(body, spec.headerSize);
    if (spec.headerSize == 12) {
        // A core header has 16-bit sizes and no compression, sizeImage or clrUsed; those spec
        // fields are ignored here.
        Put16(body, static_cast<std::uint32_t>(spec.width));
        Put16(body, static_cast<std::uint32_t>(spec.height));
        Put16(body, spec.planes);
        Put16(body, spec.bitCount);
    } else {
        Put32(body, static_cast<std::uint32_t>(spec.width));
        Put32(body, static_cast<std::uint32_t>(spec.height));
        Put16(body, spec.planes);
        Put16(body, spec.bitCount);
        Put32(body, spec.compression);
        Put32(body, spec.sizeImage);
        Put32(body, 2835);
        Put32(body, 2835);
        Put32(body, spec.clrUsed);
        Put32(body, 0);
        // The 40 bytes above are already in body, so a size of 124 appends 84 zeros. A size below
        // 40 other than 12 still writes all 40 and differs only in the size field.
        if (spec.headerSize > 40) body.resize(spec.headerSize, 0);
    }
    for (std::uint32_t mask : spec.masks) Put32(body, mask);
    for (std::uint32_t color : spec.colors) {
        body.push_back(static_cast<std::uint8_t>(color));
        body.push_back(static_cast<std::uint8_t>(color >> 8));
        body.push_back(static_cast<std::uint8_t>(color >> 16));
        if (spec.headerSize != 12) body.push_back(0);
    }
    body.insert(body.end(), spec.gap, 0xEE);

    // With a 40-byte header and no masks, colours or gap this is 54; four pixel bytes then make
    // fileSize 58.
    const auto offBits = static_cast<std::uint32_t>(14 + body.size());
    const auto fileSize = static_cast<std::uint32_t>(offBits + spec.pixels.size());
    Bytes out;
    // at() throws std::out_of_range on a signature shorter than two characters; further characters
    // are ignored.
    out.push_back(static_cast<std::uint8_t>(spec.signature.at(0)));
    out.push_back(static_cast<std::uint8_t>(spec.signature.at(1)));
    Put32(out, spec.bfSize.value_or(fileSize));
    Put32(out, 0);
    Put32(out, spec.bfOffBits.value_or(offBits));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), spec.pixels.begin(), spec.pixels.end());
    return out;
}

Bytes Rows(int bitCount, const std::vector<std::vector<std::uint32_t>>& rows) {
    Bytes out;
    for (const auto& row : rows) {
        const std::size_t start = out.size();
        std::uint32_t bitBuffer = 0;
        int bitsHeld = 0;
        for (std::uint32_t v : row) {
            switch (bitCount) {
                case 32:
                    Put32(out, v);
                    break;
                case 24:
                    out.push_back(static_cast<std::uint8_t>(v));        // blue
                    out.push_back(static_cast<std::uint8_t>(v >> 8));   // green
                    out.push_back(static_cast<std::uint8_t>(v >> 16));  // red
                    break;
                case 16:
                    Put16(out, v);
                    break;
                case 8:
                    out.push_back(static_cast<std::uint8_t>(v));
                    break;
                case 4:
                case 1:
                    // The first pixel ends up in the highest bits: 4-bit values 1, 2 give 0x12.
                    // Each v must fit in bitCount bits, or it would change the pixels before it.
                    bitBuffer = (bitBuffer << bitCount) | v;
                    bitsHeld += bitCount;
                    if (bitsHeld == 8) {
                        out.push_back(static_cast<std::uint8_t>(bitBuffer));
                        bitBuffer = 0;
                        bitsHeld = 0;
                    }
                    break;
                default:
                    throw std::invalid_argument("bit count");
            }
        }
        // A part-filled byte is moved up against the high end: the 1-bit row 1, 0, 1 gives 0xA0,
        // then three zero bytes of padding.
        if (bitsHeld != 0) out.push_back(static_cast<std::uint8_t>(bitBuffer << (8 - bitsHeld)));
        while ((out.size() - start) % 4 != 0) out.push_back(0);
    }
    return out;
}

Bytes Packed(const BmpSpec& spec) {
    const Bytes file = BuildBmp(spec);
    // bfSize, bfOffBits and signature have no effect on the result, but the signature still needs
    // its two characters.
    return Bytes(file.begin() + 14, file.end());
}

std::vector<std::uint32_t> DistinctColors(int count) {
    // An odd step runs through every 24-bit value before it repeats one.
    std::vector<std::uint32_t> colors;
    // The first values are 0x010203 and 0x020406; the mask keeps the top byte clear, so the 256th
    // is 0x020300.
    for (int i = 0; i < count; ++i) colors.push_back(static_cast<std::uint32_t>(0x010203 * (i + 1)) & 0xFFFFFFu);
    return colors;
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators skip no whitespace, so each byte arrives as stored.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    // A failed open makes the write fail too, so the one check below covers both.
    std::ofstream out(Utf8Path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace pxtest
