#pragma once

// A picture's rows as R, G, B bytes, top row first: the bytes GetPixels gives once the picture is
// at 24 bits, made a row at a time, so that a palette picture is never held at 24 bits.

#include <array>
#include <cstdint>

#include "pixdrop/image/PxDIB.h"

namespace px {

class TPxRgbRows {
public:
    // Decodes an RLE picture to its palette format and changes any other picture that is not
    // 1, 4, 8 or 24 bits to 24 bits; raises what SetPixelFormat(pxPf24Bit) would raise. The picture
    // must not change while rows are read.
    explicit TPxRgbRows(TPxDIB& image);

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }

    // Writes row y (0 the top) as 3 × Width() bytes.
    void Read(std::int32_t y, std::uint8_t* rgb) const;

private:
    const std::uint8_t* bits_ = nullptr;
    std::int64_t stride_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool bottomUp_ = false;
    int bitCount_ = 24;
    std::array<std::array<std::uint8_t, 3>, kPxMaxColors> colors_{};
};

}  // namespace px
