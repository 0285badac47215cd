#pragma once

// 16- and 32-bit pixels widened to 24 bits by their colour masks, for the BMP and the packed-DIB
// readers. The low bits of a widened channel stay 0: a 5-bit 31 becomes 248.

#include <cstring>

#include "image/ByteOrder.h"
#include "image/PxDIB.h"

namespace px {

class TPxWidener {
public:
    // The masks: fixed ones for BI_RGB, else the first three colour slots. A mask of 0 raises
    // EPxDIBInvalidDIB with invalidMasks.
    TPxWidener(const TPxDIBInfos& infos, const char* invalidMasks)
        : width_(infos.BitmapInfo.bmiHeader.biWidth), wide_(infos.BitmapInfo.bmiHeader.biBitCount == 32) {
        const bool fixed = infos.BitmapInfo.bmiHeader.biCompression == BI_RGB;
        const std::uint32_t red = fixed ? (wide_ ? 0xFF0000u : 0x7C00u) : ColorSlotValue(infos.BitmapInfo, 0);
        const std::uint32_t green = fixed ? (wide_ ? 0x00FF00u : 0x03E0u) : ColorSlotValue(infos.BitmapInfo, 1);
        const std::uint32_t blue = fixed ? (wide_ ? 0x0000FFu : 0x001Fu) : ColorSlotValue(infos.BitmapInfo, 2);
        if (red == 0 || green == 0 || blue == 0) throw EPxDIBInvalidDIB(invalidMasks);
        red_ = {red, GetMaskShift(red)};
        green_ = {green, GetMaskShift(green)};
        blue_ = {blue, GetMaskShift(blue)};
    }

    void Row(const std::uint8_t* src, std::uint8_t* dst) const {
        if (wide_)
            Widen<4>(src, dst);
        else
            Widen<2>(src, dst);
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
    struct Channel {
        std::uint32_t mask = 0;
        std::int32_t shift = 0;

        std::uint8_t Extract(std::uint32_t v) const {
            const std::uint32_t bits = v & mask;
            return static_cast<std::uint8_t>(shift >= 0 ? bits >> shift : bits << -shift);
        }
    };

    template <int BytesPerPixel>
    void Widen(const std::uint8_t* src, std::uint8_t* dst) const {
        for (std::int32_t x = 0; x < width_; ++x, src += BytesPerPixel, dst += 3) {
            const std::uint32_t v = BytesPerPixel == 2 ? LoadLE16(src) : LoadLE32(src);
            dst[0] = blue_.Extract(v);
            dst[1] = green_.Extract(v);
            dst[2] = red_.Extract(v);
        }
    }

    std::int32_t width_;
    bool wide_;
    Channel red_;
    Channel green_;
    Channel blue_;
};

}  // namespace px
