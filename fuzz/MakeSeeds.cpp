// Writes the starting inputs of the fuzz targets: valid files of every kind the reader takes, made
// by the tests' BMP builder, and the files of a corpus folder when one is given.
//
//   pxfuzz-seeds OUT [CORPUS]   makes OUT/bmp_to_ppm, OUT/clipboard_dib, OUT/format_routes and
//                               OUT/pxdib_variants

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"

namespace fs = std::filesystem;
using pxtest::BmpSpec;
using pxtest::Bytes;
using pxtest::Rows;

namespace {

// Spreads n grey levels evenly from black to white, each copied into all three colour bytes by the
// multiplication. The division rounds down: Grey(4) gives levels 0, 85, 170 and 255, so its second
// colour is 0x555555. n must be at least 2, since the divisor is n - 1.
std::vector<std::uint32_t> Grey(int n) {
    std::vector<std::uint32_t> colors;
    for (int i = 0; i < n; ++i) colors.push_back(static_cast<std::uint32_t>(i * 255 / (n - 1)) * 0x010101u);
    return colors;
}

// The name becomes part of every output file's name, so it must be unique in the list; a second
// seed of the same name would overwrite the first.
struct Seed {
    const char* name;
    BmpSpec spec;
};

// The order matters at both ends: main builds the bitmap array from the first and the last entry.
// Fields an entry leaves out keep the defaults of BmpSpec.
std::vector<Seed> Seeds() {
    // Touches each kind of RLE8 code: a run of four 5s, an end of line, four literal pixels, a
    // move by (1, 0), a run of two 7s and the end of the bitmap. The literal count is even, so no
    // padding byte follows it.
    const Bytes rle8 = {4, 5, 0, 0, 0, 4, 1, 2, 3, 4, 0, 2, 1, 0, 2, 7, 0, 1};
    // The same sequence for RLE4, where a byte holds two pixels: 4, 0x12 draws 1, 2, 1, 2, and the
    // four literals fit in two bytes.
    const Bytes rle4 = {4, 0x12, 0, 0, 0, 4, 0x12, 0x34, 0, 2, 1, 0, 2, 0x56, 0, 1};
    return {
        {"pal1",
         {.width = 5,
          .height = 3,
          .bitCount = 1,
          .colors = {0x000000, 0xFFFFFF},
          .pixels = Rows(1, {{0, 1, 0, 1, 1}, {1, 1, 0, 0, 1}, {0, 0, 0, 1, 0}})}},
        {"pal4",
         {.width = 7,
          .height = 3,
          .bitCount = 4,
          .colors = Grey(16),
          .pixels = Rows(4, {{0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12, 13}, {14, 15, 0, 1, 2, 3, 4}})}},
        {"pal8-used3",
         {.width = 9,
          .height = 2,
          .bitCount = 8,
          .clrUsed = 3,
          .colors = {0xFF0000, 0x00FF00, 0x0000FF},
          .pixels = Rows(8, {{0, 1, 2, 0, 1, 2, 0, 1, 2}, {2, 2, 1, 1, 0, 0, 2, 1, 0}})}},
        {"pal8-topdown",
         {.width = 3,
          .height = -2,
          .bitCount = 8,
          .colors = Grey(256),
          .pixels = Rows(8, {{0, 128, 255}, {64, 32, 16}})}},
        {"rgb24",
         {.width = 3,
          .height = 2,
          .pixels = Rows(24, {{0xFF0000, 0x00FF00, 0x0000FF}, {0x123456, 0xFFFFFF, 0x000000}})}},
        {"rgb24-topdown", {.width = 2, .height = -2, .pixels = Rows(24, {{0x102030, 0x405060}, {0x708090, 0xA0B0C0}})}},
        {"rgb24-gap", {.width = 1, .height = 1, .gap = 6, .pixels = Rows(24, {{0xABCDEF}})}},
        {"rgb16",
         {.width = 3,
          .height = 2,
          .bitCount = 16,
          .pixels = Rows(16, {{0x7C00, 0x03E0, 0x001F}, {0x7FFF, 0x0000, 0x4210}})}},
        {"rgb16-565",
         {.width = 2,
          .height = 2,
          .bitCount = 16,
          .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F},
          .pixels = Rows(16, {{0xF800, 0x07E0}, {0x001F, 0xFFFF}})}},
        {"rgb32", {.width = 2, .height = 1, .bitCount = 32, .pixels = Rows(32, {{0x00FF8040, 0x00000000}})}},
        {"rgb32-fields",
         {.width = 2,
          .height = 1,
          .bitCount = 32,
          .compression = 3,
          .masks = {0xFF000000, 0x00FF0000, 0x0000FF00},
          .pixels = Rows(32, {{0x11223300, 0xFFFFFF00}})}},
        {"rle8", {.width = 4, .height = 3, .bitCount = 8, .compression = 1, .colors = Grey(256), .pixels = rle8}},
        {"rle4", {.width = 4, .height = 3, .bitCount = 4, .compression = 2, .colors = Grey(16), .pixels = rle4}},
        {"core1",
         {.headerSize = 12,
          .width = 3,
          .height = 1,
          .bitCount = 1,
          .colors = {0x000000, 0xFF00FF},
          .pixels = Rows(1, {{1, 0, 1}})}},
        {"core8",
         {.headerSize = 12,
          .width = 2,
          .height = 2,
          .bitCount = 8,
          .colors = Grey(256),
          .pixels = Rows(8, {{1, 2}, {250, 3}})}},
        {"core24", {.headerSize = 12, .width = 2, .height = 1, .pixels = Rows(24, {{0x010203, 0xFEFDFC}})}},
        {"os2v2-rle24",
         {.headerSize = 64, .width = 3, .height = 2, .compression = 4, .pixels = {2, 1, 2, 3, 0, 0, 0, 3, 1, 2, 3, 4,
                                                                                  5, 6, 7, 8, 9, 0, 0, 2, 1, 0, 0, 1}}},
        {"pal2", {.width = 5, .height = 1, .bitCount = 2, .colors = Grey(4), .pixels = {0x1B, 0xC0, 0, 0}}},
        // 3 white and 5 black, an end of line, 8 white and an end of line, each way the codes fill
        // a byte.
        {"os2v2-huffman",
         {.headerSize = 64,
          .width = 8,
          .height = 2,
          .bitCount = 1,
          .compression = 3,
          .colors = {0xFFFFFF, 0},
          .pixels = {0x83, 0x00, 0x19, 0x80, 0x08}}},
        {"os2v2-huffman-lsb",
         {.headerSize = 64,
          .width = 8,
          .height = 2,
          .bitCount = 1,
          .compression = 3,
          .colors = {0xFFFFFF, 0},
          .pixels = {0xC1, 0x00, 0x98, 0x01, 0x10}}},
    };
}

// Replaces a file that already exists. The folder must be there already, and an open failure or
// short write ends the whole program with status 1, so callers have no result to check.
void Write(const fs::path& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "pxfuzz-seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// An OS/2 bitmap array of two files; each array header gives the next one's offset from the file's
// start, and so do the files' pixel offsets.
Bytes BitmapArray(const Bytes& first, const Bytes& second) {
    Bytes array;
    // The two arguments must be distinct objects, because the loop recognises the first one by its
    // address.
    for (const Bytes* file : {&first, &second}) {
        const std::size_t at = array.size();
        // A 74-byte first file gives 0 + 14 + 74 = 88, which is where the second header starts.
        // The last header holds 0, as nothing follows it.
        const std::size_t next = file == &first ? at + 14 + first.size() : 0;
        // Just the low 16 bits of the next offset are stored, so the first file plus its header
        // must stay below 65536 bytes.
        const Bytes head = {
            'B', 'A', 40, 0, 0, 0, static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8),
            0,   0,   0,  0, 0, 0};
        array.insert(array.end(), head.begin(), head.end());
        Bytes moved = *file;
        // The pixel offset at byte 10 counted from the start of the single file and must now count
        // from the start of the array. With the second header at 88, the second file's offset
        // grows by 102.
        const std::uint32_t offset = pxtest::Le32(moved, 10) + static_cast<std::uint32_t>(at + 14);
        for (int b = 0; b < 4; ++b)
            moved[10 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(offset >> (8 * b));
        array.insert(array.end(), moved.begin(), moved.end());
    }
    return array;
}

// One file as a seed of every target: itself, its packed DIB, and a few conversions of it.
void AddFile(const fs::path& out, const std::string& name, const Bytes& bmp) {
    Write(out / "bmp_to_ppm" / (name + ".bmp"), bmp);
    Write(out / "pxdib_variants" / (name + ".bmp"), bmp);
    // A packed DIB is the file without its 14-byte file header. The size test also keeps the
    // iterator inside the buffer for short files.
    if (bmp.size() > 14) Write(out / "clipboard_dib" / name, Bytes(bmp.begin() + 14, bmp.end()));
    for (const int request : {0, 2, 4, 5, 6, 7}) {
        // The low three bits of the first byte are the field where AddRoutes puts its kinds 0 to
        // 5; here it holds 6, and a whole file follows the three bytes instead of colours and
        // pixels.
        Bytes routed = {6, static_cast<std::uint8_t>(request), static_cast<std::uint8_t>(request & 1)};
        routed.insert(routed.end(), bmp.begin(), bmp.end());
        Write(out / "format_routes" / (name + "-" + std::to_string(request)), routed);
    }
}

// The stores built straight from bytes: every source kind to every request.
void AddRoutes(const fs::path& out) {
    // 1024 bytes cover the largest colour table, 256 entries of four bytes, and the rest is spare.
    // The pattern is computed, so each run of the program writes the same seeds.
    Bytes payload;
    for (int i = 0; i < 1024 + 300; ++i) payload.push_back(static_cast<std::uint8_t>((i * 37) ^ (i >> 3)));
    const Bytes rle8 = {4, 5, 0, 0, 0, 4, 1, 2, 3, 4, 0, 2, 1, 0, 2, 7, 0, 1};
    const Bytes rle4 = {4, 0x12, 0, 0, 0, 4, 0x12, 0x34, 0, 2, 1, 0, 2, 0x56, 0, 1};
    for (int kind = 0; kind < 6; ++kind)
        for (int request = 0; request < 8; ++request) {
            // Kinds 4 and 5 take the RLE streams above, whose rows are four pixels wide.
            const int width = kind >= 4 ? 4 : 7, height = 3;
            // Each of the first two bytes packs a selector in its low three bits and a size minus
            // one in the upper five, which allows sizes 1 to 32. Kind 2 with width 7 gives 2 | 6
            // << 3 = 50.
            Bytes input = {static_cast<std::uint8_t>(kind | (width - 1) << 3),
                           static_cast<std::uint8_t>(request | (height - 1) << 3),
                           static_cast<std::uint8_t>(request & 3)};
            const int colors = kind == 0 ? 2 : kind == 1 || kind == 4 ? 16 : kind == 3 ? 0 : 256;
            input.insert(input.end(), payload.begin(), payload.begin() + 4 * colors);
            const Bytes& pixels = kind == 4 ? rle4 : kind == 5 ? rle8 : payload;
            // The RLE streams are shorter than 96 bytes and go in whole. For the others 96 is
            // ample: even at 24 bits, 7 by 3 pixels in rows padded to 24 bytes need 72.
            input.insert(input.end(), pixels.begin(), pixels.begin() + std::min<std::size_t>(pixels.size(), 96));
            Write(out / "format_routes" / ("store" + std::to_string(kind) + "-" + std::to_string(request)), input);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: pxfuzz-seeds OUT [CORPUS]\n");
        return 2;
    }
    const fs::path out = argv[1];
    // Write does not create folders, so this must come before the first seed. Folders left from an
    // earlier run are accepted.
    for (const char* target : {"bmp_to_ppm", "clipboard_dib", "format_routes", "pxdib_variants"})
        fs::create_directories(out / target);
    for (const Seed& seed : Seeds()) AddFile(out, seed.name, pxtest::BuildBmp(seed.spec));
    const std::vector<Seed> seeds = Seeds();
    AddFile(out, "os2-array", BitmapArray(pxtest::BuildBmp(seeds.at(0).spec), pxtest::BuildBmp(seeds.back().spec)));
    AddRoutes(out);
    if (argc == 3 && fs::is_directory(argv[2])) {
        for (const auto& entry : fs::recursive_directory_iterator(argv[2])) {
            // The comparison is case-sensitive, so a file ending in .BMP is passed over.
            if (!entry.is_regular_file() || entry.path().extension() != ".bmp") continue;
            // The parent folder's name keeps equal file names in different folders apart: a/x.bmp
            // becomes a-x and b/x.bmp becomes b-x. Folders further up do not count.
            const std::string name =
                entry.path().parent_path().filename().string() + "-" + entry.path().stem().string();
            AddFile(out, name, pxtest::ReadFileBytes(entry.path().string()));
        }
    }
    return 0;
}
