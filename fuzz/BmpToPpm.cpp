// BMP bytes through the file reader into PPM rows, as the converter makes them, checked against
// the pixels of the same picture changed to 24 bits.

#include <cstring>
#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "pixdrop/image/RgbRows.h"
#include "pixdrop/platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    px::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    px::TPxDIB image;
    // Refusing bad input is a proper outcome, so the run ends here without a failure.
    if (pxfuzz::Refused([&] { image.LoadFromStream(stream); })) return 0;
    if (!pxfuzz::SmallEnough(image)) return 0;

    // Copied before any row is read, so both routes start from the same picture.
    px::TPxDIB wide;
    wide.Assign(&image);
    std::vector<std::uint8_t> rows;
    // Covers making the reader as well as reading, since either may refuse. Rows left half filled
    // by a refusal are never compared.
    const bool refused = pxfuzz::Refused([&] {
        const px::TPxRgbRows reader(image);
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(reader.Width());
        rows.resize(rowBytes * static_cast<std::size_t>(reader.Height()));
        for (std::int32_t y = 0; y < reader.Height(); ++y)
            reader.Read(y, rows.data() + rowBytes * static_cast<std::size_t>(y));
    });
    const bool wideRefused = pxfuzz::Refused([&] { wide.SetPixelFormat(px::pxPf24Bit); });
    if (refused != wideRefused) pxfuzz::Fail("the rows and the change to 24 bits disagree on refusing");
    if (refused) return 0;
    const std::vector<std::uint8_t> ppm = pxfuzz::PpmBytes(wide);
    // The rows are matched against the end of the PPM, past its header: a 2 by 2 picture compares
    // the last 12 bytes. The size test comes first so that the subtraction cannot wrap.
    if (ppm.size() < rows.size() || std::memcmp(ppm.data() + (ppm.size() - rows.size()), rows.data(), rows.size()) != 0)
        pxfuzz::Fail("the rows differ from the 24-bit pixels");
    return 0;
}
