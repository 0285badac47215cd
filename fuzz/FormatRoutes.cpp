// A picture of a format chosen by the input through a change of pixel format chosen by the input:
// the RLE decoders and encoders, the quantisers, the halftones and the two-colour reductions.
//
// Byte 0: bits 0-2 the source (0-3 plain 1, 4, 8 or 24 bits, 4-5 RLE4 or RLE8 codes, 6-7 a BMP
//         file), bits 3-7 the width less one.
// Byte 1: bits 0-2 the requested format, bits 3-7 the height less one.
// Byte 2: bit 0 the convert mode, bit 1 top-down, bits 2-4 the mono colour.
// The rest: the BMP file, or the colour table and then the pixels or codes.

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "pixdrop/image/SizeMath.h"
#include "pixdrop/platform/Streams.h"

namespace {

constexpr std::array<std::int32_t, 4> kPlainBits = {1, 4, 8, 24};
constexpr std::array<px::TColor, 8> kMonoColors = {0xFFFFFF, 0x000000, 0x0000FF, 0x00FF00,
                                                   0xFF0000, 0x808080, 0xC0C0C0, 0x000080};

// A store built straight from the bytes: header from the choices, colours and pixels as they come.
std::unique_ptr<px::TPxInternalDIB> Build(int kind, std::int32_t width, std::int32_t height, bool topDown,
                                          std::span<const std::uint8_t> rest) {
    const bool rle = kind >= 4;
    const std::int32_t bitCount = rle ? (kind == 4 ? 4 : 8) : kPlainBits[static_cast<std::size_t>(kind)];
    const std::int32_t colors = px::GetNumColors(bitCount);

    px::TPxDIBInfos infos{};
    px::BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    h.biSize = sizeof(px::BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = topDown && !rle ? -height : height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bitCount);
    h.biCompression = rle ? (bitCount == 4 ? px::BI_RLE4 : px::BI_RLE8) : px::BI_RGB;
    h.biClrUsed = static_cast<std::uint32_t>(colors);
    const std::size_t tableBytes = std::min<std::size_t>(4 * static_cast<std::size_t>(colors), rest.size());
    std::memcpy(infos.BitmapInfo.bmiColors, rest.data(), tableBytes);
    rest = rest.subspan(tableBytes);

    const std::int32_t size = rle ? static_cast<std::int32_t>(rest.size()) : *px::ImageBytes(width, height, bitCount);
    if (size == 0) return nullptr;
    px::GetFileMap(size, infos.FileMap, infos.Bits);
    infos.BitsSize = size;
    std::memcpy(infos.Bits, rest.data(), std::min<std::size_t>(rest.size(), static_cast<std::size_t>(size)));
    h.biSizeImage = rle ? static_cast<std::uint32_t>(size) : 0;

    std::unique_ptr<px::TPxInternalDIB> store = px::TPxInternalDIB::NewEmpty();
    store->Adopt(infos);
    return store;
}

bool IsRle(px::TPxPixelFormat format) { return format == px::pxPf4BitRLE || format == px::pxPf8BitRLE; }

// Encoded rows must decode to exactly the rows that the plain conversion makes.
void CheckEncoding(px::TPxDIB& source, px::TPxDIB& encoded, px::TPxPixelFormat plainFormat) {
    px::TPxDIB plain;
    plain.Assign(&source);
    plain.ConvertMode = source.ConvertMode;
    plain.MonoColor = source.MonoColor;
    if (pxfuzz::Refused([&] { plain.SetPixelFormat(plainFormat); })) pxfuzz::Fail("plain conversion refused");
    px::TPxDIB decoded;
    decoded.Assign(&encoded);
    if (pxfuzz::Refused([&] { decoded.SetPixelFormat(plainFormat); }))
        pxfuzz::Fail("the library's own RLE codes do not decode");
    if (decoded.GetWidth() != plain.GetWidth() || decoded.GetHeight() != plain.GetHeight())
        pxfuzz::Fail("decoded size differs");
    for (std::int32_t y = 0; y < plain.GetHeight(); ++y)
        for (std::int32_t x = 0; x < plain.GetWidth(); ++x)
            if (decoded.GetPixels(x, y) != plain.GetPixels(x, y)) pxfuzz::Fail("decoded pixel differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int kind = data[0] & 7;
    const std::int32_t width = 1 + (data[0] >> 3);
    const auto request = static_cast<px::TPxPixelFormat>(data[1] & 7);
    const std::int32_t height = 1 + (data[1] >> 3);
    const std::span<const std::uint8_t> rest(data + 3, size - 3);

    px::TPxDIB source;
    source.ConvertMode = (data[2] & 1) ? px::pxCmHigh : px::pxCmLow;
    source.MonoColor = kMonoColors[(data[2] >> 2) & 7];
    if (kind >= 6) {
        px::TMemoryStream stream(rest);
        if (pxfuzz::Refused([&] { source.LoadFromStream(stream); })) return 0;
        if (!pxfuzz::SmallEnough(source)) return 0;
    } else {
        std::unique_ptr<px::TPxInternalDIB> store = Build(kind, width, height, (data[2] & 2) != 0, rest);
        if (!store) return 0;
        source.ReleaseInternalDIB();
        source.InternalDIB = store.release();
    }

    // A request for the format the picture has already changes nothing.
    bool unchanged = false;
    if (pxfuzz::Refused([&] { unchanged = source.GetPixelFormat() == request; })) return 0;
    px::TPxDIB converted;
    converted.Assign(&source);
    converted.ConvertMode = source.ConvertMode;
    converted.MonoColor = source.MonoColor;
    if (pxfuzz::Refused([&] { converted.SetPixelFormat(request); })) return 0;

    if (IsRle(request) && !unchanged)
        CheckEncoding(source, converted, request == px::pxPf4BitRLE ? px::pxPf4Bit : px::pxPf8Bit);

    // What the conversion made must survive a trip through the BMP writer and reader.
    px::TMemoryStream file;
    converted.SaveToStream(file);
    file.Seek(0, px::TSeekOrigin::soBeginning);
    px::TPxDIB reread;
    if (pxfuzz::Refused([&] { reread.LoadFromStream(file); })) pxfuzz::Fail("a BMP the library wrote does not read");
    pxfuzz::CheckAsPpm(reread);
    return 0;
}
