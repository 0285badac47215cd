#pragma once

// 16- and 32-bit pixels widened to 24 bits by their colour masks, for the BMP and the packed-DIB
// readers, and for rows read straight from a file. The low bits of a widened channel stay 0: a 5-bit
// 31 becomes 248.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/PxDIB.h"

namespace px {

// The three low bytes of v at dst, lowest first.
inline void PutPixel(std::uint8_t* dst, std::uint32_t v) {
    dst[0] = static_cast<std::uint8_t>(v);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v >> 16);
}

// The same, in one store that also writes dst[3], the next pixel's first byte, where that is faster:
// for every pixel of a row but the last, when the next pixel is written after it.
inline void PutPixelOverNext(std::uint8_t* dst, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(dst, &v, 4);
    else
        PutPixel(dst, v);
}

class TPxWidener {
public:
    // B, G, R as the store holds them, or R, G, B as a PPM file does.
    enum class Order : std::uint8_t { kBgr, kRgb };

    // The masks: fixed ones for BI_RGB, else the first three colour slots. A mask of 0 raises
    // EPxDIBInvalidDIB with invalidMasks.
    TPxWidener(const TPxDIBInfos& infos, const char* invalidMasks, Order order = Order::kBgr)
        : width_(infos.BitmapInfo.bmiHeader.biWidth),
          wide_(infos.BitmapInfo.bmiHeader.biBitCount == 32),
          order_(order) {
        const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
        const ColorMasks masks =
            h.biCompression == BI_RGB ? DefaultMasks(h.biBitCount) : SlotMasks(infos.BitmapInfo.bmiColors);
        if (masks.red == 0 || masks.green == 0 || masks.blue == 0) throw EPxDIBInvalidDIB(invalidMasks);
        byteAligned_ = wide_ && masks == DefaultMasks(32);
        // A channel is its masked bits shifted and cut to 8 bits, which works byte by byte: a pixel's
        // B, G, R bytes are the OR of one table entry for each of its bytes.
        MaskChannel channels[] = {MaskChannel::Of(masks.blue), MaskChannel::Of(masks.green),
                                  MaskChannel::Of(masks.red)};
        if (order == Order::kRgb) std::swap(channels[0], channels[2]);
        for (std::uint32_t k = 0; k < byByte_.size(); ++k)
            for (std::uint32_t b = 0; b < 256; ++b) {
                const std::uint32_t v = b << (8 * k);
                byByte_[k][b] = channels[0].Extract(v) | channels[1].Extract(v) << 8 | channels[2].Extract(v) << 16;
            }
    }

    // The usual 32-bit masks, whose pixels are B, G, R and a byte left out.
    bool ByteAligned() const { return byteAligned_; }

    void Row(const std::uint8_t* src, std::uint8_t* dst) const {
        if (byteAligned_ && order_ == Order::kBgr) {
            for (std::int32_t x = 0; x < width_; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
        } else if (wide_) {
            Widen<4>(src, dst);
        } else {
            Widen<2>(src, dst);
        }
    }

    // The header of the widened image: 24 bits, uncompressed, a colour table back at the first slot.
    static void Finish(TPxDIBInfos& infos) {
        BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
        if (h.biCompression == BI_BITFIELDS)
            std::memmove(&infos.BitmapInfo.bmiColors[0], &infos.BitmapInfo.bmiColors[3],
                         kPxMaxColors * sizeof(RGBQUAD));
        h.biCompression = BI_RGB;
        h.biBitCount = 24;
        h.biSizeImage = 0;
    }

private:
    template <int BytesPerPixel>
    void Widen(const std::uint8_t* src, std::uint8_t* dst) const {
        const auto pixel = [&](const std::uint8_t* s) {
            std::uint32_t v = byByte_[0][s[0]] | byByte_[1][s[1]];
            if constexpr (BytesPerPixel == 4) v |= byByte_[2][s[2]] | byByte_[3][s[3]];
            return v;
        };
        if (width_ <= 0) return;
        for (std::int32_t x = 0; x < width_ - 1; ++x, src += BytesPerPixel, dst += 3) PutPixelOverNext(dst, pixel(src));
        PutPixel(dst, pixel(src));
    }

    std::int32_t width_;
    bool wide_;
    Order order_;
    bool byteAligned_ = false;
    std::array<std::array<std::uint32_t, 256>, 4> byByte_{};
};

// A 16- or 32-bit picture's pixels where they lie in a file, and how they widen.
struct TPxFilePixels {
    TPxWidener widener;
    std::int64_t offset;    // of the first stored row
    std::int64_t rowBytes;  // of a stored row
    std::int32_t width;
    std::int32_t rows;
    bool bottomUp;
};

// Reads a BMP file's headers from stream as TPxInternalDIB::LoadFromStream does, raising what it
// raises in the order it does. For a 16- or 32-bit picture it also makes the checks that come before
// its store is made, and tells where the pixels are; for any other picture, nothing. Either way the
// stream has been read some way.
std::optional<TPxFilePixels> ReadWidenedHead(TStream& stream, TPxWidener::Order order);

}  // namespace px
