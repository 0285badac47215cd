#pragma once

// A picture's rows as R, G, B bytes, top row first: the bytes GetPixels gives once the picture is
// at 24 bits, made a row at a time, so that a palette picture is never held at 24 bits.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "pixdrop/image/PxDIB.h"

namespace px {

class TPxRgbRows {
public:
    // Changes a picture that is not 1, 4, 8 or 24 bits to 24 bits, and decodes an RLE picture to its
    // palette format unless its rows can be read straight from its codes; raises what
    // SetPixelFormat(pxPf24Bit) would raise. The picture must not change while rows are read.
    explicit TPxRgbRows(TPxDIB& image);
    // The rows of the BMP file fileName: those of image.LoadFromFile(fileName) and
    // TPxRgbRows(image), with the same refusals. A 16- or 32-bit picture in a file that knows its
    // length is not loaded, though, and image keeps what it held: its rows are read from the file as
    // they are asked for, widened as the store widens them. The file then stays open while the rows
    // last, and Read raises what reading it raises.
    TPxRgbRows(TPxDIB& image, const std::string& fileName);
    TPxRgbRows(TPxRgbRows&&) noexcept;
    TPxRgbRows& operator=(TPxRgbRows&&) noexcept;
    ~TPxRgbRows();

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }

    // Writes row y (0 the top) as 3 × Width() bytes. Rows read from a file are read by one thread at
    // a time.
    void Read(std::int32_t y, std::uint8_t* rgb) const;

    // Where rows come from when they are not the stored rows of a picture.
    class TSource;

private:
    void FromImage(TPxDIB& image);

    const std::uint8_t* bits_ = nullptr;
    std::int64_t stride_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool bottomUp_ = false;
    int bitCount_ = 24;
    // R, G, B as the low three bytes, red lowest.
    std::array<std::uint32_t, kPxMaxColors> colors_{};
    std::unique_ptr<TSource> source_;
};

}  // namespace px
