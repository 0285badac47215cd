// BMP bytes through pxdib's readers of the variants the library refuses: what they make must be
// no larger than the input can honestly describe, and the library must take it or refuse it.

#include "app/pxdib/PxDibVariants.h"

#include <span>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "pixdrop/format/BmpHeaders.h"
#include "pixdrop/platform/Streams.h"

namespace {

// An embedded JPEG or PNG, whose picture may be far larger than its bytes, as the library's limits
// allow; the reader is left to pictures small enough to decode many of.
bool LargeEmbedded(std::span<const std::uint8_t> bytes, const std::string& variant) {
    if (variant.rfind("an embedded", 0) != 0 || bytes.size() < 26) return false;
    const auto width = static_cast<std::int32_t>(px::LoadLE32(bytes.data() + 18));
    const auto height = static_cast<std::int32_t>(px::LoadLE32(bytes.data() + 22));
    return std::llabs(static_cast<std::int64_t>(width) * height) > (std::int64_t{1} << 20);
}

void Decode(std::span<const std::uint8_t> bytes, std::size_t index) {
    const std::optional<std::string> variant = pixdrop::VariantOf(bytes.first(std::min(bytes.size(), px::kHeadBytes)),
                                                                  static_cast<std::int64_t>(bytes.size()));
    if (!variant && !pixdrop::IsBitmapArray(bytes)) return;
    const bool embedded = variant && variant->rfind("an embedded", 0) == 0;
    if (variant && LargeEmbedded(bytes, *variant)) return;
    std::vector<std::uint8_t> bmp;
    if (pxfuzz::Refused([&] { bmp = pixdrop::DecodeVariant(bytes, index); })) return;
    // RLE24 draws at most 255 pixels from four bytes and Huffman 1D a few hundred a byte; every
    // other variant but an embedded file holds its pixels.
    if (!embedded && bmp.size() > 200 * bytes.size() + (std::size_t{2} << 20))
        pxfuzz::Fail("a variant grew past what its bytes describe");
    px::TMemoryStream stream(bmp);
    px::TPxDIB image;
    if (pxfuzz::Refused([&] { image.LoadFromStream(stream); })) return;
    if (!pxfuzz::SmallEnough(image)) return;
    pxfuzz::Refused([&] { image.SetPixelFormat(px::pxPf24Bit); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    Decode(bytes, 0);
    // A bitmap array's second picture, and the walk to it.
    if (pixdrop::IsBitmapArray(bytes)) Decode(bytes, 1);
    return 0;
}
