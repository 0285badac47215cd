// BMP bytes through the file reader and the conversion to 24 bits into PPM bytes, as the
// converter does it, but in memory.

#include <span>

#include "fuzz/FuzzSupport.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    px::TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    px::TPxDIB image;
    if (pxfuzz::Refused([&] { image.LoadFromStream(stream); })) return 0;
    if (!pxfuzz::SmallEnough(image)) return 0;
    pxfuzz::CheckAsPpm(image);
    return 0;
}
