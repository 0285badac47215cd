// StretchDIBits: reading a DIB of any format as rows of colours (decoding the band of an RLE
// stream that is drawn), mapping destination pixels to source pixels along each axis, and
// combining source and destination by a raster operation.

#include <climits>
#include <cstdlib>
#include <new>
#include <optional>

#include "pixdrop/format/DibRle.h"
#include "pixdrop/platform/posix/gdi/GdiInternal.h"

namespace px {

using namespace gdi;

namespace {

bool ReadsDest(std::uint32_t rop) {
    return rop != SRCCOPY && rop != NOTSRCCOPY && rop != BLACKNESS && rop != WHITENESS;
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
    MaskedColor masked;  // of 16- and 32-bit pixels
    std::vector<std::uint8_t> decoded;

    const std::uint8_t* Row(std::int32_t y) const {
        const std::int64_t storage = bottomUp ? height - 1 - y : y;
        return data + (storage - firstRow) * stride;
    }
};

bool ParseSource(const BITMAPINFO& info, const void* bits, Source& source) {
    const BITMAPINFOHEADER& h = info.bmiHeader;
    const int bitCount = h.biBitCount;
    if (!StretchFormat(h)) return false;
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
        source.masked =
            MaskedColor::Of(h.biCompression == BI_BITFIELDS ? SlotMasks(info.bmiColors) : DefaultMasks(bitCount));
    }
    return true;
}

// Decodes the part of an RLE stream that falls in storage rows firstRow..lastRow and columns
// firstColumn..lastColumn into one index a byte, and makes that the source's pixels. The stream is
// trusted for nothing: whatever falls outside that band is dropped, and a code cut short by the
// end of the stream ends decoding.
void DecodeRle(Source& source, std::int64_t firstRow, std::int64_t lastRow, std::int32_t firstColumn,
               std::int32_t lastColumn, std::size_t length) {
    const std::span<const std::uint8_t> codes(source.data, length);  // before data is replaced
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

// Source columns lo..hi of one row as colours.
template <int Bits>
void ConvertRowAs(const Source& s, const std::uint8_t* row, std::int32_t lo, std::int32_t hi, COLORREF* out) {
    for (std::int32_t x = lo; x <= hi; ++x) {
        const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (Bits / 8);
        if constexpr (IsPaletteBitCount(Bits))
            *out++ = s.lut[GetIndex<Bits>(row, x)];
        else if constexpr (Bits == 16)
            *out++ = s.masked(LoadLE16(p));
        else if constexpr (Bits == 32)
            *out++ = s.masked(LoadLE32(p));
        else
            *out++ = BgrColor(p);
    }
}

void ConvertRow(const Source& s, const std::uint8_t* row, std::int32_t lo, std::int32_t hi, COLORREF* out) {
    WithDepth(
        kFileDepths, s.bits, [&](auto depth) { ConvertRowAs<depth>(s, row, lo, hi, out); }, [] {});
}

// Which destination positions along one axis are drawn, and from which source position each.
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

// Kept out of the row loop: inlined there, it compiles to a slower pixel loop.
template <int Bits>
[[gnu::noinline]] void DrawRow(std::uint8_t* row, const AxisMap& columns, const COLORREF* colors, std::uint32_t rop,
                               std::span<const RGBQUAD> table, NearestCache* nearest) {
    const bool readsDest = ReadsDest(rop);
    for (std::size_t k = 0; k < columns.dest.size(); ++k) {
        const std::int32_t x = columns.dest[k];
        COLORREF c = colors[k];
        if (rop != SRCCOPY) c = Combine(rop, c, readsDest ? ReadPixel<Bits>(row, x, table) : 0);
        if constexpr (IsPaletteBitCount(Bits))
            PutIndex<Bits>(row, x, (*nearest)(c));
        else
            StoreRgb<Bits>(row, x, c);
    }
}

template <int Bits>
void DrawRows(const TSurface& surface, const Source& source, const AxisMap& columns, const AxisMap& rows,
              std::uint32_t rop) {
    const auto [lo, hi] = std::minmax_element(columns.source.begin(), columns.source.end());
    std::vector<COLORREF> converted(static_cast<std::size_t>(*hi - *lo + 1));
    std::vector<COLORREF> gathered(columns.source.size());
    std::optional<NearestCache> nearest;
    if constexpr (IsPaletteBitCount(Bits)) nearest.emplace(Reachable(surface));
    NearestCache* const cache = nearest ? &*nearest : nullptr;
    std::int32_t lastRow = -1;
    for (std::size_t j = 0; j < rows.dest.size(); ++j) {
        if (rows.source[j] != lastRow) {
            lastRow = rows.source[j];
            ConvertRow(source, source.Row(lastRow), *lo - source.firstColumn, *hi - source.firstColumn,
                       converted.data());
            for (std::size_t k = 0; k < gathered.size(); ++k) gathered[k] = converted[columns.source[k] - *lo];
        }
        DrawRow<Bits>(surface.Row(rows.dest[j]), columns, gathered.data(), rop, surface.colors, cache);
    }
}

// The row writer of the surface's depth is chosen once per copy; a depth no surface has draws nothing.
void Draw(const TSurface& surface, const Source& source, const AxisMap& columns, const AxisMap& rows,
          std::uint32_t rop) {
    WithDepth(
        kFileDepths, surface.bitCount, [&](auto depth) { DrawRows<depth>(surface, source, columns, rows, rop); },
        [] {});
}

}  // namespace

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop) {
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || !KnownRop(rop)) return 0;
    if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) return 0;
    Source source;
    if (!ParseSource(*info, bits, source)) return 0;
    const auto drawn = static_cast<int>(std::min<std::int64_t>(std::abs(std::int64_t{destHeight}), INT_MAX));

    GdiTable& table = Table();
    const auto lock = table.Lock();
    if (Find<Dc>(table, dc) == nullptr) return 0;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr || surface->bits == nullptr) return drawn;

    const AxisMap columns = MapAxis(xDest, destWidth, xSrc, srcWidth, surface->width, source.width);
    const AxisMap rows = MapAxis(yDest, destHeight, ySrc, srcHeight, surface->height, source.height);
    if (columns.dest.empty() || rows.dest.empty()) return drawn;

    if (source.compression == BI_RLE8 || source.compression == BI_RLE4) {
        const auto [top, bottom] = std::minmax_element(rows.source.begin(), rows.source.end());
        const auto [left, right] = std::minmax_element(columns.source.begin(), columns.source.end());
        const std::int64_t first = source.bottomUp ? source.height - 1 - *bottom : *top;
        const std::int64_t last = source.bottomUp ? source.height - 1 - *top : *bottom;
        try {
            DecodeRle(source, first, last, *left, *right, info->bmiHeader.biSizeImage);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    Draw(*surface, source, columns, rows, rop);
    return drawn;
}

}  // namespace px
