/*
 * Keeps palettes, bitmaps and device contexts in one handle table behind one mutex, and draws into
 * bitmap memory itself. Pixel and DIB calls take the lock through LockFlushed or
 * LockFlushedBitmap, so what a painter attached to the DC still holds is written back before they
 * read or change pixels. StretchDIBits runs ParseSource, maps both axes to pixel pairs, decodes
 * the needed band of RLE data, and lets Draw convert, combine and store row by row. GetDIBits goes
 * the other way, from a bitmap to a caller's DIB. Colours travel between the steps as COLORREF
 * values with red in the low byte.
 */
#include "Gdi.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "SectionMemory.h"

namespace px {

namespace {

// Lies outside the 24 bits a real colour uses, so it cannot be mistaken for a pixel.
constexpr COLORREF kNoColor = 0xFFFFFFFF;
constexpr std::int64_t kMaxOwnedBytes = std::int64_t{1} << 32;

struct Palette {
    std::vector<PALETTEENTRY> entries;
    int selections = 0;  // DCs holding it
};

// The surface only views its memory: its colour span points into colors, and bits points into
// pixels or at the mapped view. Add sets the links to the vectors, so a Bitmap must go through it
// before its surface is used.
struct Bitmap {
    TSurface surface;
    std::vector<RGBQUAD> colors;
    std::vector<std::uint8_t> pixels;  // when the bitmap owns its memory
    void* view = nullptr;              // when its memory is a section's
    // Nonzero while a DC holds the bitmap; it bars deletion and selection into another DC.
    HDC selectedInto = 0;
    HDC owner = 0;  // set on a DC's default bitmap: it lives and dies with that DC
};

// memory is false for a DC from GetDC, which has no bitmap, so SurfaceOf gives null for it and
// drawing calls report success without writing.
struct Dc {
    bool memory = false;
    HBITMAP bitmap = 0;
    HBITMAP defaultBitmap = 0;
    HPALETTE palette = 0;
    int stretchMode = BLACKONWHITE;
    std::unique_ptr<TSurfacePainter> painter{};
};

using Object = std::variant<Palette, Bitmap, Dc>;

struct GdiTable {
    std::mutex lock;
    // Nodes never move, which lets DCSurface hand out a pointer into a bitmap.
    std::unordered_map<HGDIOBJ, Object> objects;
    // Handles start at 1 because 0 means no object, and they only count up, so a freed handle is
    // not given out again.
    HGDIOBJ next = 1;
};

GdiTable& Table() {
    static GdiTable table;
    return table;
}

// Gives null for 0, for an unknown handle and for an object of another kind, so one call checks
// all three. The caller must hold the table lock.
template <class T>
T* Find(GdiTable& table, HGDIOBJ handle) {
    if (handle == 0) return nullptr;
    const auto it = table.objects.find(handle);
    return it == table.objects.end() ? nullptr : std::get_if<T>(&it->second);
}

HGDIOBJ Add(GdiTable& table, Object object) {
    const HGDIOBJ handle = table.next++;
    Object& stored = table.objects.emplace(handle, std::move(object)).first->second;
    // Linked only now that the object sits in its map node. A section bitmap has no pixels of its
    // own and keeps the bits set from its view.
    if (auto* bitmap = std::get_if<Bitmap>(&stored)) {
        bitmap->surface.colors = bitmap->colors;
        if (!bitmap->pixels.empty()) bitmap->surface.bits = bitmap->pixels.data();
    }
    return handle;
}

// The table lock, taken once the DC has no painter left to write back.
std::unique_lock<std::mutex> LockFlushed(HDC dc) {
    // FlushPainter takes the table lock itself, so it has to run before the lock is taken here.
    // Another thread can attach a painter in between, hence the second look and the loop. An
    // unknown DC also returns the lock, so callers look the DC up again.
    GdiTable& table = Table();
    for (;;) {
        FlushPainter(dc);
        std::unique_lock lock(table.lock);
        const Dc* found = Find<Dc>(table, dc);
        if (found == nullptr || !found->painter) return lock;
    }
}

// Bytes per row, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
// = 4 words, so 16 bytes.
std::int64_t Stride(std::int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

bool ValidBitCount(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Zero means a full table, and a larger count than the depth can index is cut: 300 at 8 bits gives
// 256.
std::uint32_t TableSize(const BITMAPINFOHEADER& header, int bits) {
    const std::uint32_t full = 1u << bits;
    return header.biClrUsed == 0 ? full : std::min(header.biClrUsed, full);
}

COLORREF ToColor(const RGBQUAD& q) {
    return q.rgbRed | static_cast<COLORREF>(q.rgbGreen) << 8 | static_cast<COLORREF>(q.rgbBlue) << 16;
}

COLORREF FromBgr(const std::uint8_t* p) {
    return p[2] | static_cast<COLORREF>(p[1]) << 8 | static_cast<COLORREF>(p[0]) << 16;
}

std::uint8_t Red(COLORREF c) { return static_cast<std::uint8_t>(c); }
std::uint8_t Green(COLORREF c) { return static_cast<std::uint8_t>(c >> 8); }
std::uint8_t Blue(COLORREF c) { return static_cast<std::uint8_t>(c >> 16); }

// Smallest squared distance over the three channels, at most 3 * 255 * 255 = 195075, which fits
// int. The strict comparison gives a tie to the lower index, and an empty table yields 0. Tables
// must hold at most 256 colours for the result to fit a byte.
std::uint8_t Nearest(std::span<const RGBQUAD> colors, COLORREF c) {
    const int r = Red(c), g = Green(c), b = Blue(c);
    std::size_t best = 0;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            if (distance == 0) break;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// Indices beyond what the bit count can address are unreachable, so the search ignores them.
std::span<const RGBQUAD> Reachable(const TSurface& surface) {
    return surface.colors.first(std::min<std::size_t>(surface.colors.size(), std::size_t{1} << surface.bitCount));
}

// Remembers recent nearest-colour answers: a stretched picture repeats few colours many times.
class NearestCache {
public:
    // The colours are viewed, not copied, so they must outlive the cache and stay unchanged.
    explicit NearestCache(std::span<const RGBQUAD> colors) : colors_(colors), slots_(kSlots) {}

    std::uint8_t operator()(COLORREF c) {
        // Bit 24 marks a used slot: without it black would have key 0 and match a slot never
        // filled.
        const std::uint32_t key = (c & 0xFFFFFF) | 0x1000000;
        // Multiplies modulo 2^32 and keeps the top 12 bits, giving a slot from 0 to 4095.
        Slot& slot = slots_[(key * 2654435761u) >> (32 - kSlotBits)];
        // A colliding colour replaces the slot, so a collision costs a new search but not a wrong
        // index.
        if (slot.key != key) slot = {key, Nearest(colors_, c)};
        return slot.index;
    }

private:
    static constexpr int kSlotBits = 12;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
    struct Slot {
        std::uint32_t key = 0;
        std::uint8_t index = 0;
    };
    std::span<const RGBQUAD> colors_;
    std::vector<Slot> slots_;
};

// The leftmost pixel sits in the highest bits: at 1 bit, x = 10 is bit 5 of byte 1; at 4 bits, an
// even x is the high half.
std::uint32_t GetIndex(const std::uint8_t* row, std::int32_t x, int bits) {
    switch (bits) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 4:
            return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0xFu;
        default:
            return row[x];
    }
}

// Changes only the bits of pixel x, so its neighbours in the byte survive; at 1 bit, x = 10 uses
// mask 0x20 in byte 1.
void PutIndex(std::uint8_t* row, std::int32_t x, int bits, std::uint8_t index) {
    switch (bits) {
        case 1: {
            const auto mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
            std::uint8_t& byte = row[x >> 3];
            byte = static_cast<std::uint8_t>((index & 1) != 0 ? byte | mask : byte & ~mask);
            break;
        }
        case 4: {
            std::uint8_t& byte = row[x >> 1];
            byte = static_cast<std::uint8_t>((x & 1) != 0 ? (byte & 0xF0) | (index & 0x0F)
                                                          : (byte & 0x0F) | (index & 0x0F) << 4);
            break;
        }
        default:
            row[x] = index;
    }
}

template <int Bits>
COLORREF ReadPixel(const std::uint8_t* row, std::int32_t x, std::span<const RGBQUAD> colors) {
    if constexpr (Bits <= 8) {
        const std::uint32_t index = GetIndex(row, x, Bits);
        // An index past the end of the table reads as black.
        return index < colors.size() ? ToColor(colors[index]) : 0;
    } else if constexpr (Bits == 16) {
        const std::uint8_t* p = row + 2 * static_cast<std::ptrdiff_t>(x);
        const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
        // Each 5-bit channel moves to the top of its byte with its low three bits 0, so 31 reads
        // as 248 and 0x7FFF as 0xF8F8F8.
        return ((v >> 10) & 31) << 3 | ((v >> 5) & 31) << 11 | (v & 31) << 19;
    } else {
        return FromBgr(row + static_cast<std::ptrdiff_t>(x) * (Bits / 8));
    }
}

// Stores a direct colour; palette formats go through PutIndex instead.
template <int Bits>
void StoreRgb(std::uint8_t* row, std::int32_t x, COLORREF c) {
    if constexpr (Bits == 16) {
        const std::uint32_t v = (Red(c) >> 3u) << 10 | (Green(c) >> 3u) << 5 | Blue(c) >> 3u;
        std::uint8_t* p = row + 2 * static_cast<std::ptrdiff_t>(x);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    } else {
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (Bits / 8);
        p[0] = Blue(c);
        p[1] = Green(c);
        p[2] = Red(c);
        if constexpr (Bits == 32) p[3] = 0;
    }
}

// StretchDIBits refuses other codes before drawing, because Combine treats whatever it does not
// list as WHITENESS.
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

bool ReadsDest(std::uint32_t rop) {
    return rop != SRCCOPY && rop != NOTSRCCOPY && rop != BLACKNESS && rop != WHITENESS;
}

// Works on colours even for palette surfaces, where DrawRow looks up the nearest index afterwards.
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
    // Inverting sets the unused top byte as well: ~0x0000FF is 0xFFFFFF00, which the mask cuts to
    // 0xFFFF00.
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
    // Always 256 entries, so an index past the DIB's own table finds black instead of reading
    // outside.
    COLORREF lut[256] = {};
    struct Channel {
        std::uint32_t mask = 0;
        int shift = 0;
        int width = 0;
    } channels[3];  // red, green, blue
    std::vector<std::uint8_t> decoded;

    // y counts from the top of the picture. With height 10 stored bottom-up and firstRow 4, y = 3
    // is storage row 6 and so row 2 of data.
    const std::uint8_t* Row(std::int32_t y) const {
        const std::int64_t storage = bottomUp ? height - 1 - y : y;
        return data + (storage - firstRow) * stride;
    }
};

// Finds where the mask starts and how wide it is: 0xF800 gives shift 11 and width 5. A zero mask
// gives width 0, and Masked then yields 0 for that channel.
Source::Channel MakeChannel(std::uint32_t mask) {
    if (mask == 0) return {};
    const int shift = std::countr_zero(mask);
    return {mask, shift, static_cast<int>(std::bit_width(mask >> shift))};
}

bool ParseSource(const BITMAPINFO& info, const void* bits, Source& source) {
    const BITMAPINFOHEADER& h = info.bmiHeader;
    const int bitCount = h.biBitCount;
    // INT_MIN is refused because it has no positive counterpart for the negation below.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return false;
    switch (h.biCompression) {
        case BI_RGB:
            if (!ValidBitCount(bitCount)) return false;
            break;
        case BI_BITFIELDS:
            if (bitCount != 16 && bitCount != 32) return false;
            break;
        case BI_RLE8:
        case BI_RLE4:
            // The stream's length is known only from biSizeImage, which bounds DecodeRle, so zero
            // is refused.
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
    source.stride = Stride(source.width, bitCount);
    if (bitCount <= 8) {
        const std::uint32_t count = TableSize(h, bitCount);
        for (std::uint32_t i = 0; i < count; ++i) source.lut[i] = ToColor(info.bmiColors[i]);
    } else if (h.biCompression == BI_BITFIELDS) {
        for (int c = 0; c < 3; ++c) {
            std::uint32_t mask = 0;
            // With BI_BITFIELDS the three channel masks stand where the colour table would be, in
            // the order red, green, blue.
            std::memcpy(&mask, &info.bmiColors[c], sizeof mask);
            source.channels[c] = MakeChannel(mask);
        }
    } else if (bitCount == 16) {
        source.channels[0] = MakeChannel(0x7C00);
        source.channels[1] = MakeChannel(0x03E0);
        source.channels[2] = MakeChannel(0x001F);
    }
    return true;
}

// Decodes the part of an RLE stream that falls in storage rows firstRow..lastRow and columns
// firstColumn..lastColumn into one index a byte, and makes that the source's pixels. The stream is
// trusted for nothing: whatever falls outside that band is dropped, and a code cut short by the
// end of the stream ends decoding.
void DecodeRle(Source& source, std::int64_t firstRow, std::int64_t lastRow, std::int32_t firstColumn,
               std::int32_t lastColumn, std::size_t length) {
    const bool four = source.compression == BI_RLE4;
    // Taken before source.data is pointed at the decoded buffer below.
    const std::uint8_t* in = source.data;
    const std::int64_t width = source.width;
    const std::int64_t bandWidth = lastColumn - firstColumn + 1;
    // Zero-filled, so pixels the stream skips or never reaches get index 0.
    source.decoded.assign(static_cast<std::size_t>(bandWidth * (lastRow - firstRow + 1)), 0);
    source.bits = 8;
    source.data = source.decoded.data();
    source.stride = bandWidth;
    // Row and Draw subtract these, so they can go on using picture coordinates after only a band
    // was decoded.
    source.firstRow = firstRow;
    source.firstColumn = firstColumn;
    std::uint8_t* out = source.decoded.data();
    auto put = [&](std::int64_t x, std::int64_t y, std::uint8_t index) {
        if (x >= firstColumn && x <= lastColumn && y >= firstRow && y <= lastRow)
            out[(y - firstRow) * bandWidth + (x - firstColumn)] = index;
    };
    std::int64_t x = 0, y = 0;
    std::size_t p = 0;
    // Both bytes of a code must lie in the stream. Rows only move forward, so nothing after
    // lastRow can matter.
    while (p + 1 < length && y <= lastRow) {
        const std::uint8_t n = in[p], v = in[p + 1];
        p += 2;
        if (n > 0) {
            // An encoded run repeats v; in RLE4 its two halves alternate, so 05 12 gives 1, 2, 1,
            // 2, 1. Drawing stops at the width, yet x ends where the whole run would.
            const std::int64_t end = x + n;
            for (std::int64_t i = 0; x < std::min(end, width); ++i, ++x)
                put(x, y, four ? static_cast<std::uint8_t>((i & 1) != 0 ? v & 0x0F : v >> 4) : v);
            x = end;
        } else if (v == 0) {
            // A zero pair ends the row, 0 1 ends the picture, and 0 2 moves right and down by the
            // next two bytes.
            x = 0;
            ++y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (p + 1 >= length) break;
            x += in[p];
            y += in[p + 1];
            p += 2;
        } else {
            // Literal runs are padded to an even number of bytes: 5 pixels take 4 bytes in RLE4
            // and 6 in RLE8.
            const std::size_t bytes = four ? (v + 3u) / 4u * 2u : (v + 1u) & ~1u;
            for (int i = 0; i < v; ++i, ++x) {
                const std::size_t at = p + (four ? static_cast<std::size_t>(i) / 2 : static_cast<std::size_t>(i));
                // Checked pixel by pixel, so a literal run cut short keeps what came before the
                // end.
                if (at >= length) return;
                const std::uint8_t byte = in[at];
                put(x, y, four ? static_cast<std::uint8_t>((i & 1) != 0 ? byte & 0x0F : byte >> 4) : byte);
            }
            p += bytes;
        }
    }
}

// Scales a channel to 8 bits by shifting: 5-bit 31 becomes 248 and 10-bit 1023 becomes 255. The
// low bits of narrow channels stay 0, as ReadPixel leaves them at 16 bits.
COLORREF Masked(const Source& source, std::uint32_t v) {
    COLORREF c = 0;
    for (int i = 0; i < 3; ++i) {
        const Source::Channel& ch = source.channels[i];
        const std::uint32_t value = (v & ch.mask) >> ch.shift;
        const std::uint32_t byte = ch.width >= 8 ? value >> (ch.width - 8) : value << (8 - ch.width);
        c |= (byte & 0xFF) << (8 * i);
    }
    return c;
}

// Source columns lo..hi of one row as colours.
void ConvertRow(const Source& s, const std::uint8_t* row, std::int32_t lo, std::int32_t hi, COLORREF* out) {
    // lo and hi count from the start of row, and out must have room for hi - lo + 1 colours.
    switch (s.bits) {
        case 1:
            for (std::int32_t x = lo; x <= hi; ++x) *out++ = s.lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
            break;
        case 4:
            for (std::int32_t x = lo; x <= hi; ++x) *out++ = s.lut[(row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0xF];
            break;
        case 8:
            for (std::int32_t x = lo; x <= hi; ++x) *out++ = s.lut[row[x]];
            break;
        case 16:
            for (std::int32_t x = lo; x <= hi; ++x) {
                const std::uint8_t* p = row + 2 * static_cast<std::ptrdiff_t>(x);
                *out++ = Masked(s, p[0] | static_cast<std::uint32_t>(p[1]) << 8);
            }
            break;
        case 24:
            for (std::int32_t x = lo; x <= hi; ++x) *out++ = FromBgr(row + 3 * static_cast<std::ptrdiff_t>(x));
            break;
        default:
            if (s.compression == BI_BITFIELDS) {
                for (std::int32_t x = lo; x <= hi; ++x) {
                    std::uint32_t v = 0;
                    std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof v);
                    *out++ = Masked(s, v);
                }
            } else {
                for (std::int32_t x = lo; x <= hi; ++x) *out++ = FromBgr(row + 4 * static_cast<std::ptrdiff_t>(x));
            }
    }
}

// Which destination positions along one axis are drawn, and from which source position each.
struct AxisMap {
    // Both lists have the same length, and entry k of one belongs to entry k of the other.
    std::vector<std::int32_t> dest;
    std::vector<std::int32_t> source;
};

AxisMap MapAxis(std::int64_t at, std::int64_t extent, std::int64_t srcAt, std::int64_t srcExtent,
                std::int64_t surfaceLength, std::int64_t imageLength) {
    // A negative extent runs from at - 1 downwards: at = 10 with extent -4 covers 9, 8, 7, 6.
    // Below, i counts steps along that run, in either direction.
    const std::int64_t n = extent < 0 ? -extent : extent;
    const std::int64_t m = srcExtent < 0 ? -srcExtent : srcExtent;
    // Clips i to the surface up front, so that a huge extent costs only visible steps: at = 12
    // with extent -20 on a length of 10 starts at i = 2, position 9.
    const std::int64_t first = std::max<std::int64_t>(0, extent > 0 ? -at : at - surfaceLength);
    const std::int64_t end = std::min<std::int64_t>(n, extent > 0 ? surfaceLength - at : at);
    AxisMap map;
    for (std::int64_t i = first; i < end; ++i) {
        // Samples at the middle of each destination pixel: stretching 2 to 4 takes 0, 0, 1, 1 and
        // shrinking 4 to 2 takes 1, 3.
        const std::int64_t k = (2 * i + 1) * m / (2 * n);
        const std::int64_t s = srcExtent > 0 ? srcAt + k : srcAt - 1 - k;
        // Positions outside the picture make no pair, so the destination there is left as it was.
        if (s < 0 || s >= imageLength) continue;
        map.dest.push_back(static_cast<std::int32_t>(extent > 0 ? at + i : at - 1 - i));
        map.source.push_back(static_cast<std::int32_t>(s));
    }
    return map;
}

// For palette depths nearest must not be null; it turns the combined colour into an index. Direct
// depths ignore it.
template <int Bits>
void DrawRow(std::uint8_t* row, const AxisMap& columns, const COLORREF* colors, std::uint32_t rop,
             std::span<const RGBQUAD> table, NearestCache* nearest) {
    const bool readsDest = ReadsDest(rop);
    for (std::size_t k = 0; k < columns.dest.size(); ++k) {
        const std::int32_t x = columns.dest[k];
        COLORREF c = colors[k];
        if (rop != SRCCOPY) c = Combine(rop, c, readsDest ? ReadPixel<Bits>(row, x, table) : 0);
        if constexpr (Bits <= 8)
            PutIndex(row, x, Bits, (*nearest)(c));
        else
            StoreRgb<Bits>(row, x, c);
    }
}

using RowDrawer = void (*)(std::uint8_t*, const AxisMap&, const COLORREF*, std::uint32_t, std::span<const RGBQUAD>,
                           NearestCache*);

// The row writer of a surface's depth, chosen once per copy; null for a depth no surface has.
RowDrawer RowDrawerFor(int bitCount) {
    switch (bitCount) {
        case 1: return DrawRow<1>;
        case 4: return DrawRow<4>;
        case 8: return DrawRow<8>;
        case 16: return DrawRow<16>;
        case 24: return DrawRow<24>;
        case 32: return DrawRow<32>;
        default: return nullptr;
    }
}

void Draw(const TSurface& surface, const Source& source, const AxisMap& columns, const AxisMap& rows,
          std::uint32_t rop) {
    const RowDrawer drawRow = RowDrawerFor(surface.bitCount);
    if (drawRow == nullptr) return;
    // Dereferences the results, so columns must not be empty; StretchDIBits returns earlier in
    // that case.
    const auto [lo, hi] = std::minmax_element(columns.source.begin(), columns.source.end());
    // One source row's needed span is converted once, then gathered in destination order, so
    // mirrored and repeated columns cost no second conversion.
    std::vector<COLORREF> converted(static_cast<std::size_t>(*hi - *lo + 1));
    std::vector<COLORREF> gathered(columns.source.size());
    std::optional<NearestCache> nearest;
    if (surface.bitCount <= 8) nearest.emplace(Reachable(surface));
    NearestCache* const cache = nearest ? &*nearest : nullptr;
    std::int32_t lastRow = -1;
    for (std::size_t j = 0; j < rows.dest.size(); ++j) {
        if (rows.source[j] != lastRow) {
            lastRow = rows.source[j];
            ConvertRow(source, source.Row(lastRow), *lo - source.firstColumn, *hi - source.firstColumn,
                       converted.data());
            for (std::size_t k = 0; k < gathered.size(); ++k) gathered[k] = converted[columns.source[k] - *lo];
        }
        // Runs for each destination row even when the source row repeats, because the operation
        // may depend on the pixels already there.
        drawRow(surface.Row(rows.dest[j]), columns, gathered.data(), rop, surface.colors, cache);
    }
}

// Null for an unknown DC and for one with no bitmap selected. The caller must hold the table lock.
const TSurface* SurfaceOf(GdiTable& table, HDC dc) {
    const Dc* found = Find<Dc>(table, dc);
    if (found == nullptr) return nullptr;
    const Bitmap* bitmap = Find<Bitmap>(table, found->bitmap);
    return bitmap == nullptr ? nullptr : &bitmap->surface;
}

// A surface without memory contains no pixel, so this check also keeps Get and Set off null bits.
bool Inside(const TSurface& surface, int x, int y) {
    return surface.bits != nullptr && x >= 0 && y >= 0 && x < surface.width && y < surface.height;
}

// The table lock, taken once the DC the bitmap is selected into has no painter left to write back.
std::unique_lock<std::mutex> LockFlushedBitmap(HBITMAP bitmap) {
    GdiTable& table = Table();
    // The lock has to be dropped before FlushPainter, which takes it again. Afterwards the bitmap
    // may have been selected elsewhere or deleted, so the search starts over.
    for (;;) {
        std::unique_lock lock(table.lock);
        const Bitmap* found = Find<Bitmap>(table, bitmap);
        const HDC holder = found == nullptr ? 0 : found->selectedInto;
        const Dc* dc = Find<Dc>(table, holder);
        if (dc == nullptr || !dc->painter) return lock;
        lock.unlock();
        FlushPainter(holder);
    }
}

RGBQUAD ToQuad(COLORREF c) { return {Blue(c), Green(c), Red(c), 0}; }

// The tables a DIB gets when neither its bitmap nor its DC offers one: black and white; the 16
// standard colours; those again, a 6 x 6 x 6 cube and a ramp of 24 greys.
std::vector<RGBQUAD> DefaultColors(int bits) {
    static constexpr COLORREF kStandard[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                               0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                               0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    std::vector<RGBQUAD> colors;
    if (bits == 1) return {ToQuad(0x000000), ToQuad(0xFFFFFF)};
    for (const COLORREF c : kStandard) colors.push_back(ToQuad(c));
    if (bits == 4) return colors;
    // 16 standard colours, 6 * 6 * 6 = 216 cube colours in steps of 51 from 0 to 255, and 24 greys
    // fill exactly 256 entries.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                colors.push_back({static_cast<std::uint8_t>(51 * b), static_cast<std::uint8_t>(51 * g),
                                  static_cast<std::uint8_t>(51 * r), 0});
    for (int i = 0; i < 24; ++i) {
        const auto v = static_cast<std::uint8_t>(8 + 10 * i);
        colors.push_back({v, v, v, 0});
    }
    return colors;
}

// Does not clip: count must not exceed the surface width, and y must lie inside.
template <int Bits>
void ReadRowAs(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    const std::uint8_t* row = surface.Row(y);
    for (std::int32_t x = 0; x < count; ++x) out[x] = ReadPixel<Bits>(row, x, surface.colors);
}

// The first count pixels of row y as colours.
void ReadRow(const TSurface& surface, std::int32_t y, std::int32_t count, COLORREF* out) {
    switch (surface.bitCount) {
        case 1:
            return ReadRowAs<1>(surface, y, count, out);
        case 4:
            return ReadRowAs<4>(surface, y, count, out);
        case 8:
            return ReadRowAs<8>(surface, y, count, out);
        case 16:
            return ReadRowAs<16>(surface, y, count, out);
        case 24:
            return ReadRowAs<24>(surface, y, count, out);
        case 32:
            return ReadRowAs<32>(surface, y, count, out);
        default:
            std::fill_n(out, count, COLORREF{0});
    }
}

}  // namespace

COLORREF TSurface::Get(std::int32_t x, std::int32_t y) const {
    // Tells a position outside from a black pixel, which reads as 0.
    if (!Inside(*this, x, y)) return kNoColor;
    const std::uint8_t* row = Row(y);
    switch (bitCount) {
        case 1:
            return ReadPixel<1>(row, x, colors);
        case 4:
            return ReadPixel<4>(row, x, colors);
        case 8:
            return ReadPixel<8>(row, x, colors);
        case 16:
            return ReadPixel<16>(row, x, colors);
        case 24:
            return ReadPixel<24>(row, x, colors);
        case 32:
            return ReadPixel<32>(row, x, colors);
        default:
            return 0;
    }
}

// Positions outside are ignored. On a palette surface the colour is matched among the reachable
// entries only, so what Get returns afterwards can differ from color.
void TSurface::Set(std::int32_t x, std::int32_t y, COLORREF color) const {
    if (!Inside(*this, x, y)) return;
    std::uint8_t* row = Row(y);
    switch (bitCount) {
        case 1:
        case 4:
        case 8:
            PutIndex(row, x, bitCount, Nearest(Reachable(*this), color));
            break;
        case 16:
            StoreRgb<16>(row, x, color);
            break;
        case 24:
            StoreRgb<24>(row, x, color);
            break;
        case 32:
            StoreRgb<32>(row, x, color);
            break;
        default:
            break;
    }
}

HPALETTE CreatePalette(const LOGPALETTE& palette) {
    if (palette.palPalEntry.empty() || palette.palPalEntry.size() > 256) return 0;
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    return Add(table, Palette{palette.palPalEntry});
}

std::uint32_t GetPaletteEntries(HPALETTE palette, std::uint32_t start, std::uint32_t count, PALETTEENTRY* entries) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    const Palette* found = Find<Palette>(table, palette);
    if (found == nullptr || entries == nullptr || start >= found->entries.size()) return 0;
    // Copies only what exists: start 250 and count 10 on a 256-entry palette copies 6.
    const auto copied = static_cast<std::uint32_t>(std::min<std::size_t>(count, found->entries.size() - start));
    std::copy_n(found->entries.begin() + start, copied, entries);
    return copied;
}

HPALETTE CopyPalette(HPALETTE palette) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    const Palette* found = Find<Palette>(table, palette);
    // The copy starts with no selections, so it can be deleted while the original is still
    // selected.
    return found == nullptr ? 0 : Add(table, Palette{found->entries});
}

// Refuses palettes and bitmaps that a DC holds, and a DC's default bitmap even when another is
// selected in its place.
bool DeleteObject(HGDIOBJ object) {
    GdiTable& table = Table();
    void* view = nullptr;
    {
        std::lock_guard guard(table.lock);
        if (const Palette* palette = Find<Palette>(table, object)) {
            if (palette->selections > 0) return false;
        } else if (const Bitmap* bitmap = Find<Bitmap>(table, object)) {
            if (bitmap->selectedInto != 0 || bitmap->owner != 0) return false;
            view = bitmap->view;
        } else {
            return false;  // unknown, or a DC, which only DeleteDC frees
        }
        table.objects.erase(object);
    }
    // The view address was saved, since the bitmap that held it is gone by now. Only section
    // bitmaps have one.
    if (view != nullptr) UnmapSectionView(view);
    return true;
}

HDC CreateCompatibleDC(HDC reference) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    if (reference != 0 && Find<Dc>(table, reference) == nullptr) return 0;
    // Added first because the default bitmap records the DC's handle in selectedInto and owner.
    const HDC dc = Add(table, Dc{.memory = true});
    Bitmap mono;
    mono.surface = {
        .width = 1, .height = 1, .bitCount = 1, .stride = 4, .bottomUp = true, .bits = nullptr, .colors = {}};
    mono.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    mono.pixels.assign(4, 0);
    mono.selectedInto = dc;
    mono.owner = dc;
    const HBITMAP bitmap = Add(table, std::move(mono));
    Dc& created = std::get<Dc>(table.objects.at(dc));
    created.bitmap = bitmap;
    created.defaultBitmap = bitmap;
    return dc;
}

HDC GetDC(std::uintptr_t /*window*/) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    return Add(table, Dc{});
}

int ReleaseDC(std::uintptr_t /*window*/, HDC dc) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    const Dc* found = Find<Dc>(table, dc);
    // Memory DCs are left to DeleteDC, which also frees their default bitmap.
    if (found == nullptr || found->memory) return 0;
    if (Palette* palette = Find<Palette>(table, found->palette)) --palette->selections;
    table.objects.erase(dc);
    return 1;
}

bool DeleteDC(HDC dc) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    const Dc* found = Find<Dc>(table, dc);
    if (found == nullptr) return false;
    // The selected bitmap outlives the DC unless it is the default one, so it is released for use
    // elsewhere.
    if (Bitmap* bitmap = Find<Bitmap>(table, found->bitmap)) bitmap->selectedInto = 0;
    if (Palette* palette = Find<Palette>(table, found->palette)) --palette->selections;
    // Goes before the DC is erased, because found points into that entry.
    if (found->defaultBitmap != 0) table.objects.erase(found->defaultBitmap);
    table.objects.erase(dc);
    return true;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiTable& table = Table();
    // Flushing comes before the exchange, so pending painting is written back while the old bitmap
    // is still selected.
    const auto lock = LockFlushed(dc);
    Dc* found = Find<Dc>(table, dc);
    Bitmap* bitmap = Find<Bitmap>(table, object);
    if (found == nullptr || !found->memory || bitmap == nullptr) return 0;
    // A default bitmap goes back only into its own DC, and a bitmap is in at most one DC at a
    // time.
    if (bitmap->owner != 0 && bitmap->owner != dc) return 0;
    if (bitmap->selectedInto != 0 && bitmap->selectedInto != dc) return 0;
    const HBITMAP previous = found->bitmap;
    // Cleared before the new mark is set: when the same bitmap is selected again, the other order
    // would leave it marked as free.
    if (Bitmap* old = Find<Bitmap>(table, previous)) old->selectedInto = 0;
    bitmap->selectedInto = dc;
    found->bitmap = object;
    return previous;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool /*forceBackground*/) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    Dc* found = Find<Dc>(table, dc);
    Palette* selected = Find<Palette>(table, palette);
    // Palette 0 deselects. The result 0 means either failure or that no palette was selected
    // before.
    if (found == nullptr || (palette != 0 && selected == nullptr)) return 0;
    const HPALETTE previous = found->palette;
    if (Palette* old = Find<Palette>(table, previous)) --old->selections;
    if (selected != nullptr) ++selected->selections;
    found->palette = palette;
    return previous;
}

std::uint32_t RealizePalette(HDC dc) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    const Dc* found = Find<Dc>(table, dc);
    const Palette* palette = found == nullptr ? nullptr : Find<Palette>(table, found->palette);
    return palette == nullptr ? 0 : static_cast<std::uint32_t>(palette->entries.size());
}

int SetStretchBltMode(HDC dc, int mode) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    Dc* found = Find<Dc>(table, dc);
    if (found == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(found->stretchMode, mode);
}

int GetStretchBltMode(HDC dc) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    const Dc* found = Find<Dc>(table, dc);
    return found == nullptr ? 0 : found->stretchMode;
}

HBITMAP CreateCompatibleBitmap(HDC dc, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const std::int64_t stride = Stride(width, 32);
    if (stride * height > kMaxOwnedBytes) return 0;
    Bitmap bitmap;
    // Always 32 bits and top-down, whatever the DC; bits is filled in by Add.
    bitmap.surface = {.width = width,
                      .height = height,
                      .bitCount = 32,
                      .stride = stride,
                      .bottomUp = false,
                      .bits = nullptr,
                      .colors = {}};
    // Allocated before the lock is taken, so other threads need not wait on it; failure becomes
    // the handle 0.
    try {
        bitmap.pixels.assign(static_cast<std::size_t>(stride * height), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    if (dc != 0 && Find<Dc>(table, dc) == nullptr) return 0;
    return Add(table, std::move(bitmap));
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, std::uint32_t usage, void** bits, HANDLE section,
                         std::uint32_t offset) {
    // Cleared first, so each failing return leaves the caller a null pointer.
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr || usage != DIB_RGB_COLORS || section == 0 || offset != 0) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bitCount = h.biBitCount;
    if (!ValidBitCount(bitCount)) return 0;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32))) return 0;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return 0;
    Bitmap bitmap;
    bitmap.surface = {.width = h.biWidth,
                      .height = h.biHeight > 0 ? h.biHeight : -h.biHeight,
                      .bitCount = bitCount,
                      .stride = Stride(h.biWidth, bitCount),
                      .bottomUp = h.biHeight > 0,
                      .bits = nullptr,
                      .colors = {}};
    if (bitCount <= 8) bitmap.colors.assign(info->bmiColors, info->bmiColors + TableSize(h, bitCount));
    // Mapped after the header checks, so that a refusal above leaves no view to unmap.
    void* view = MapSection(section);
    if (view == nullptr) return 0;
    // Kept for DeleteObject, which unmaps it. pixels stays empty, so Add does not touch bits.
    bitmap.view = view;
    bitmap.surface.bits = static_cast<std::uint8_t*>(view);
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    const HBITMAP handle = Add(table, std::move(bitmap));
    if (bits != nullptr) *bits = view;
    return handle;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop) {
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || !KnownRop(rop)) return 0;
    if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) return 0;
    Source source;
    if (!ParseSource(*info, bits, source)) return 0;
    // The result is the full destination height, clipped or not: -20 gives 20, and INT_MIN is held
    // to INT_MAX.
    const auto drawn = static_cast<int>(std::min<std::int64_t>(std::abs(std::int64_t{destHeight}), INT_MAX));

    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    if (Find<Dc>(table, dc) == nullptr) return 0;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr || surface->bits == nullptr) return drawn;

    // Source positions count from the top left of the picture even for a bottom-up DIB, since
    // Source::Row does the turning.
    const AxisMap columns = MapAxis(xDest, destWidth, xSrc, srcWidth, surface->width, source.width);
    const AxisMap rows = MapAxis(yDest, destHeight, ySrc, srcHeight, surface->height, source.height);
    if (columns.dest.empty() || rows.dest.empty()) return drawn;

    if (source.compression == BI_RLE8 || source.compression == BI_RLE4) {
        const auto [top, bottom] = std::minmax_element(rows.source.begin(), rows.source.end());
        const auto [left, right] = std::minmax_element(columns.source.begin(), columns.source.end());
        // Storage rows run the other way in a bottom-up DIB: height 10 and picture rows 2 to 4
        // need storage rows 5 to 7.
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

int GetObject(HGDIOBJ object, int size, void* out) {
    if (out == nullptr || size < static_cast<int>(sizeof(BITMAP))) return 0;
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    const Bitmap* found = Find<Bitmap>(table, object);
    if (found == nullptr) return 0;
    const TSurface& s = found->surface;
    // bmBits is given only for section bitmaps; one that owns its memory reports null.
    const BITMAP description{.bmType = 0,
                             .bmWidth = s.width,
                             .bmHeight = s.height,
                             .bmWidthBytes = static_cast<std::int32_t>(s.stride),
                             .bmPlanes = 1,
                             .bmBitsPixel = static_cast<std::uint16_t>(s.bitCount),
                             .bmBits = found->view != nullptr ? s.bits : nullptr};
    std::memcpy(out, &description, sizeof description);
    return static_cast<int>(sizeof description);
}

int GetDIBits(HDC dc, HBITMAP bitmap, std::uint32_t start, std::uint32_t lines, void* bits, BITMAPINFO* info,
              std::uint32_t usage) {
    if (info == nullptr || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    const int bitCount = h.biBitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return 0;
    if (h.biCompression != BI_RGB || h.biWidth < 0 || h.biHeight == INT_MIN) return 0;

    GdiTable& table = Table();
    const auto lock = LockFlushedBitmap(bitmap);
    const Bitmap* found = Find<Bitmap>(table, bitmap);
    const Dc* context = Find<Dc>(table, dc);
    if (found == nullptr || (dc != 0 && context == nullptr)) return 0;
    const TSurface& surface = found->surface;

    // A DIB of no stated size takes the bitmap's; one of another size gets the part that overlaps.
    const std::int32_t width = h.biWidth != 0 ? h.biWidth : surface.width;
    const std::int32_t height = h.biHeight != 0 ? std::abs(h.biHeight) : surface.height;
    const bool bottomUp = h.biHeight >= 0;
    const std::int64_t stride = Stride(width, bitCount);
    // Keeps stride * height within 32 bits, as biSizeImage must hold the product.
    if (stride > static_cast<std::int64_t>(UINT32_MAX / static_cast<std::uint32_t>(height))) return 0;

    std::vector<RGBQUAD> colors;
    bool sameIndices = false;
    if (bitCount <= 8) {
        const std::size_t full = std::size_t{1} << bitCount;
        const Palette* selected = context == nullptr ? nullptr : Find<Palette>(table, context->palette);
        // The table comes from the bitmap when the depths agree, and then indices are copied
        // unchanged. Otherwise the DC's palette is used, and failing that the default table.
        if (surface.bitCount == bitCount && !found->colors.empty()) {
            colors.assign(found->colors.begin(), found->colors.begin() + std::min(full, found->colors.size()));
            sameIndices = true;
        } else if (selected != nullptr) {
            const std::size_t count = std::min(full, selected->entries.size());
            for (std::size_t i = 0; i < count; ++i) {
                const PALETTEENTRY& e = selected->entries[i];
                colors.push_back({e.peBlue, e.peGreen, e.peRed, 0});
            }
        } else {
            colors = DefaultColors(bitCount);
        }
        // info needs room for up to 2, 16 or 256 entries after its header, by depth.
        std::copy(colors.begin(), colors.end(), info->bmiColors);
    }
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = bottomUp ? height : -height;
    h.biPlanes = 1;
    h.biSizeImage = static_cast<std::uint32_t>(stride * height);
    h.biClrUsed = static_cast<std::uint32_t>(colors.size());
    h.biClrImportant = 0;
    // Without a buffer only the header and table are filled in; the result is then the bitmap's
    // height.
    if (bits == nullptr) return surface.height;
    if (start >= static_cast<std::uint32_t>(height)) return 0;

    const auto count =
        static_cast<std::int32_t>(std::min<std::uint32_t>(lines, static_cast<std::uint32_t>(height) - start));
    const std::int32_t columns = std::min(width, surface.width);
    std::vector<COLORREF> row(static_cast<std::size_t>(columns));
    std::optional<NearestCache> nearest;
    if (bitCount <= 8 && !sameIndices) nearest.emplace(colors);
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint8_t* out = static_cast<std::uint8_t*>(bits) + stride * i;
        // Clears padding bits and whatever lies beyond the picture when the DIB is larger.
        std::memset(out, 0, static_cast<std::size_t>(stride));
        const std::int64_t dibRow = std::int64_t{start} + i;
        const std::int64_t y = bottomUp ? height - 1 - dibRow : dibRow;
        if (y >= surface.height || surface.bits == nullptr) continue;
        const auto pictureRow = static_cast<std::int32_t>(y);
        if (sameIndices) {
            const std::uint8_t* in = surface.Row(pictureRow);
            for (std::int32_t x = 0; x < columns; ++x)
                PutIndex(out, x, bitCount, static_cast<std::uint8_t>(GetIndex(in, x, bitCount)));
            continue;
        }
        ReadRow(surface, pictureRow, columns, row.data());
        for (std::int32_t x = 0; x < columns; ++x) {
            const COLORREF c = row[static_cast<std::size_t>(x)];
            if (bitCount <= 8)
                PutIndex(out, x, bitCount, (*nearest)(c));
            else if (bitCount == 24)
                StoreRgb<24>(out, x, c);
            else
                StoreRgb<32>(out, x, c);
        }
    }
    return count;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    const TSurface* surface = SurfaceOf(table, dc);
    return surface == nullptr ? kNoColor : surface->Get(x, y);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    if (Find<Dc>(table, dc) == nullptr) return kNoColor;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr) return color & 0xFFFFFF;
    if (!Inside(*surface, x, y)) return kNoColor;
    surface->Set(x, y, color);
    // Gives the colour as stored: 0xFFFFFF on a 16-bit surface returns 0xF8F8F8.
    return surface->Get(x, y);
}

bool FillRectColor(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
    GdiTable& table = Table();
    const auto lock = LockFlushed(dc);
    if (Find<Dc>(table, dc) == nullptr) return false;
    const TSurface* surface = SurfaceOf(table, dc);
    if (surface == nullptr || surface->bits == nullptr) return true;
    // right and bottom are exclusive. An area that is empty after clipping counts as success.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, surface->width);
    bottom = std::min(bottom, surface->height);
    if (left >= right || top >= bottom) return true;
    const std::uint8_t index = surface->bitCount <= 8 ? Nearest(Reachable(*surface), color) : 0;
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* row = surface->Row(y);
        for (int x = left; x < right; ++x) {
            switch (surface->bitCount) {
                case 1:
                case 4:
                case 8:
                    PutIndex(row, x, surface->bitCount, index);
                    break;
                case 16:
                    StoreRgb<16>(row, x, color);
                    break;
                case 24:
                    StoreRgb<24>(row, x, color);
                    break;
                case 32:
                    StoreRgb<32>(row, x, color);
                    break;
                default:
                    break;
            }
        }
    }
    return true;
}

// Does not flush, so pixels a painter still holds are not there yet. The pointer outlives the lock
// and is good only while the bitmap exists.
const TSurface* DCSurface(HDC dc) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    return SurfaceOf(table, dc);
}

void AttachPainter(HDC dc, std::unique_ptr<TSurfacePainter> painter) {
    FlushPainter(dc);
    bool known = false;
    {
        GdiTable& table = Table();
        std::lock_guard guard(table.lock);
        if (Dc* found = Find<Dc>(table, dc)) {
            known = true;
            // Swapping leaves a painter found here in hand, to be written back and destroyed after
            // the lock is released.
            std::swap(found->painter, painter);
        }
    }
    // Left in hand: a painter attached by another thread in between, or one for an unknown DC.
    if (known && painter) painter->WriteBack();
}

// The DC still owns the painter, so the pointer must not be used once a flush or another
// AttachPainter has taken it.
TSurfacePainter* DCPainter(HDC dc) {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    const Dc* found = Find<Dc>(table, dc);
    return found == nullptr ? nullptr : found->painter.get();
}

void FlushPainter(HDC dc) {
    std::unique_ptr<TSurfacePainter> painter;
    {
        GdiTable& table = Table();
        std::lock_guard guard(table.lock);
        // Taken out of the DC before it writes back, so a nested flush finds nothing and cannot
        // start the same write-back again.
        if (Dc* found = Find<Dc>(table, dc)) painter = std::move(found->painter);
    }
    // Outside the lock: writing back may well ask for the DC's surface.
    if (painter) painter->WriteBack();
}

std::size_t GdiObjectCount() {
    GdiTable& table = Table();
    std::lock_guard guard(table.lock);
    // Default bitmaps count too: one CreateCompatibleDC adds two.
    return table.objects.size();
}

}  // namespace px
