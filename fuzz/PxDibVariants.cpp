// BMP bytes through pxdib's readers of the variants the library refuses: what they make must be
// no larger than the input can honestly describe, and the library must take it or refuse it.

#include "app/pxdib/PxDibVariants.h"

#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "pixdrop/format/BmpHeaders.h"
#include "pixdrop/platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (!pixdrop::VariantOf(bytes.first(std::min(size, px::kHeadBytes)), static_cast<std::int64_t>(size))) return 0;
    std::vector<std::uint8_t> bmp;
    if (pxfuzz::Refused([&] { bmp = pixdrop::DecodeVariant(bytes); })) return 0;
    // RLE24 draws at most 255 pixels from four bytes; every other variant holds its pixels.
    if (bmp.size() > 200 * size + (std::size_t{2} << 20)) pxfuzz::Fail("a variant grew past what its bytes describe");
    px::TMemoryStream stream(bmp);
    px::TPxDIB image;
    if (pxfuzz::Refused([&] { image.LoadFromStream(stream); })) return 0;
    if (!pxfuzz::SmallEnough(image)) return 0;
    pxfuzz::Refused([&] { image.SetPixelFormat(px::pxPf24Bit); });
    return 0;
}
