#pragma once

// 16- and 32-bit pixels widened to 24 bits by their colour masks, for the BMP and the packed-DIB
// readers. The low bits of a widened channel stay 0: a 5-bit 31 becomes 248.

#include <array>
#include <cstdint>
#include <cstring>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/PxDIB.h"

namespace px {

class TPxWidener {
public:
    // The masks: fixed ones for BI_RGB, else the first three colour slots. A mask of 0 raises
    // EPxDIBInvalidDIB with invalidMasks.
    TPxWidener(const TPxDIBInfos& infos, const char* invalidMasks)
        : width_(infos.BitmapInfo.bmiHeader.biWidth), wide_(infos.BitmapInfo.bmiHeader.biBitCount == 32) {
        const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
        const ColorMasks masks =
            h.biCompression == BI_RGB ? DefaultMasks(h.biBitCount) : SlotMasks(infos.BitmapInfo.bmiColors);
        if (masks.red == 0 || masks.green == 0 || masks.blue == 0) throw EPxDIBInvalidDIB(invalidMasks);
        byteAligned_ = wide_ && masks == DefaultMasks(32);
        // A channel is its masked bits shifted and cut to 8 bits, which works byte by byte: a pixel's
        // B, G, R bytes are the OR of one table entry for each of its bytes.
        const MaskChannel channels[] = {MaskChannel::Of(masks.blue), MaskChannel::Of(masks.green),
                                        MaskChannel::Of(masks.red)};
        for (std::uint32_t k = 0; k < byByte_.size(); ++k)
            for (std::uint32_t b = 0; b < 256; ++b) {
                const std::uint32_t v = b << (8 * k);
                byByte_[k][b] = channels[0].Extract(v) | channels[1].Extract(v) << 8 | channels[2].Extract(v) << 16;
            }
    }

    void Row(const std::uint8_t* src, std::uint8_t* dst) const {
        if (byteAligned_) {
            // The usual 32-bit masks: the first three bytes of each pixel, as they are.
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
        for (std::int32_t x = 0; x < width_; ++x, src += BytesPerPixel, dst += 3) {
            std::uint32_t bgr = byByte_[0][src[0]] | byByte_[1][src[1]];
            if constexpr (BytesPerPixel == 4) bgr |= byByte_[2][src[2]] | byByte_[3][src[3]];
            dst[0] = static_cast<std::uint8_t>(bgr);
            dst[1] = static_cast<std::uint8_t>(bgr >> 8);
            dst[2] = static_cast<std::uint8_t>(bgr >> 16);
        }
    }

    std::int32_t width_;
    bool wide_;
    bool byteAligned_ = false;
    std::array<std::array<std::uint32_t, 256>, 4> byByte_{};
};

}  // namespace px
