#include "pixdrop/image/RgbRows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/format/DibRle.h"
#include "pixdrop/image/SizeMath.h"
#include "pixdrop/image/Widening.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/platform/Streams.h"
#include "pixdrop/platform/Uninitialized.h"

namespace px {

using Colors = std::array<std::uint32_t, kPxMaxColors>;

class TPxRgbRows::TSource {
public:
    virtual ~TSource() = default;
    virtual void Read(std::int32_t y, std::uint8_t* rgb, const Colors& colors) const = 0;
};

namespace {

void SwapBytes(const std::uint8_t* bgr, std::int32_t count, std::uint8_t* rgb) {
    for (std::int32_t x = 0; x < count; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

void DropAndSwapBytes(const std::uint8_t* bgrx, std::int32_t count, std::uint8_t* rgb) {
    for (std::int32_t x = 0; x < count; ++x, bgrx += 4, rgb += 3) {
        rgb[0] = bgrx[2];
        rgb[1] = bgrx[1];
        rgb[2] = bgrx[0];
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Five pixels a step with one byte shuffle. Each step reads and writes a byte past its five
// pixels, inside the sixth, which the next step or the bytes after the loop write over.
__attribute__((target("ssse3"))) void SwapShuffled(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* rgb) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::int32_t x = 0;
    for (; x + 6 <= width; x += 5, bgr += 15, rgb += 15) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_shuffle_epi8(pixels, order));
    }
    SwapBytes(bgr, width - x, rgb);
}

// Four 32-bit pixels a step to twelve bytes. Each step writes four bytes past them, inside the next
// two pixels, which the next step or the bytes after the loop write over.
__attribute__((target("ssse3"))) void DropAndSwapShuffled(const std::uint8_t* bgrx, std::int32_t width,
                                                          std::uint8_t* rgb) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::int32_t x = 0;
    for (; x + 6 <= width; x += 4, bgrx += 16, rgb += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgrx));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_shuffle_epi8(pixels, order));
    }
    DropAndSwapBytes(bgrx, width - x, rgb);
}

bool Shuffles() {
    static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return supported;
}
#endif

// B, G, R to R, G, B.
void SwapRow(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* rgb) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (Shuffles()) return SwapShuffled(bgr, width, rgb);
#endif
    SwapBytes(bgr, width, rgb);
}

// B, G, R and a byte left out, to R, G, B.
void DropAndSwapRow(const std::uint8_t* bgrx, std::int32_t width, std::uint8_t* rgb) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (Shuffles()) return DropAndSwapShuffled(bgrx, width, rgb);
#endif
    DropAndSwapBytes(bgrx, width, rgb);
}

// Pixels from..to - 1 of a row of width pixels, each the colour color(i) of its place i in the run.
template <class Color>
void Paint(std::uint8_t* rgb, std::int64_t from, std::int64_t to, std::int64_t width, const Color& color) {
    std::int64_t p = from;
    for (const std::int64_t beforeLast = std::min(to, width - 1); p < beforeLast; ++p)
        PutPixelOverNext(rgb + 3 * p, color(p - from));
    for (; p < to; ++p) PutPixel(rgb + 3 * p, color(p - from));
}

// Pixels from..to - 1 of a row of width pixels, colours a and b in turn, a first. Two pixels a store
// of eight bytes, which may write over the two pixels after them: for a run whose pixels up to the
// row's end are written after it.
inline void PaintRun(std::uint8_t* rgb, std::int64_t from, std::int64_t to, std::int64_t width, std::uint32_t a,
                     std::uint32_t b) {
    std::int64_t p = from;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t two = a | static_cast<std::uint64_t>(b) << 24;
        for (const std::int64_t end = std::min(to, width - 2); p < end; p += 2) std::memcpy(rgb + 3 * p, &two, 8);
    }
    for (; p < to; ++p) {
        const std::uint32_t color = ((p - from) & 1) != 0 ? b : a;
        if (p + 1 < width)
            PutPixelOverNext(rgb + 3 * p, color);
        else
            PutPixel(rgb + 3 * p, color);
    }
}

template <int Bits>
void ReadRow(const std::uint8_t* line, std::int32_t width, const Colors& colors, std::uint8_t* rgb) {
    if constexpr (Bits == 24)
        SwapRow(line, width, rgb);
    else
        Paint(rgb, 0, width, width, [&](std::int64_t x) { return colors[GetIndex<Bits>(line, x)]; });
}

// One row painted straight from its codes: the walk starts at the row's first code, at pixel x0, and
// ends where the codes leave the row. Pixels no code paints have colour 0, as in a decoded picture.
// The codes were checked whole before, so every code that paints starts at or after the pixels
// painted so far and stays inside the row (an RLE4 code may fill the nibble after an odd width's last
// pixel, which is not part of the row here). Every pixel up to the row's end is painted in turn, so
// that a code away from the row's end may write over the pixels after it in fewer, wider stores.
template <int Bits>
class RowPainter {
public:
    // A run's first five pixels and a byte of the sixth, for each code value (RLE4: its two colours in
    // turn); four pixels on, a run goes on as it began.
    using Patterns = std::array<std::array<std::uint8_t, 16>, 256>;

    RowPainter(const Colors& colors, const Patterns& patterns, std::int64_t x0, std::int32_t width, std::uint8_t* rgb)
        : colors_(colors), patterns_(patterns), x0_(x0), width_(width), rgb_(rgb) {}

    static void MakePatterns(const Colors& colors, Patterns& patterns) {
        for (std::uint32_t v = 0; v < 256; ++v) {
            const std::uint32_t pair[2] = {colors[Bits == 8 ? v : v >> 4], colors[Bits == 8 ? v : v & 0x0F]};
            std::array<std::uint8_t, 18> bytes;
            for (std::size_t i = 0; i < 6; ++i) PutPixel(bytes.data() + 3 * i, pair[i & 1]);
            std::memcpy(patterns[v].data(), bytes.data(), 16);
        }
    }

    bool Run(std::int64_t x, std::int64_t, int n, std::uint8_t value) {
        const std::int64_t from = Start(x);
        const std::int64_t to = End(from, n);
        // Sixteen bytes a store reach up to four pixels and four bytes past the run.
        if (to + 5 <= width_) {
            const std::uint8_t* pattern = patterns_[value].data();
            for (std::int64_t p = from; p < to; p += 4) std::memcpy(rgb_ + 3 * p, pattern, 16);
        } else if constexpr (Bits == 8) {
            PaintRun(rgb_, from, to, width_, colors_[value], colors_[value]);
        } else {
            PaintRun(rgb_, from, to, width_, colors_[value >> 4], colors_[value & 0x0F]);
        }
        painted_ = to;
        return true;
    }

    bool Absolute(std::int64_t x, std::int64_t, int n, std::span<const std::uint8_t> data) {
        // Cut short by the end of the codes: not painted, and the walk ends.
        if (static_cast<std::int64_t>(data.size()) < RleAbsoluteBytes<Bits>(n)) return false;
        const std::int64_t from = Start(x);
        const std::int64_t to = End(from, n);
        const auto color = [&](std::int64_t i) { return colors_[GetIndex<Bits>(data.data(), i)]; };
        // Two pixels a store of eight bytes reach two bytes past them.
        if (std::endian::native == std::endian::little && to + 3 <= width_) {
            std::uint8_t* out = rgb_ + 3 * from;
            std::int64_t i = 0;
            for (; i + 1 < to - from; i += 2, out += 6) {
                const std::uint64_t two = color(i) | static_cast<std::uint64_t>(color(i + 1)) << 24;
                std::memcpy(out, &two, 8);
            }
            if (i < to - from) PutPixelOverNext(out, color(i));
        } else {
            Paint(rgb_, from, to, width_, color);
        }
        painted_ = to;
        return true;
    }

    bool EndOfLine(std::int64_t, std::size_t) const { return false; }
    bool Delta(std::int64_t, std::int64_t y, std::size_t) const { return y == 0; }

    // Colour 0 to the row's end.
    void Finish() { Gap(width_); }

private:
    // Where a code at x starts, colour 0 painted up to it.
    std::int64_t Start(std::int64_t x) {
        const std::int64_t from = x0_ + x;
        if (from > painted_) Gap(from);
        return from;
    }

    std::int64_t End(std::int64_t from, int n) const {
        return Bits == 8 ? from + n : std::min<std::int64_t>(from + n, width_);
    }

    void Gap(std::int64_t to) {
        to = std::min<std::int64_t>(to, width_);
        if (painted_ < to) PaintRun(rgb_, painted_, to, width_, colors_[0], colors_[0]);
        painted_ = std::max(painted_, to);
    }

    const Colors& colors_;
    const Patterns& patterns_;
    std::int64_t x0_;
    std::int64_t width_;
    std::uint8_t* rgb_;
    std::int64_t painted_ = 0;  // pixels 0..painted_ - 1 are done
};

// An RLE picture's rows, each read straight from its own codes.
template <int Bits>
class RleRows final : public TPxRgbRows::TSource {
public:
    RleRows(std::span<const std::uint8_t> codes, std::vector<RleRowStart> starts, std::int32_t width, bool bottomUp,
            const Colors& colors)
        : codes_(codes), starts_(std::move(starts)), width_(width), bottomUp_(bottomUp) {
        RowPainter<Bits>::MakePatterns(colors, patterns_);
    }

    void Read(std::int32_t y, std::uint8_t* rgb, const Colors& colors) const override {
        const std::size_t rows = starts_.size();
        const RleRowStart& start = starts_[bottomUp_ ? rows - 1 - static_cast<std::size_t>(y) : y];
        RowPainter<Bits> painter(colors, patterns_, start.x, width_, rgb);
        if (start.offset != RleRowStart::kNone) WalkRle<Bits>(codes_.subspan(start.offset), painter);
        painter.Finish();
    }

private:
    std::span<const std::uint8_t> codes_;
    std::vector<RleRowStart> starts_;
    std::int32_t width_;
    bool bottomUp_;
    typename RowPainter<Bits>::Patterns patterns_;
};

// A 16- or 32-bit picture's rows read from its file a strip at a time, without the store.
class FileRows final : public TPxRgbRows::TSource {
public:
    FileRows(std::unique_ptr<TStream> stream, const TPxFilePixels& pixels)
        : stream_(std::move(stream)),
          pixels_(pixels),
          stripRows_(static_cast<std::int32_t>(
              std::clamp<std::int64_t>(kStrip / std::max<std::int64_t>(pixels.rowBytes, 1), 1, pixels.rows))),
          strip_(px::MakeUninitialized<std::uint8_t[]>(static_cast<std::size_t>(pixels.rowBytes) *
                                                       static_cast<std::size_t>(stripRows_))) {}

    void Read(std::int32_t y, std::uint8_t* rgb, const Colors&) const override {
        if (y < first_ || y >= first_ + count_) Load(y - y % stripRows_);
        const std::int64_t inStrip = pixels_.bottomUp ? first_ + count_ - 1 - y : y - first_;
        const std::uint8_t* row = strip_.get() + inStrip * pixels_.rowBytes;
        if (pixels_.widener.ByteAligned())
            DropAndSwapRow(row, pixels_.width, rgb);
        else
            pixels_.widener.Row(row, rgb);
    }

private:
    // Enough rows a read that reads are few, few enough that they stay in the cache until used.
    static constexpr std::int64_t kStrip = 1 << 18;

    // The strip of rows from first (0 the top).
    void Load(std::int32_t first) const {
        count_ = 0;
        const std::int32_t count = std::min(stripRows_, pixels_.rows - first);
        const std::int64_t stored = pixels_.bottomUp ? pixels_.rows - first - count : first;
        const std::int64_t at = pixels_.offset + stored * pixels_.rowBytes;
        if (stream_->Seek(at, TSeekOrigin::soBeginning) != at) throw EReadError("Stream read error");
        stream_->ReadBuffer(strip_.get(), static_cast<std::size_t>(pixels_.rowBytes * count));
        first_ = first;
        count_ = count;
    }

    std::unique_ptr<TStream> stream_;
    TPxFilePixels pixels_;
    std::int32_t stripRows_;
    std::unique_ptr<std::uint8_t[]> strip_;
    mutable std::int32_t first_ = 0;
    mutable std::int32_t count_ = 0;
};

// The rows of an RLE picture read straight from its codes, after the checks its decoding would make;
// nothing where the picture is better decoded: where the index of its rows would take more room
// than its codes (a few bytes of codes may declare many rows).
std::unique_ptr<TPxRgbRows::TSource> RowsFromCodes(const TPxDIBInfos& infos, std::int32_t rows, const Colors& colors) {
    const BITMAPINFOHEADER& h = infos.BitmapInfo.bmiHeader;
    if (static_cast<std::int64_t>(sizeof(RleRowStart)) * rows > infos.BitsSize) return nullptr;
    std::vector<RleRowStart> starts(static_cast<std::size_t>(rows));
    const std::span<const std::uint8_t> codes(infos.Bits, static_cast<std::size_t>(infos.BitsSize));
    if (h.biCompression == BI_RLE8) {
        Index8BitRLERows(infos, starts);
        return std::make_unique<RleRows<8>>(codes, std::move(starts), h.biWidth, h.biHeight > 0, colors);
    }
    Index4BitRLERows(infos, starts);
    return std::make_unique<RleRows<4>>(codes, std::move(starts), h.biWidth, h.biHeight > 0, colors);
}

}  // namespace

TPxRgbRows::TPxRgbRows(TPxDIB& image) { FromImage(image); }

TPxRgbRows::TPxRgbRows(TPxDIB& image, const std::string& fileName) {
    auto stream = std::make_unique<TFileStream>(fileName, TFileStream::fmOpenRead);
    // Pipes and devices are read as the loader reads them, once through.
    if (stream->GetSize() > 0) {
        if (const auto pixels = ReadWidenedHead(*stream, TPxWidener::Order::kRgb)) {
            width_ = pixels->width;
            height_ = pixels->rows;
            source_ = std::make_unique<FileRows>(std::move(stream), *pixels);
            return;
        }
        if (stream->Seek(0, TSeekOrigin::soBeginning) != 0) throw EReadError("Stream read error");
    }
    image.LoadFromStream(*stream);
    stream.reset();
    FromImage(image);
}

TPxRgbRows::TPxRgbRows(TPxRgbRows&&) noexcept = default;
TPxRgbRows& TPxRgbRows::operator=(TPxRgbRows&&) noexcept = default;
TPxRgbRows::~TPxRgbRows() = default;

void TPxRgbRows::FromImage(TPxDIB& image) {
    const TPxPixelFormat format = image.GetPixelFormat();
    const BITMAPINFOHEADER* h = &image.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    // A palette picture too large for 24 bits is refused as the change to 24 bits refuses it, and an
    // RLE one before it is decoded.
    const bool fits = ImageBytes(h->biWidth, h->biHeight, 24).has_value();
    const auto takeColors = [&] {
        for (int i = 0; i < kPxMaxColors; ++i) {
            const RGBQUAD& q = image.InternalDIB->DIBInfos.BitmapInfo.bmiColors[i];
            colors_[static_cast<std::size_t>(i)] =
                q.rgbRed | q.rgbGreen << 8 | static_cast<std::uint32_t>(q.rgbBlue) << 16;
        }
    };
    if ((format == pxPf4BitRLE || format == pxPf8BitRLE) && fits) {
        takeColors();
        source_ = RowsFromCodes(image.InternalDIB->DIBInfos, image.InternalDIB->Height, colors_);
        if (source_) {
            width_ = h->biWidth;
            height_ = image.InternalDIB->Height;
            return;
        }
    }
    // The same first step as the change to 24 bits, which decodes before it widens.
    if (format == pxPf4BitRLE && fits) image.SetPixelFormat(pxPf4Bit);
    if (format == pxPf8BitRLE && fits) image.SetPixelFormat(pxPf8Bit);
    h = &image.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    const bool direct = h->biBitCount == 24 || (IsPaletteBitCount(h->biBitCount) && fits);
    if (!direct || h->biCompression != BI_RGB) {
        image.SetPixelFormat(pxPf24Bit);
        h = &image.InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    }
    bits_ = image.InternalDIB->DIBInfos.Bits;
    bitCount_ = h->biBitCount;
    stride_ = GetRowBytes(h->biWidth, h->biBitCount);
    width_ = h->biWidth;
    height_ = image.InternalDIB->Height;
    bottomUp_ = h->biHeight > 0;
    takeColors();
}

void TPxRgbRows::Read(std::int32_t y, std::uint8_t* rgb) const {
    if (source_) return source_->Read(y, rgb, colors_);
    const std::uint8_t* line = bits_ + stride_ * (bottomUp_ ? height_ - 1 - y : y);
    // The constructor left a stored depth.
    const auto read = [&](auto depth) { ReadRow<depth>(line, width_, colors_, rgb); };
    WithDepth(kStoredDepths, bitCount_, read, [] {});
}

}  // namespace px
