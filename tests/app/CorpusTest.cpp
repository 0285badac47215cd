// Every file of the public BMP conformance corpus through the converter: each either converts to
// a picture of the expected size, the same picture as the other encodings of it, or fails with
// its exact message.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/drop/DropConversion.h"
#include "support/BmpBuilder.h"
#include "support/TempDir.h"

namespace pixdrop {
namespace {

namespace fs = std::filesystem;

// A row takes one of two shapes. With message null, the file must convert: width and height are
// checked, and picture too if it is set. With message set, the file must fail, and the test goes
// to the next row before it reads the size or picture, so those are filled with 0, 0 and null. The
// choice rests on message alone.
struct Expectation {
    const char* file;
    int width;  // of a converted file
    // Positive for files stored top row first as well, since it is compared with the number in the
    // PPM header: b/rletopdown.bmp and g/pal8topdown.bmp both expect 64.
    int height;
    // Compared whole with what() of the exception, so a change to the wording or spelling in the
    // converter has to be repeated here.
    const char* message;  // of a file that fails; null when it converts
    // A free label, not a file name. Null on a row that converts means that only the header and
    // the length of its PPM are checked, as for g/pal8gs.bmp.
    const char* picture;  // files naming the same picture convert to identical PPM files
};

// Paths are relative to the corpus folder and use forward slashes, the form the test builds when
// it looks for files without a row. A new .bmp in the corpus needs a row here, and a row whose
// file is gone makes the copy throw. Order matters a little: the first row to name a picture
// supplies the bytes that later rows are compared with, so for "pal1" that is b/badbitssize.bmp,
// not g/pal1.bmp.
const Expectation kCorpus[] = {
    {"b/badbitcount.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid BitCout", nullptr},
    {"b/badbitssize.bmp", 127, 64, nullptr, "pal1"},
    {"b/baddens1.bmp", 127, 64, nullptr, "pal1"},
    {"b/baddens2.bmp", 127, 64, nullptr, "pal1"},
    {"b/badfilesize.bmp", 0, 0, "Stream read error", nullptr},
    {"b/badheadersize.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"b/badpalettesize.bmp", 0, 0, "GetFileMap: Cannot Make File Mapping Object", nullptr},
    {"b/badplanes.bmp", 127, 64, nullptr, "pal1"},
    {"b/badrle.bmp", 0, 0, "Convert8BitRLETo8BitRGB: Bad RLE Data 4", nullptr},
    {"b/badrle4.bmp", 0, 0, "Convert4BitRLETo4BitRGB: Bad RLE Data 8", nullptr},
    {"b/badrle4bis.bmp", 0, 0, "Convert4BitRLETo4BitRGB: Bad RLE Data 6", nullptr},
    {"b/badrle4ter.bmp", 0, 0, "Convert4BitRLETo4BitRGB: Bad RLE Data 6", nullptr},
    {"b/badrlebis.bmp", 0, 0, "Convert8BitRLETo8BitRGB: Bad RLE Data 2", nullptr},
    {"b/badrleter.bmp", 0, 0, "Convert8BitRLETo8BitRGB: Bad RLE Data 2", nullptr},
    {"b/badwidth.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Width or Height", nullptr},
    {"b/pal8badindex.bmp", 127, 64, nullptr, nullptr},
    {"b/reallybig.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Image is Too Large", nullptr},
    {"b/rgb16-880.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Masks", nullptr},
    {"b/rletopdown.bmp", 127, 64, nullptr, "pal8"},
    {"b/shortfile.bmp", 0, 0, "Stream read error", nullptr},
    {"g/pal1.bmp", 127, 64, nullptr, "pal1"},
    {"g/pal1bg.bmp", 127, 64, nullptr, nullptr},
    {"g/pal1wb.bmp", 127, 64, nullptr, "pal1"},
    {"g/pal4.bmp", 127, 64, nullptr, "pal4"},
    {"g/pal4gs.bmp", 127, 64, nullptr, nullptr},
    {"g/pal4rle.bmp", 127, 64, nullptr, "pal4"},
    {"g/pal8-0.bmp", 127, 64, nullptr, "pal8"},
    {"g/pal8.bmp", 127, 64, nullptr, "pal8"},
    {"g/pal8gs.bmp", 127, 64, nullptr, nullptr},
    {"g/pal8nonsquare.bmp", 127, 32, nullptr, nullptr},
    {"g/pal8os2.bmp", 127, 64, nullptr, "pal8"},
    {"g/pal8rle.bmp", 127, 64, nullptr, "pal8"},
    {"g/pal8topdown.bmp", 127, 64, nullptr, "pal8"},
    {"g/pal8v4.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"g/pal8v5.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"g/pal8w124.bmp", 124, 61, nullptr, nullptr},
    {"g/pal8w125.bmp", 125, 62, nullptr, nullptr},
    {"g/pal8w126.bmp", 126, 63, nullptr, nullptr},
    {"g/rgb16-565.bmp", 127, 64, nullptr, "rgb16-565"},
    {"g/rgb16-565pal.bmp", 127, 64, nullptr, "rgb16-565"},
    {"g/rgb16.bmp", 127, 64, nullptr, "rgb16"},
    {"g/rgb16bfdef.bmp", 127, 64, nullptr, "rgb16"},
    {"g/rgb24.bmp", 127, 64, nullptr, "rgb24"},
    {"g/rgb24pal.bmp", 127, 64, nullptr, "rgb24"},
    {"g/rgb32.bmp", 127, 64, nullptr, "rgb24"},
    {"g/rgb32bf.bmp", 127, 64, nullptr, "rgb24"},
    {"g/rgb32bfdef.bmp", 127, 64, nullptr, "rgb24"},
    {"q/pal1huffmsb.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/pal1p1.bmp", 127, 64, nullptr, nullptr},
    {"q/pal2.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid BitCout", nullptr},
    {"q/pal2color.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid BitCout", nullptr},
    {"q/pal4rlecut.bmp", 127, 64, nullptr, nullptr},
    {"q/pal4rletrns.bmp", 127, 64, nullptr, nullptr},
    {"q/pal8offs.bmp", 127, 64, nullptr, "pal8"},
    {"q/pal8os2-hs.bmp", 0, 0, "GetFileMap: Cannot Make File Mapping Object", nullptr},
    {"q/pal8os2-sz.bmp", 0, 0, "GetFileMap: Cannot Make File Mapping Object", nullptr},
    {"q/pal8os2sp.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Pixel Data is Too Short", nullptr},
    {"q/pal8os2v2-16.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/pal8os2v2-40sz.bmp", 0, 0, "GetFileMap: Cannot Make File Mapping Object", nullptr},
    {"q/pal8os2v2-sz.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/pal8os2v2.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/pal8oversizepal.bmp", 127, 64, nullptr, "pal8"},
    {"q/pal8rlecut.bmp", 127, 64, nullptr, nullptr},
    {"q/pal8rletrns.bmp", 127, 64, nullptr, nullptr},
    {"q/rgb16-231.bmp", 127, 64, nullptr, nullptr},
    {"q/rgb16-3103.bmp", 127, 64, nullptr, nullptr},
    {"q/rgb16faketrns.bmp", 127, 64, nullptr, "rgb16"},
    {"q/rgb24jpeg.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgb24largepal.bmp", 127, 64, nullptr, "rgb24"},
    {"q/rgb24lprof.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgb24png.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgb24prof.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgb24prof2.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgb24rle24.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgb32-111110.bmp", 127, 64, nullptr, nullptr},
    {"q/rgb32-7187.bmp", 127, 64, nullptr, nullptr},
    {"q/rgb32-xbgr.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgb32fakealpha.bmp", 127, 64, nullptr, "rgb24"},
    {"q/rgb32h52.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba16-1924.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba16-4444.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba16-5551.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba32-1.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba32-1010102.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba32-2.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba32-61754.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba32-81284.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba32abf.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Masks", nullptr},
    {"q/rgba32h56.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid Bitmap Header Size", nullptr},
    {"q/rgba64.bmp", 0, 0, "TPxInternalDIB.LoadFromStream: Invalid BitCout", nullptr},
    {"x/ba-bm.bmp", 0, 0, "TPxInternalDIB.LoadFromFile: File type is invalid", nullptr},
};

// An exception_ptr gives no direct access to its exception, so it is thrown again and caught to
// read the text. The pointer must not be null, as std::rethrow_exception has no defined behaviour
// then; callers check first. An exception not derived from std::exception passes through to the
// caller.
std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(Corpus, EveryFileConvertsOrFailsAsExpected) {
    const fs::path corpus = PIXDROP_CORPUS;
    // Without the corpus folder the test is reported as skipped and returns here, so a machine
    // that lacks the files does not fail.
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;

    // Holds std::string rather than the table's const char*, so that lookups compare text and not
    // addresses.
    std::set<std::string> expected;
    for (const Expectation& e : kCorpus) expected.insert(e.file);
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        // The comparison is case-sensitive: other files in the corpus folder, and a name ending in
        // .BMP, are passed over without needing a row.
        if (entry.path().extension() != ".bmp") continue;
        // generic_string() gives forward slashes on every platform, so a file found under b
        // matches a row such as "b/badrle.bmp". As an EXPECT, it lets the loop go on and name
        // every file that has no row.
        EXPECT_TRUE(expected.count(fs::relative(entry.path(), corpus).generic_string()))
            << entry.path() << " has no expectation";
    }

    // The PPM is written beside its input, so the conversion works on copies here and leaves the
    // corpus folder as it was.
    pxtest::TempDir dir;
    // The PPM bytes of the first file converted under each picture name, kept as the reference for
    // the rest.
    std::map<std::string, pxtest::Bytes> pictures;
    for (const Expectation& e : kCorpus) {
        // Adds the row's file name to any failure below, which would otherwise not say which pass
        // of the loop it came from.
        SCOPED_TRACE(e.file);
        const std::string input = dir / fs::path(e.file).filename().string();
        // Throws if the row's file is missing from the corpus, which ends the test at that row.
        // Only the base name is kept in the copy, so b/badrle.bmp becomes badrle.bmp.
        fs::copy_file(corpus / e.file, input, fs::copy_options::overwrite_existing);
        // One file to a drop: an unreadable file ends its list, so in a shared drop the first bad
        // file would keep the rows after it from being converted.
        const DropOutcome outcome = ConvertDrop({input});
        // Holds for both shapes of row, because an input that cannot be read is reported through
        // Error and not as a failed output.
        EXPECT_TRUE(outcome.FailedOutputs.empty());
        if (e.message != nullptr) {
            // Has to come before MessageOf, which needs an exception to throw again. An ASSERT
            // leaves the whole test, so the remaining rows go unchecked.
            ASSERT_TRUE(outcome.Error);
            EXPECT_EQ(MessageOf(outcome.Error), e.message);
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so MessageOf is not called
        // with a null pointer here.
        ASSERT_FALSE(outcome.Error) << MessageOf(outcome.Error);
        const pxtest::Bytes ppm = pxtest::ReadFileBytes(PpmPathFor(input));
        // For 127 by 64 this is "P6\n127 64\n255\n", 14 bytes. The pixels add 3 * 127 * 64 =
        // 24384, so the whole file must be 24398 bytes.
        const std::string header = "P6\n" + std::to_string(e.width) + " " + std::to_string(e.height) + "\n255\n";
        // An ASSERT, because the next line steps header.size() bytes into ppm and would run past
        // the end of a shorter file.
        ASSERT_EQ(ppm.size(), header.size() + 3u * e.width * e.height);
        EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
        if (e.picture != nullptr) {
            // emplace leaves an existing entry alone, so the first file under a name is stored and
            // passes, and each later one is compared with it. EXPECT_TRUE keeps a mismatch to one
            // short line instead of printing both pictures byte by byte.
            const auto [first, inserted] = pictures.emplace(e.picture, ppm);
            EXPECT_TRUE(inserted || first->second == ppm) << "differs from the other " << e.picture << " files";
        }
    }
}

}  // namespace
}  // namespace pixdrop
