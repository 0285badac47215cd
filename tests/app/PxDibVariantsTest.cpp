// The BMP variants pxdib reads and the library refuses: each becomes a picture the library holds,
// the same as the corpus's plain file of that picture, and a variant that declares a picture its
// data cannot hold is refused before its buffer is made.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/BmpBuilder.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using pxtest::BmpSpec;
using pxtest::BuildBmp;
using pxtest::Bytes;
using pxtest::Rows;

struct Outcome {
    int status;
    std::string err;
    Bytes ppm;
};

// pxdib's PPM of the bytes, written into the test's folder first; options go before the files.
Outcome Convert(const pxtest::TempDir& dir, const std::string& name, const Bytes& bmp,
                std::vector<std::string> options = {}) {
    const std::string in = dir / (name + ".bmp");
    pxtest::WriteFileBytes(in, bmp);
    options.insert(options.begin(), "convert");
    options.push_back(in);
    options.push_back(dir / (name + ".ppm"));
    const auto run = pxtest::RunCommand(PXDIB_EXE, options, dir);
    std::string err = run.err;
    if (const auto at = err.find(in); at != std::string::npos) err.replace(at, in.size(), "IN");
    return {run.status, err, run.status == 0 ? pxtest::ReadFileBytes(dir / (name + ".ppm")) : Bytes{}};
}

std::string Info(const pxtest::TempDir& dir, const Bytes& bmp, std::vector<std::string> options = {}) {
    const std::string in = dir / "info.bmp";
    pxtest::WriteFileBytes(in, bmp);
    options.insert(options.begin(), "info");
    options.push_back(in);
    return pxtest::RunCommand(PXDIB_EXE, options, dir).out;
}

// The largest difference of two PPMs' samples, or -1 when their sizes differ.
int LargestDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return -1;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// The mean difference of two PPMs' samples of the same size.
double MeanDifference(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(a[i] - b[i]);
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

// A 2-bit file said again as the 4-bit file of the same colours and indices, made here from its
// bytes: the reference the corpus has no plain file for.
Bytes AsFourBits(const Bytes& twoBits) {
    const std::int32_t width = static_cast<std::int32_t>(pxtest::Le32(twoBits, 18));
    const std::int32_t height = static_cast<std::int32_t>(pxtest::Le32(twoBits, 22));
    const std::size_t table = 14 + pxtest::Le32(twoBits, 14);
    BmpSpec spec{.width = width, .height = height, .bitCount = 4, .clrUsed = 4};
    for (std::size_t e = 0; e < 4; ++e) {
        const std::size_t at = table + 4 * e;
        spec.colors.push_back(twoBits.at(at) | twoBits.at(at + 1) << 8 |
                              static_cast<std::uint32_t>(twoBits.at(at + 2)) << 16);
    }
    const std::size_t row = (static_cast<std::size_t>(width) * 2 + 31) / 32 * 4;
    std::vector<std::vector<std::uint32_t>> rows;
    for (std::int32_t y = 0; y < std::abs(height); ++y) {
        rows.emplace_back();
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t byte = twoBits.at(pxtest::Le32(twoBits, 10) + y * row + x / 4);
            rows.back().push_back((byte >> (6 - 2 * (x % 4))) & 3);
        }
    }
    spec.pixels = Rows(4, rows);
    return BuildBmp(spec);
}

TEST(PxDibVariants, CorpusVariantsReadAsTheirPlainFiles) {
    const fs::path corpus = PIXDROP_CORPUS;
    ASSERT_TRUE(fs::is_directory(corpus)) << "no corpus at " << corpus;
    struct Case {
        const char* file;
        const char* reference;  // the plain file of the same picture; none for one made here
        int tolerance;          // how far a sample may be off, where the depths round differently
        const char* stored;     // what info says of how it is stored
        double mean = -1;       // where given, how far samples may be off on average
    };
    const std::vector<Case> cases = {
        {"q/pal8os2-hs.bmp", "g/pal8.bmp", 0, "OS/2 1.x header, 12 bytes, bfSize the headers' size"},
        {"q/pal8os2-sz.bmp", "g/pal8.bmp", 0, "OS/2 1.x header, 12 bytes, bfSize the headers' size"},
        {"q/pal8os2sp.bmp", "g/pal8.bmp", 0, "OS/2 1.x header, 12 bytes, a short colour table"},
        {"q/pal8os2v2.bmp", "g/pal8.bmp", 0, "OS/2 2.x header, 64 bytes"},
        {"q/pal8os2v2-16.bmp", "g/pal8.bmp", 0, "OS/2 2.x header, 16 bytes"},
        {"q/pal8os2v2-40sz.bmp", "g/pal8.bmp", 0, "OS/2 2.x header, 40 bytes, bfSize the headers' size"},
        {"q/pal8os2v2-sz.bmp", "g/pal8.bmp", 0, "OS/2 2.x header, 64 bytes, bfSize the headers' size"},
        {"q/pal1huffmsb.bmp", "g/pal1.bmp", 0, "OS/2 2.x header, 64 bytes, bfSize the headers' size, Huffman 1D"},
        {"q/pal2.bmp", nullptr, 0, "2 bits"},
        {"q/pal2color.bmp", nullptr, 0, "2 bits"},
        // The picture of pal8, on its colours, run-length coded with three-byte pixels.
        {"q/rgb24rle24.bmp", "g/pal8.bmp", 0, "OS/2 2.x header, 64 bytes, bfSize the headers' size, RLE24"},
        {"q/rgba32abf.bmp", "q/rgba32-1.bmp", 0, "alpha bit fields, the alpha dropped"},
        // Linear 16-bit channels encoded to 8 bits land within one of the 8-bit file.
        {"q/rgba64.bmp", "q/rgba32-1.bmp", 1, "64 bits, linear, read as 24"},
        // Read by the system's image readers. The JPEG is lossy, its colours at half resolution: at
        // the picture's sharp colour edges samples are off by up to 74 through Qt's reader and 69
        // through Wine's imaging component, by 3.6 and 3.3 on average.
        {"q/rgb24jpeg.bmp", "g/rgb24.bmp", 80, "an embedded JPEG, read as 24 bits", 4},
        {"q/rgb24png.bmp", "g/rgb24.bmp", 0, "an embedded PNG, read as 24 bits"},
        {"x/ba-bm.bmp", "g/pal8os2.bmp", 0,
         "OS/2 bitmap array, its first picture; OS/2 1.x header, 12 bytes, bfSize the headers' size"},
    };
    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = pxtest::ReadFileBytes((corpus / c.file).string());
        const Outcome variant = Convert(dir, "variant", bytes);
        ASSERT_EQ(variant.status, 0) << variant.err;
        const Outcome reference = Convert(
            dir, "reference", c.reference ? pxtest::ReadFileBytes((corpus / c.reference).string()) : AsFourBits(bytes));
        ASSERT_EQ(reference.status, 0) << reference.err;
        const int difference = LargestDifference(variant.ppm, reference.ppm);
        EXPECT_GE(difference, 0) << "not the size of " << (c.reference ? c.reference : "its reference");
        EXPECT_LE(difference, c.tolerance);
        if (c.mean >= 0) {
            EXPECT_LE(MeanDifference(variant.ppm, reference.ppm), c.mean);
        }
        EXPECT_NE(Info(dir, bytes).find(std::string("stored as: ") + c.stored + "\n"), std::string::npos);
    }
}

// Each variant that the picture's size decides is refused before its buffer is made: a few bytes
// declaring a picture past the library's limits, or larger than its RLE24 data can draw.
TEST(PxDibVariants, LiesAboutTheSizeAreRefusedBeforeTheBuffer) {
    const Bytes rle24Data = {10, 0x11, 0x22, 0x33, 0, 1};
    struct Case {
        const char* name;
        Bytes bmp;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"RLE24, past the limits",
         BuildBmp({.headerSize = 64, .width = 60000, .height = 60000, .compression = 4, .pixels = rle24Data}),
         "the picture is too large"},
        {"RLE24, past what its data draws",
         BuildBmp({.headerSize = 64, .width = 20000, .height = 20000, .compression = 4, .pixels = rle24Data}),
         "the picture is larger than its RLE24 data can draw"},
        {"Huffman 1D, past what its data draws",
         BuildBmp({.headerSize = 64,
                   .width = 60000,
                   .height = 60000,
                   .bitCount = 1,
                   .compression = 3,
                   .colors = {0xFFFFFF, 0},
                   .pixels = {0x35, 0}}),
         "the picture is larger than its Huffman 1D data can draw"},
        {"2 bits, past the limits", BuildBmp({.width = 0x7FFFFFFF, .height = 8, .bitCount = 2, .pixels = {0}}),
         "the picture is too large"},
        {"2 bits, past its data",
         BuildBmp({.width = 20000, .height = 20000, .bitCount = 2, .colors = {0, 0xFFFFFF, 0, 0}, .pixels = {0}}),
         "the pixels are cut short"},
        {"64 bits, past its data", BuildBmp({.width = 5000, .height = 5000, .bitCount = 64, .pixels = {0}}),
         "the pixels are cut short"},
    };
    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Convert(dir, "bomb", c.bmp);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "pxdib: IN: " + c.message + "\n");
    }
}

// A small RLE24 picture of runs, an absolute run, a move and the ends, against the same picture
// stored plainly.
TEST(PxDibVariants, Rle24DecodesEveryCode) {
    const Bytes data = {2, 0x30, 0x20, 0x10, 0, 0,                    // row 0: two of one colour
                        0, 3,    1,    2,    3, 4, 5, 6, 7, 8, 9, 0,  // row 1: absolute, padded
                        0, 0,    0,    2,    1, 0,                    // the row's end, then a move to x 1
                        1, 0xFF, 0xFF, 0xFF, 0, 1};                   // one white, then the end
    pxtest::TempDir dir;
    const Outcome rle =
        Convert(dir, "rle", BuildBmp({.headerSize = 64, .width = 3, .height = 3, .compression = 4, .pixels = data}));
    const Outcome plain = Convert(
        dir, "plain",
        BuildBmp({.width = 3,
                  .height = 3,
                  .pixels = Rows(24, {{0x102030, 0x102030, 0}, {0x030201, 0x060504, 0x090807}, {0, 0xFFFFFF, 0}})}));
    ASSERT_EQ(rle.status, 0) << rle.err;
    EXPECT_EQ(rle.ppm, plain.ppm);
}

// Bytes of the bits written as '0' and '1', MSB first, the last byte filled with 0.
Bytes Bits(const std::string& text) {
    Bytes bytes((text.size() + 7) / 8);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '1') bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return bytes;
}

// Each byte's bits in the other order.
Bytes Reversed(Bytes bytes) {
    for (std::uint8_t& byte : bytes) {
        std::uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            reversed = static_cast<std::uint8_t>(reversed | ((byte >> bit) & 1) << (7 - bit));
        byte = reversed;
    }
    return bytes;
}

// Make-up and terminating codes of both colours, an end of line ending a row early and one after
// fill bits, against the same picture stored plainly; the codes filling each byte from its most
// significant bit and, as nothing in the header says, from its least.
TEST(PxDibVariants, Huffman1DDecodesMakeUpCodesAndLineEnds) {
    const std::string white130 = "100100111", black70 = "00000011110010", white0 = "00110101";
    const std::string black192 = "0000110010010000110111", eol = "000000000001";
    // Row 0: 130 white, 70 black. Row 1: 0 white, 192 black, 0 white, ended early by a line's end
    // after fill bits. Row 2: 5 white, then its end.
    const std::string bits = white130 + black70 + eol + white0 + black192 + white0 + "0000" + eol + "1100" + eol;
    std::vector<std::uint32_t> row0(200, 0), row1(200, 0), row2(200, 0);
    std::fill(row0.begin() + 130, row0.end(), 1);
    std::fill(row1.begin(), row1.begin() + 192, 1);
    pxtest::TempDir dir;
    const Outcome plain = Convert(dir, "plain",
                                  BuildBmp({.width = 200,
                                            .height = 3,
                                            .bitCount = 1,
                                            .colors = {0xFFFFFF, 0},
                                            .pixels = Rows(1, {row0, row1, row2})}));
    for (const bool lsbFirst : {false, true}) {
        SCOPED_TRACE(lsbFirst ? "least significant bit first" : "most significant bit first");
        const Bytes bmp = BuildBmp({.headerSize = 64,
                                    .width = 200,
                                    .height = 3,
                                    .bitCount = 1,
                                    .compression = 3,
                                    .colors = {0xFFFFFF, 0},
                                    .pixels = lsbFirst ? Reversed(Bits(bits)) : Bits(bits)});
        const Outcome huffman = Convert(dir, "huffman", bmp);
        ASSERT_EQ(huffman.status, 0) << huffman.err;
        EXPECT_EQ(huffman.ppm, plain.ppm);
        EXPECT_NE(Info(dir, bmp).find(std::string("stored as: OS/2 2.x header, 64 bytes, Huffman 1D") +
                                      (lsbFirst ? ", least significant bit first\n" : "\n")),
                  std::string::npos);
    }
}

// An OS/2 bitmap array of the files, each after its 14-byte array header, which gives the offset of
// the next from the file's start (0 in the last); the files' pixel offsets are from the file's
// start too.
Bytes BitmapArray(const std::vector<Bytes>& files) {
    Bytes array;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t at = array.size();
        const std::size_t next = i + 1 == files.size() ? 0 : at + 14 + files[i].size();
        const Bytes head = {
            'B', 'A', 40, 0, 0, 0, static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8),
            0,   0,   0,  0, 0, 0};
        array.insert(array.end(), head.begin(), head.end());
        Bytes file = files[i];
        const std::uint32_t offset = pxtest::Le32(file, 10) + static_cast<std::uint32_t>(at + 14);
        for (int b = 0; b < 4; ++b) file[10 + b] = static_cast<std::uint8_t>(offset >> (8 * b));
        array.insert(array.end(), file.begin(), file.end());
    }
    return array;
}

// --index picks a picture of a bitmap array, the first by default; an index past the last, or past
// the one picture of a file that is no array, is refused with what the file holds.
TEST(PxDibVariants, IndexPicksAPictureOfABitmapArray) {
    const fs::path corpus = PIXDROP_CORPUS;
    ASSERT_TRUE(fs::is_directory(corpus)) << "no corpus at " << corpus;
    const Bytes first =
        BuildBmp({.headerSize = 12, .width = 2, .height = 1, .pixels = Rows(24, {{0x112233, 0x445566}})});
    const Bytes second = BuildBmp({.width = 3,
                                   .height = 2,
                                   .bitCount = 8,
                                   .clrUsed = 2,
                                   .colors = {0xFF0000, 0x00FF00},
                                   .pixels = Rows(8, {{0, 1, 0}, {1, 1, 0}})});
    const Bytes array = BitmapArray({first, second});
    const Bytes corpusArray = pxtest::ReadFileBytes((corpus / "x/ba-bm.bmp").string());
    pxtest::TempDir dir;
    const Outcome firstPlain = Convert(dir, "first", first), secondPlain = Convert(dir, "second", second);
    struct Case {
        const char* name;
        const Bytes& bmp;
        std::vector<std::string> options;
        const Outcome* expected;  // nothing for a refusal
        std::string said;         // info's "stored as", or the refusal
    };
    const std::vector<Case> cases = {
        {"the first by default",
         array,
         {},
         &firstPlain,
         "OS/2 bitmap array, its first picture; OS/2 1.x header, 12 bytes"},
        {"index 0",
         array,
         {"--index", "0"},
         &firstPlain,
         "OS/2 bitmap array, its first picture; OS/2 1.x header, 12 bytes"},
        {"index 1",
         array,
         {"--index=1"},
         &secondPlain,
         "OS/2 bitmap array, its picture at index 1; OS/2 2.x header, 40 bytes"},
        {"past the last",
         array,
         {"--index", "2"},
         nullptr,
         "the bitmap array holds 2 pictures, so --index 2 is beyond it (the first is 0)"},
        {"past the corpus's one",
         corpusArray,
         {"--index", "1"},
         nullptr,
         "the bitmap array holds 1 picture, so --index 1 is beyond it (the first is 0)"},
        {"no array",
         first,
         {"--index", "1"},
         nullptr,
         "the file holds one picture, not a bitmap array, so --index 1 is beyond it (the first is 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Convert(dir, "array", c.bmp, c.options);
        if (c.expected == nullptr) {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "pxdib: IN: " + c.said + "\n");
            continue;
        }
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.ppm, c.expected->ppm);
        EXPECT_NE(Info(dir, c.bmp, c.options).find("stored as: " + c.said + "\n"), std::string::npos);
    }
}

// An embedded JPEG or PNG must be the picture its header declares: a header past the library's
// limits is refused before anything is read, and one within them that the data does not match is
// refused before its buffer is made. Data that is no such file is refused by the reader.
TEST(PxDibVariants, EmbeddedPicturesAreTheSizeTheirHeaderSays) {
    const fs::path corpus = PIXDROP_CORPUS;
    ASSERT_TRUE(fs::is_directory(corpus)) << "no corpus at " << corpus;
    const Bytes png = pxtest::ReadFileBytes((corpus / "q/rgb24png.bmp").string());
    const Bytes jpeg = pxtest::ReadFileBytes((corpus / "q/rgb24jpeg.bmp").string());
    const auto sized = [](Bytes bmp, std::uint32_t width, std::uint32_t height) {
        for (int b = 0; b < 4; ++b) {
            bmp[18 + b] = static_cast<std::uint8_t>(width >> (8 * b));
            bmp[22 + b] = static_cast<std::uint8_t>(height >> (8 * b));
        }
        return bmp;
    };
    const auto garbled = [](Bytes bmp) {
        std::fill(bmp.begin() + static_cast<std::ptrdiff_t>(pxtest::Le32(bmp, 10)), bmp.end(), 0x5A);
        return bmp;
    };
    struct Case {
        const char* name;
        Bytes bmp;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"PNG, past the limits", sized(png, 60000, 60000), "the picture is too large"},
        {"PNG, larger than its data", sized(png, 20000, 20000),
         "the embedded PNG is 127 x 64, not the header's 20000 x 20000"},
        {"JPEG, smaller than its data", sized(jpeg, 100, 64),
         "the embedded JPEG is 127 x 64, not the header's 100 x 64"},
        {"PNG, no PNG", garbled(png), "the embedded PNG cannot be read"},
        {"JPEG, no JPEG", garbled(jpeg), "the embedded JPEG cannot be read"},
    };
    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Convert(dir, "embedded", c.bmp);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "pxdib: IN: " + c.message + "\n");
    }
}

}  // namespace
