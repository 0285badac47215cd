// How pxdib reads BMP files. Those with the later info headers (52, 56, 108 and 124 bytes), as
// ImageMagick and GIMP write them, read as the same file with a 40-byte header would, down to its
// errors, and what the 40-byte form cannot say is left to the library's own refusal. info says how
// each file is stored and what it loads as.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/PpmBytes.h"
#include "support/TempDir.h"

namespace {

using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Rows;
using pxtest::RunCommand;

// Red, green, blue, alpha: the order in which the masks lie in the header.
constexpr std::array<std::uint32_t, 4> kArgbMasks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
constexpr std::uint32_t kSrgb = 0x73524742;  // "sRGB", the colour space ImageMagick names
constexpr std::uint32_t kPictureIntent = 4;  // LCS_GM_IMAGES

// Writes value in little-endian order over four existing bytes: kSrgb becomes 42 47 52 73. The
// at() call throws if the position lies outside the file, so a wrong offset ends the test instead
// of corrupting memory.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The file bmp describes, with a later header in place of the 40-byte one: the masks inside the
// header (a 52-byte one holds no alpha mask), a colour space and an intent as ImageMagick writes
// them, and compression in place of the one bmp gives.
Bytes Later(BmpSpec bmp, std::uint32_t headerSize, std::array<std::uint32_t, 4> masks = kArgbMasks,
            std::optional<std::uint32_t> compression = {}) {
    bmp.headerSize = headerSize;
    // The masks go inside the later header below, so none are left in the description for BuildBmp
    // to place after a header.
    bmp.masks.clear();
    if (compression) bmp.compression = *compression;
    Bytes bytes = BuildBmp(bmp);
    // The file header takes 14 bytes and the masks start 40 bytes into the info header, so the
    // first lies at byte 54. A mask is written only if it fits whole: the third ends at 52, so a
    // 52-byte header gets three, and the fourth needs 56.
    for (std::size_t i = 0; i < 4 && 40 + 4 * i + 4 <= headerSize; ++i) Put32(bytes, 14 + 40 + 4 * i, masks[i]);
    // The colour space sits 56 bytes into the header, at byte 70 of the file, and exists from the
    // 108-byte header on.
    if (headerSize >= 108) Put32(bytes, 14 + 56, kSrgb);
    // The intent is the first field after the 108 bytes of the older header, so only the 124-byte
    // one has room for it.
    if (headerSize == 124) Put32(bytes, 14 + 108, kPictureIntent);
    return bytes;
}

// What one run of pxdib convert left behind, in a form that can be compared between two files of
// different names.
struct Outcome {
    int status;
    std::string err;  // with the input's path left out
    Bytes ppm;
};

// pxdib's PPM of a file, or why it has none.
Outcome Convert(const pxtest::TempDir& dir, const std::string& name, const Bytes& bmp) {
    const std::string in = dir / (name + ".bmp");
    pxtest::WriteFileBytes(in, bmp);
    const auto run = RunCommand(PXDIB_EXE, {"convert", in, dir / (name + ".ppm")}, dir);
    std::string err = run.err;
    // Two runs read different paths, so the path is replaced by IN; otherwise equal refusals would
    // compare as different. Only its first occurrence is replaced.
    if (const auto at = err.find(in); at != std::string::npos) err.replace(at, in.size(), "IN");
    // A failed run gives an empty picture and its output is not looked for, so two refused files
    // also compare equal in ppm.
    return {run.status, err, run.status == 0 ? pxtest::ReadFileBytes(dir / (name + ".ppm")) : Bytes{}};
}

// Each case is converted twice, once with a 40-byte header and once with a later one, and the two
// outcomes must agree in status, message and picture. The 40-byte outcome is the reference, so no
// expected pixels are written out here.
TEST(PxDibLaterHeaders, ReadAsTheirFortyByteForm) {
    const Bytes rgb24 = Rows(24, {{0x102030, 0x405060, 0x708090}, {0xA0B0C0, 0xD0E0F0, 0x010203}});
    // Pixels with every kind of alpha: it is dropped.
    const Bytes argb32 = Rows(32, {{0xFF102030, 0x00405060}, {0x80708090, 0x7FA0B0C0}});
    // The base for most of the damaged files below: each copy changes one property, so a
    // difference in the outcome can be traced to it. Its true size with a 40-byte header is 14 +
    // 40 + 16 + 8 = 78 bytes.
    const BmpSpec pal8{.width = 3,
                       .height = 2,
                       .bitCount = 8,
                       .clrUsed = 4,
                       .colors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF},
                       .pixels = Rows(8, {{0, 1, 2}, {3, 2, 1}})};
    BmpSpec gap = pal8;
    gap.gap = 10;
    BmpSpec offsetInHeaders = pal8;
    // Byte 20 lies inside the info header, which runs from byte 14 to 54.
    offsetInHeaders.bfOffBits = 20;
    BmpSpec offsetPastEnd = pal8;
    offsetPastEnd.bfOffBits = 100000;
    BmpSpec manyColours = pal8;
    // More entries than 8-bit pixels can index. The table still has to be passed over in full for
    // the pixels to be found, 1200 bytes of it instead of 1024.
    manyColours.clrUsed = 300;
    manyColours.colors = pxtest::DistinctColors(300);
    BmpSpec shortBfSize = pal8;
    // 60 is less than the true 78 bytes and ends inside the colour table, which runs from byte 54
    // to 70.
    shortBfSize.bfSize = 60;
    BmpSpec longBfSize = pal8;
    longBfSize.bfSize = 0xFFFFFFF0;
    BmpSpec cutOff = pal8;
    // The file claims 2000 bytes but ends after its pixels, so a reader that trusts the claim runs
    // out of data.
    cutOff.bfSize = 2000;
    BmpSpec countlessColours = pal8;
    // At 4 bytes an entry this table would need about 16 GB, a product that no longer fits in 32
    // bits.
    countlessColours.clrUsed = 0xFFFFFFFF;
    BmpSpec huge = pal8;
    // The dimensions are each the largest positive 32-bit value, so their product overflows 32
    // bits by far.
    huge.width = 0x7FFFFFFF;
    huge.height = 0x7FFFFFFF;
    BmpSpec twoBits = pal8;
    // The pixel bytes can stay as they are: three pixels of 2 bits take one byte, and a row is
    // padded to 4 bytes just as three 8-bit pixels are.
    twoBits.bitCount = 2;
    // Only three masks are given here, since a 40-byte header with compression 3 is followed by
    // red, green and blue. The later forms add alpha in the header where it has room.
    const BmpSpec bitFields32{.width = 2,
                              .height = 2,
                              .bitCount = 32,
                              .compression = 3,
                              .masks = {0x00FF0000, 0x0000FF00, 0x000000FF},
                              .pixels = argb32};

    struct Case {
        const char* name;
        BmpSpec forty;  // the file in its 40-byte form
        Bytes later;
        bool loads;
    };
    // The later form may be stored differently from its 40-byte one: the alpha bit fields case has
    // compression 6 where the other has 3, and the 16-bit one at 56 bytes gets its compression 3
    // through Later's last argument. Both must still give the same picture.
    const std::vector<Case> cases = {
        {"24 bits, as ImageMagick writes them",
         {.width = 3, .height = 2, .pixels = rgb24},
         Later({.width = 3, .height = 2, .pixels = rgb24}, 124),
         true},
        {"32-bit bit fields with alpha, as ImageMagick writes them", bitFields32, Later(bitFields32, 124), true},
        {"top-down",
         {.width = 3, .height = -2, .pixels = rgb24},
         Later({.width = 3, .height = -2, .pixels = rgb24}, 124),
         true},
        {"8 bits, 108 bytes", pal8, Later(pal8, 108), true},
        {"RLE8",
         {.width = 3,
          .bitCount = 8,
          .compression = 1,
          .clrUsed = 2,
          .colors = {0x000000, 0xA0B0C0},
          .pixels = {3, 1, 0, 1}},
         Later({.width = 3,
                .bitCount = 8,
                .compression = 1,
                .clrUsed = 2,
                .colors = {0x000000, 0xA0B0C0},
                .pixels = {3, 1, 0, 1}},
               124),
         true},
        // Without bit fields the masks in the header mean nothing: 16 bits are 5-5-5.
        {"16 bits without bit fields",
         {.width = 2, .bitCount = 16, .pixels = Rows(16, {{0x7C00, 0x001F}})},
         Later({.width = 2, .bitCount = 16, .pixels = Rows(16, {{0x7C00, 0x001F}})}, 124, {0xF800, 0x07E0, 0x001F, 0}),
         true},
        {"16-bit bit fields, 56 bytes",
         {.width = 2,
          .bitCount = 16,
          .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F},
          .pixels = Rows(16, {{0xF800, 0x07FF}})},
         Later({.width = 2, .bitCount = 16, .pixels = Rows(16, {{0xF800, 0x07FF}})}, 56, {0xF800, 0x07E0, 0x001F, 0},
               3),
         true},
        {"32-bit bit fields, 52 bytes", bitFields32, Later(bitFields32, 52), true},
        {"alpha bit fields", bitFields32, Later(bitFields32, 124, kArgbMasks, 6), true},
        {"a gap before the pixels", gap, Later(gap, 124), true},
        {"bfOffBits inside the headers", offsetInHeaders, Later(offsetInHeaders, 124), true},
        {"bfOffBits past the end", offsetPastEnd, Later(offsetPastEnd, 124), true},
        {"more than 256 colours", manyColours, Later(manyColours, 124), true},
        {"bfSize short of the pixels", shortBfSize, Later(shortBfSize, 124), false},
        {"bfSize near 4 GB", longBfSize, Later(longBfSize, 124), false},
        {"cut off in the pixels", cutOff, Later(cutOff, 124), false},
        {"a colour count past any file", countlessColours, Later(countlessColours, 124), false},
        {"too large", huge, Later(huge, 124), false},
        {"2 bits", twoBits, Later(twoBits, 108), true},
    };
    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(&c - cases.data());
        const Outcome forty = Convert(dir, name, BuildBmp(c.forty));
        // A name of its own keeps this run from overwriting the files of the 40-byte run.
        const Outcome later = Convert(dir, name + "-later", c.later);
        // This checks the reference itself. Without it, two files that both failed for the same
        // wrong reason would pass the comparisons below.
        EXPECT_EQ(forty.status, c.loads ? 0 : 1) << forty.err;
        EXPECT_EQ(later.status, forty.status);
        EXPECT_EQ(later.err, forty.err);
        EXPECT_EQ(later.ppm, forty.ppm);
    }
}

// These files have a later header that cannot be restated in 40 bytes, or end before their header
// or colour table does. Each must fail with one exact message, and there is no 40-byte file to
// compare with.
TEST(PxDibLaterHeaders, WhatTheFortyByteFormCannotSayIsTheLibrarysToRefuse) {
    const BmpSpec rgb{.width = 2, .pixels = Rows(24, {{0x102030, 0x405060}})};
    const BmpSpec pal8{
        .width = 2, .bitCount = 8, .clrUsed = 256, .colors = pxtest::DistinctColors(256), .pixels = Rows(8, {{1, 2}})};
    const std::string headerSize = "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size";
    Bytes cutInHeader = Later(rgb, 124);
    // Keeps 60 of the header's 124 bytes. The size field at its start survives, so the file still
    // announces the full header.
    cutInHeader.resize(14 + 60);
    Bytes cutInTable = Later(pal8, 124);
    // Keeps 100 of the table's 1024 bytes, that is 25 of its 256 entries, and none of the pixels.
    cutInTable.resize(14 + 124 + 100);
    struct Case {
        const char* name;
        Bytes bmp;
        std::string message;
    };
    // Compression 6 is accepted on 32 bits in the test above but refused here on 8 bits, so the
    // bit count decides along with the compression.
    const std::vector<Case> cases = {
        // JPEG and PNG are pxdib's own to read (PxDibVariants): pixels that are no such file are
        // refused by its reader.
        {"JPEG", Later(rgb, 124, kArgbMasks, 4), "the embedded JPEG cannot be read"},
        {"PNG", Later(rgb, 124, kArgbMasks, 5), "the embedded PNG cannot be read"},
        {"alpha bit fields on 8 bits", Later(pal8, 124, kArgbMasks, 6), headerSize},
        {"an unknown compression", Later(rgb, 108, kArgbMasks, 11), headerSize},
        {"the header cut short", cutInHeader, "Stream read error"},
        {"the colour table cut short", cutInTable, "Stream read error"},
    };
    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Convert(dir, "case" + std::to_string(&c - cases.data()), c.bmp);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "pxdib: IN: " + c.message + "\n");
    }
}

// Every file of the corpus with a 108- or 124-byte header is read: those with a 40-byte sibling give
// its picture (the JPEG and PNG ones are compared with theirs in PxDibVariants).
TEST(PxDibLaterHeaders, CorpusFilesReadAsTheirSiblings) {
    namespace fs = std::filesystem;
    const fs::path corpus = PIXDROP_CORPUS;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    // The keys are the folder and file name joined by a slash, exactly as name is built in the
    // loop. A file without an entry is only checked for loading and for its size.
    const std::map<std::string, std::string> siblings = {
        {"g/pal8v4.bmp", "g/pal8.bmp"},      {"g/pal8v5.bmp", "g/pal8.bmp"},      {"q/rgb24prof.bmp", "g/rgb24.bmp"},
        {"q/rgb24lprof.bmp", "g/rgb24.bmp"}, {"q/rgb32-xbgr.bmp", "g/rgb32.bmp"},
    };
    pxtest::TempDir dir;
    int later = 0;
    for (const char* folder : {"g", "q"}) {
        for (const auto& entry : fs::directory_iterator(corpus / folder)) {
            const Bytes bytes = pxtest::ReadFileBytes(entry.path().string());
            // The info header's size is the 32-bit value at byte 14, so 18 bytes are the least
            // that can be asked for it. The length test comes first to keep Le32 within the data.
            if (bytes.size() < 18 || (pxtest::Le32(bytes, 14) != 108 && pxtest::Le32(bytes, 14) != 124)) continue;
            ++later;
            const std::string name = std::string(folder) + "/" + entry.path().filename().string();
            SCOPED_TRACE(name);
            const Outcome outcome = Convert(dir, "later", bytes);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            // A black 127 by 64 picture serves as a ruler: its PPM has the same text header and
            // 127 * 64 * 3 = 24384 bytes of pixels, so equal sizes mean the expected dimensions
            // without knowing the colours.
            EXPECT_EQ(outcome.ppm.size(), pxtest::Ppm(127, 64, Bytes(127 * 64 * 3)).size());
            if (const auto sibling = siblings.find(name); sibling != siblings.end()) {
                const Outcome forty =
                    Convert(dir, "sibling", pxtest::ReadFileBytes((corpus / sibling->second).string()));
                EXPECT_EQ(outcome.ppm, forty.ppm) << "unlike " << sibling->second;
            }
        }
    }
    // Without this count the test would pass with nothing checked if the folders held no such
    // files.
    EXPECT_GE(later, 10) << "the corpus has lost its later headers";
}

// The description goes to standard output and the reason for a failed load to standard error. A
// file that does not load is still described as far as it could be read, so both texts can be set
// for one file.
TEST(PxDibInfo, DescribesEachFileAsStoredThenAsLoaded) {
    pxtest::TempDir dir;
    // The negative height marks rows stored from the top down; info reports it as height 2 with
    // that row order.
    const BmpSpec argb{.width = 2,
                       .height = -2,
                       .bitCount = 32,
                       .compression = 3,
                       .pixels = Rows(32, {{0xFF102030, 0x00405060}, {0x80708090, 0x7FA0B0C0}})};
    const BmpSpec rgb{.pixels = Rows(24, {{0x102030}})};
    struct File {
        const char* name;
        Bytes bmp;
        std::string described;
        std::string error;  // what follows the description on standard error
    };
    // The sizes and offsets follow from the parts. In rle.bmp the table ends at 14 + 40 + 8 = 62,
    // a gap of 6 puts the pixels at 68, and 4 bytes of codes make 72. In core.bmp the header has
    // 12 bytes and the table entries 3 each, so the pixels start at 14 + 12 + 6 = 32. In
    // offset.bmp a bfSize of 100 claims more than the 58 bytes present; the offset of 20 alone
    // would still load, as the first test shows.
    const std::vector<File> files = {
        {"rle.bmp",
         BuildBmp({.width = 3,
                   .bitCount = 8,
                   .compression = 1,
                   .clrUsed = 2,
                   .colors = {0x000000, 0xA0B0C0},
                   .gap = 6,
                   .pixels = {3, 1, 0, 1}}),
         "file size: 72 bytes\n"
         "header: 40 bytes (BITMAPINFOHEADER)\n"
         "width: 3\nheight: 1\nrow order: bottom-up\nbit count: 8\n"
         "colour table: 2 entries, 8 bytes\ncolours in use: 2\ncompression: RLE8\n"
         "pixel data: at byte 68 (bfOffBits), 6 bytes after the colour table\n"
         "pixel format: 8bit-rle\n",
         ""},
        {"short.bmp", Bytes{'B', 'M'}, "file size: 2 bytes\n", "Stream read error"},
        {"v5.bmp", Later(argb, 124),
         "file size: 154 bytes\n"
         "header: 124 bytes (BITMAPV5HEADER), read in its 40-byte form\n"
         "width: 2\nheight: 2\nrow order: top-down\nbit count: 32\n"
         "colour table: none\ncolours in use: 0\ncompression: bit fields\n"
         "bit fields: red 00FF0000, green 0000FF00, blue 000000FF, alpha FF000000 (dropped)\n"
         "pixel data: at byte 138 (bfOffBits), right after the header\n"
         "pixel format: 24bit\n",
         ""},
        {"core.bmp",
         BuildBmp({.headerSize = 12,
                   .width = 2,
                   .bitCount = 1,
                   .colors = {0x000000, 0xFFFFFF},
                   .pixels = Rows(1, {{0, 1}})}),
         "file size: 36 bytes\n"
         "header: 12 bytes (BITMAPCOREHEADER)\n"
         "width: 2\nheight: 1\nrow order: bottom-up\nbit count: 1\n"
         "colour table: 2 entries, 6 bytes\ncolours in use: 2\ncompression: none\n"
         "pixel data: at byte 32 (bfOffBits), right after the colour table\n"
         "pixel format: 1bit\n",
         ""},
        {"offset.bmp", BuildBmp({.pixels = Rows(24, {{0x102030}}), .bfSize = 100, .bfOffBits = 20}),
         "file size: 58 bytes (bfSize 100)\n"
         "header: 40 bytes (BITMAPINFOHEADER)\n"
         "width: 1\nheight: 1\nrow order: bottom-up\nbit count: 24\n"
         "colour table: none\ncolours in use: 0\ncompression: none\n"
         "pixel data: at byte 54, right after the header; bfOffBits 20 points inside the headers\n",
         "Stream read error"},
        // No masks follow a 40-byte header with alpha bit fields: the library takes its masks from
        // the colour table and its pixels from right after the table.
        {"alpha40.bmp",
         BuildBmp({.bitCount = 16,
                   .compression = 6,
                   .clrUsed = 3,
                   .colors = {0x7C00, 0x03E0, 0x001F},
                   .pixels = Rows(16, {{0x7FFF}})}),
         "file size: 70 bytes\n"
         "header: 40 bytes (BITMAPINFOHEADER)\n"
         "width: 1\nheight: 1\nrow order: bottom-up\nbit count: 16\n"
         "colour table: 3 entries, 12 bytes\ncolours in use: 3\ncompression: bit fields with alpha\n"
         "pixel data: at byte 66 (bfOffBits), right after the colour table\n"
         "pixel format: 24bit\n",
         ""},
        {"jpeg.bmp", Later(rgb, 124, kArgbMasks, 4),
         "file size: 142 bytes\n"
         "header: 124 bytes (BITMAPV5HEADER)\n"
         "width: 1\nheight: 1\nrow order: bottom-up\nbit count: 24\n"
         "colour table: none\ncolours in use: 0\ncompression: JPEG\n"
         "pixel data: at byte 138 (bfOffBits), right after the header\n"
         "stored as: an embedded JPEG, read as 24 bits\n",
         "the embedded JPEG cannot be read"},
    };
    // One pass writes all the files and gathers the arguments and expected texts for the joint
    // run, so the files exist before either kind of run starts.
    std::vector<std::string> args = {"info"};
    std::string out;
    std::string err;
    for (const File& file : files) {
        const std::string path = dir / file.name;
        pxtest::WriteFileBytes(path, file.bmp);
        args.push_back(path);
        // A blank line separates the files but does not precede the first.
        if (!out.empty()) out += "\n";
        out += "==> " + path + " <==\n" + file.described;
        if (!file.error.empty()) err += "pxdib: " + path + ": " + file.error + "\n";
    }
    // Each file on its own, and all of them at once, with a line that names each.
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        const auto alone = RunCommand(PXDIB_EXE, {"info", dir / file.name}, dir);
        EXPECT_EQ(alone.status, file.error.empty() ? 0 : 1);
        // With a single file the output has no line naming it, so it must equal the description
        // alone.
        EXPECT_EQ(alone.out, file.described);
        EXPECT_EQ(alone.err, file.error.empty() ? "" : "pxdib: " + (dir / file.name) + ": " + file.error + "\n");
    }
    const auto all = RunCommand(PXDIB_EXE, args, dir);
    // One unreadable file is enough for status 1, but it does not end the run: short.bmp fails
    // second and the files after it are still described.
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.out, out);
    // The two streams are compared separately, so the order of messages is checked within each but
    // not between them.
    EXPECT_EQ(all.err, err);
}

}  // namespace
