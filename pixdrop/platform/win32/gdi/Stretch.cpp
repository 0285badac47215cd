// StretchDIBits through the system. A plain copy (one source pixel to one destination pixel, the
// source within the picture, stored bottom-up, uncompressed) goes to the system as it is, its
// source rectangle measured from the bottom row as the system measures it. Anything else (scaling,
// mirroring, a source reaching past the picture, top-down rows, masks, RLE codes) is first reduced
// here to the pixels that land on the surface, picked by the same nearest-neighbour rule at every
// stretch mode, so that the result does not depend on how a system scales or decodes. On a
// palette surface a raster operation combines colours, not indices, so those are combined here
// and copied.

#include <climits>
#include <cstdlib>
#include <new>

#include "pixdrop/platform/DibRle.h"
#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

namespace px {

using namespace gdi;

namespace {

bool KnownRop(std::uint32_t rop) {
    switch (rop) {
        case SRCCOPY:
        case SRCPAINT:
        case SRCAND:
        case SRCINVERT:
        case SRCERASE:
        case NOTSRCCOPY:
        case NOTSRCERASE:
        case MERGEPAINT:
        case DSTINVERT:
        case BLACKNESS:
        case WHITENESS:
            return true;
        default:
            return false;
    }
}

COLORREF Combine(std::uint32_t rop, COLORREF s, COLORREF d) {
    COLORREF r = 0;
    switch (rop) {
        case SRCCOPY:
            r = s;
            break;
        case SRCPAINT:
            r = s | d;
            break;
        case SRCAND:
            r = s & d;
            break;
        case SRCINVERT:
            r = s ^ d;
            break;
        case SRCERASE:
            r = s & ~d;
            break;
        case NOTSRCCOPY:
            r = ~s;
            break;
        case NOTSRCERASE:
            r = ~(s | d);
            break;
        case MERGEPAINT:
            r = ~s | d;
            break;
        case DSTINVERT:
            r = ~d;
            break;
        case BLACKNESS:
            r = 0;
            break;
        default:
            r = ~COLORREF{0};
            break;  // WHITENESS
    }
    return r & 0xFFFFFF;
}

struct MaskedColor {
    MaskChannel red, green, blue;
    COLORREF operator()(std::uint32_t v) const {
        return red.Extract(v) | green.Extract(v) << 8 | static_cast<COLORREF>(blue.Extract(v)) << 16;
    }
};

// A DIB to read from, reduced to rows of packed pixels; RLE streams are first decoded to 8 bits.
struct Source {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool bottomUp = true;
    int bits = 0;
    std::uint32_t compression = BI_RGB;
    const std::uint8_t* data = nullptr;
    std::int64_t stride = 0;
    std::int64_t firstRow = 0;     // storage row that data starts at
    std::int32_t firstColumn = 0;  // column that each row of data starts at
    COLORREF lut[256] = {};
    MaskedColor masked{};
    std::vector<std::uint8_t> decoded;

    const std::uint8_t* Row(std::int32_t y) const {
        const std::int64_t storage = bottomUp ? height - 1 - y : y;
        return data + (storage - firstRow) * stride;
    }

    COLORREF Pixel(const std::uint8_t* row, std::int32_t x) const {
        const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (bits / 8);
        switch (bits) {
            case 1:
                return lut[GetIndex<1>(row, x)];
            case 4:
                return lut[GetIndex<4>(row, x)];
            case 8:
                return lut[row[x]];
            case 16:
                return masked(LoadLE16(p));
            case 32:
                return masked(LoadLE32(p));
            default:
                return BgrColor(p);
        }
    }
};

bool ParseSource(const BITMAPINFO& info, const void* bits, Source& source) {
    const BITMAPINFOHEADER& h = info.bmiHeader;
    const int bitCount = h.biBitCount;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return false;
    switch (h.biCompression) {
        case BI_RGB:
            if (!IsFileBitCount(bitCount)) return false;
            break;
        case BI_BITFIELDS:
            if (!IsWidenedBitCount(bitCount)) return false;
            break;
        case BI_RLE8:
        case BI_RLE4:
            if (bitCount != (h.biCompression == BI_RLE8 ? 8 : 4) || h.biSizeImage == 0) return false;
            break;
        default:
            return false;
    }
    source.width = h.biWidth;
    source.height = h.biHeight > 0 ? h.biHeight : -h.biHeight;
    source.bottomUp = h.biHeight > 0;
    source.bits = bitCount;
    source.compression = h.biCompression;
    source.data = static_cast<const std::uint8_t*>(bits);
    source.stride = RowBytes(source.width, bitCount);
    if (IsPaletteBitCount(bitCount)) {
        const std::uint32_t count = ReachableEntries(h);
        for (std::uint32_t i = 0; i < count; ++i) source.lut[i] = QuadColor(info.bmiColors[i]);
    } else if (IsWidenedBitCount(bitCount)) {
        const ColorMasks masks = h.biCompression == BI_BITFIELDS ? SlotMasks(info.bmiColors) : DefaultMasks(bitCount);
        source.masked = {MaskChannel::Of(masks.red), MaskChannel::Of(masks.green), MaskChannel::Of(masks.blue)};
    }
    return true;
}

// Decodes the part of an RLE stream in storage rows firstRow..lastRow and columns
// firstColumn..lastColumn, one index a byte, and makes that the source's pixels. Pixels the codes
// skip are index 0, as everywhere else in the library.
void DecodeRle(Source& source, std::int64_t firstRow, std::int64_t lastRow, std::int32_t firstColumn,
               std::int32_t lastColumn, std::size_t length) {
    const std::span<const std::uint8_t> codes(source.data, length);
    const std::int64_t bandWidth = std::int64_t{lastColumn} - firstColumn + 1;
    source.decoded.assign(static_cast<std::size_t>(bandWidth * (lastRow - firstRow + 1)), 0);
    if (source.compression == BI_RLE4) {
        LenientRleSink<4> sink(source.decoded.data(), firstRow, lastRow, firstColumn, lastColumn);
        WalkRle<4>(codes, sink);
    } else {
        LenientRleSink<8> sink(source.decoded.data(), firstRow, lastRow, firstColumn, lastColumn);
        WalkRle<8>(codes, sink);
    }
    source.bits = 8;
    source.data = source.decoded.data();
    source.stride = bandWidth;
    source.firstRow = firstRow;
    source.firstColumn = firstColumn;
}

// Which destination positions along one axis are drawn, and from which source position each: the
// source pixel under the centre of each destination pixel. The positions drawn are consecutive.
struct AxisMap {
    std::vector<std::int32_t> dest;
    std::vector<std::int32_t> source;
};

AxisMap MapAxis(std::int64_t at, std::int64_t extent, std::int64_t srcAt, std::int64_t srcExtent,
                std::int64_t surfaceLength, std::int64_t imageLength) {
    const std::int64_t n = extent < 0 ? -extent : extent;
    const std::int64_t m = srcExtent < 0 ? -srcExtent : srcExtent;
    const std::int64_t first = std::max<std::int64_t>(0, extent > 0 ? -at : at - surfaceLength);
    const std::int64_t end = std::min<std::int64_t>(n, extent > 0 ? surfaceLength - at : at);
    AxisMap map;
    for (std::int64_t i = first; i < end; ++i) {
        const std::int64_t k = (2 * i + 1) * m / (2 * n);
        const std::int64_t s = srcExtent > 0 ? srcAt + k : srcAt - 1 - k;
        if (s < 0 || s >= imageLength) continue;
        map.dest.push_back(static_cast<std::int32_t>(extent > 0 ? at + i : at - 1 - i));
        map.source.push_back(static_cast<std::int32_t>(s));
    }
    return map;
}

::HDC SysDc(HDC dc) { return reinterpret_cast<::HDC>(dc); }

int CallSystem(HDC dc, int x, int y, int w, int h, int xs, int ys, int ws, int hs, const void* bits,
               const BITMAPINFO* info, std::uint32_t rop) {
    return ::StretchDIBits(SysDc(dc), x, y, w, h, xs, ys, ws, hs, bits, reinterpret_cast<const ::BITMAPINFO*>(info),
                           DIB_RGB_COLORS, rop);
}

bool PlainCopy(const Source& source, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth, int srcHeight) {
    return source.compression == BI_RGB && source.bottomUp && source.bits != 16 && srcWidth == destWidth &&
           srcHeight == destHeight && srcWidth > 0 && srcHeight > 0 && xSrc >= 0 && ySrc >= 0 &&
           std::int64_t{xSrc} + srcWidth <= source.width && std::int64_t{ySrc} + srcHeight <= source.height;
}

// The pixels that land, gathered into a bottom-up 32-bit DIB and copied one to one.
int DrawGathered(HDC dc, const TSurface* surface, Source& source, const AxisMap& columns, const AxisMap& rows,
                 const BITMAPINFOHEADER& header, std::uint32_t rop) {
    if (source.compression == BI_RLE8 || source.compression == BI_RLE4) {
        const auto [top, bottom] = std::minmax_element(rows.source.begin(), rows.source.end());
        const auto [left, right] = std::minmax_element(columns.source.begin(), columns.source.end());
        const std::int64_t first = source.bottomUp ? source.height - 1 - *bottom : *top;
        const std::int64_t last = source.bottomUp ? source.height - 1 - *top : *bottom;
        DecodeRle(source, first, last, *left, *right, header.biSizeImage);
    }
    const auto width = static_cast<std::int32_t>(columns.dest.size());
    const auto height = static_cast<std::int32_t>(rows.dest.size());
    const bool combineHere = surface != nullptr && IsPaletteBitCount(surface->bitCount) && rop != SRCCOPY;
    if (combineHere) ::GdiFlush();
    // Stored in destination order, left to right and top to bottom, whichever way the axes run.
    const std::int32_t destLeft = std::min(columns.dest.front(), columns.dest.back());
    const std::int32_t destTop = std::min(rows.dest.front(), rows.dest.back());
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t j = 0; j < height; ++j) {
        const std::int32_t y = rows.dest[static_cast<std::size_t>(j)];
        const std::uint8_t* row = source.Row(rows.source[static_cast<std::size_t>(j)]);
        std::uint32_t* out = &pixels[static_cast<std::size_t>(height - 1 - (y - destTop)) * width];
        for (std::int32_t k = 0; k < width; ++k) {
            const std::int32_t x = columns.dest[static_cast<std::size_t>(k)];
            COLORREF c = source.Pixel(row, columns.source[static_cast<std::size_t>(k)] - source.firstColumn);
            if (combineHere) c = Combine(rop, c, surface->Get(x, y));
            out[x - destLeft] =
                Blue(c) | static_cast<std::uint32_t>(Green(c)) << 8 | static_cast<std::uint32_t>(Red(c)) << 16;
        }
    }
    BITMAPINFO info{};
    info.bmiHeader = {.biSize = kInfoHeaderBytes,
                      .biWidth = width,
                      .biHeight = height,
                      .biPlanes = 1,
                      .biBitCount = 32,
                      .biCompression = BI_RGB,
                      .biSizeImage = 0,
                      .biXPelsPerMeter = 0,
                      .biYPelsPerMeter = 0,
                      .biClrUsed = 0,
                      .biClrImportant = 0};
    return CallSystem(dc, destLeft, destTop, width, height, 0, 0, width, height, pixels.data(), &info,
                      combineHere ? SRCCOPY : rop);
}

}  // namespace

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop) {
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || !KnownRop(rop)) return 0;
    if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) return 0;
    Source source;
    if (!ParseSource(*info, bits, source)) return 0;
    const auto drawn = static_cast<int>(std::min<std::int64_t>(std::abs(std::int64_t{destHeight}), INT_MAX));

    Registry& registry = Objects();
    const auto lock = LockFlushed(dc);
    const gdi::Dc* found = registry.Find<gdi::Dc>(dc);
    if (found == nullptr) return 0;
    if (found->screen) return drawn;
    const TSurface* surface = SurfaceOf(registry, dc);

    const bool combineHere = surface != nullptr && IsPaletteBitCount(surface->bitCount) && rop != SRCCOPY;
    if (!combineHere && PlainCopy(source, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight)) {
        const int copied = CallSystem(dc, xDest, yDest, destWidth, destHeight, xSrc, source.height - ySrc - srcHeight,
                                      srcWidth, srcHeight, bits, info, rop);
        return copied == 0 || copied == static_cast<int>(GDI_ERROR) ? 0 : drawn;
    }

    // Where the DC can be drawn on: its surface, or for a window what its clip box reaches.
    std::int64_t surfaceWidth = 0, surfaceHeight = 0;
    if (surface != nullptr) {
        surfaceWidth = surface->width;
        surfaceHeight = surface->height;
    } else {
        ::RECT box{};
        if (::GetClipBox(SysDc(dc), &box) == ERROR) return 0;
        surfaceWidth = std::max<std::int64_t>(box.right, 0);
        surfaceHeight = std::max<std::int64_t>(box.bottom, 0);
    }
    const AxisMap columns = MapAxis(xDest, destWidth, xSrc, srcWidth, surfaceWidth, source.width);
    const AxisMap rows = MapAxis(yDest, destHeight, ySrc, srcHeight, surfaceHeight, source.height);
    if (columns.dest.empty() || rows.dest.empty()) return drawn;
    try {
        const int copied = DrawGathered(dc, surface, source, columns, rows, info->bmiHeader, rop);
        return copied == 0 || copied == static_cast<int>(GDI_ERROR) ? 0 : drawn;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace px
