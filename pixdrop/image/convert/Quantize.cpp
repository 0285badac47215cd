// Colour quantisation: 24-bit images to 8 or 4 bits, 8-bit palette images to 4 bits. The colour
// set is halved at the mean of the channel with the largest weighted variance, to a fixed depth;
// each final part becomes one palette entry, its rounded mean. No dithering.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/convert/Conversions.h"
#include "pixdrop/image/convert/Extended80.h"
#include "pixdrop/image/convert/Routine.h"
#include "pixdrop/platform/Uninitialized.h"

namespace px {

namespace {

struct TDivideColor {
    std::int32_t Red;
    std::int32_t Green;
    std::int32_t Blue;
    std::int32_t Count;  // pixels of this colour; after the division, its palette index
    std::int32_t Key;    // cell number (Low) or source palette index (8 to 4 bits)
};

enum TDivideID : std::uint8_t { cidRed = 0, cidGreen = 1, cidBlue = 2, cidTerminal = 3 };

struct TDivideNode {
    TDivideID DivideID;
    std::int32_t Threshold;  // the mean rounded down: see DividePixels
    std::uint8_t PaletteIndex;
    std::int32_t LowerNode;
    std::int32_t UpperNode;
};

struct TDivideTree {
    std::int32_t NodeCount;
    std::array<TDivideNode, 512> Nodes;  // depth 8 hands out at most 511
};

// One pixel of the High method's copy, in DIB order.
struct TPixel {
    std::uint8_t Blue;
    std::uint8_t Green;
    std::uint8_t Red;
};
static_assert(sizeof(TPixel) == 3);

constexpr int kCells = 65536;

// Channel values of either kind of element, red, green, blue as the divide ids number them.
inline std::int32_t ChannelOf(const TDivideColor& c, int channel) {
    return channel == cidRed ? c.Red : channel == cidGreen ? c.Green : c.Blue;
}
inline std::int32_t ChannelOf(const TPixel& p, int channel) {
    return channel == cidRed ? p.Red : channel == cidGreen ? p.Green : p.Blue;
}
inline std::int32_t WeightOf(const TDivideColor& c) { return c.Count; }
inline std::int32_t WeightOf(const TPixel&) { return 1; }

// Weighted sums of a non-empty range. Every term is an integer below 2^47, so 64-bit integers
// hold the sums exactly, which is what summing in extended precision gives as well.
struct TSums {
    std::int64_t W = 0;
    std::array<std::int64_t, 3> S{};
    std::array<std::int64_t, 3> Q{};
};

template <class T>
TSums SumsOf(const T* first, const T* end) {
    TSums sums;
    for (const T* e = first; e != end; ++e) {
        const std::int64_t w = WeightOf(*e);
        sums.W += w;
        for (int c = 0; c < 3; ++c) {
            const std::int64_t v = ChannelOf(*e, c);
            sums.S[c] += w * v;
            sums.Q[c] += w * v * v;
        }
    }
    return sums;
}

// Variances are compared in x87 extended precision, worked in integers so that every target rounds
// them alike; another precision could pick a different channel when two weighted variances are close.
int ChooseDivision(const TSums& sums) { return WidestChannel(sums.W, sums.S, sums.Q); }

// S / W to the nearest integer, an exact half to the even one. Worked in integers: the extended
// mean lies too close to S / W (W < 2^31) to fall on the other side of a half.
std::uint8_t RoundedMean(std::int64_t s, std::int64_t w) {
    std::int64_t q = s / w;
    const std::int64_t twice = 2 * (s % w);
    if (twice > w || (twice == w && (q & 1) != 0)) ++q;
    return static_cast<std::uint8_t>(q);
}

struct TPalette {
    std::array<RGBQUAD, kPxMaxColors> Entries{};
    std::int32_t Count = 0;
};

// What every division shares: the palette being made, the depth limit and the progress target.
struct TDivider {
    TPalette& palette;
    int limit;
    const TNotifyEvent& progress;

    void Step() const {
        if (progress) progress(nullptr);
    }
    // An empty part still reports every leaf it would have had.
    void SkipEmpty(int depth) const {
        for (int i = 0; i < (1 << (limit - depth)); ++i) Step();
    }
    std::uint8_t AddEntry(const TSums& sums) {
        const std::int32_t index = palette.Count++;
        palette.Entries[index] = RGBQUAD{RoundedMean(sums.S[cidBlue], sums.W), RoundedMean(sums.S[cidGreen], sums.W),
                                         RoundedMean(sums.S[cidRed], sums.W), 0};
        return static_cast<std::uint8_t>(index);
    }
};

// Lower part (value x W <= S, exactly value <= mean) to the front; returns where the upper begins.
template <int Channel, class T>
T* RearrangeOn(T* first, T* end, const TSums& sums) {
    const std::int64_t s = sums.S[Channel];
    const std::int64_t w = sums.W;
    const auto lower = [&](const T& e) { return ChannelOf(e, Channel) * w <= s; };
    T* lo = first;
    T* hi = end;
    for (;;) {
        while (lo < hi && lower(*lo)) ++lo;
        while (lo < hi && !lower(hi[-1])) --hi;
        if (lo >= hi) return lo;
        std::swap(*lo, hi[-1]);
        ++lo;
        --hi;
    }
}

template <class T>
T* Rearrange(T* first, T* end, int channel, const TSums& sums) {
    switch (channel) {
        case cidRed:
            return RearrangeOn<cidRed>(first, end, sums);
        case cidGreen:
            return RearrangeOn<cidGreen>(first, end, sums);
        default:
            return RearrangeOn<cidBlue>(first, end, sums);
    }
}

void DivideColors(TDivideColor* first, TDivideColor* end, int depth, TDivider& divider) {
    if (first == end) {
        divider.SkipEmpty(depth);
        return;
    }
    const TSums sums = SumsOf(first, end);
    if (depth == divider.limit) {
        const std::uint8_t index = divider.AddEntry(sums);
        for (TDivideColor* e = first; e != end; ++e) e->Count = index;
        divider.Step();
        return;
    }
    TDivideColor* split = Rearrange(first, end, ChooseDivision(sums), sums);
    DivideColors(split, end, depth + 1, divider);
    DivideColors(first, split, depth + 1, divider);
}

void DividePixels(TPixel* first, TPixel* end, int depth, TDivider& divider, TDivideTree& tree, std::int32_t node) {
    if (first == end) {
        divider.SkipEmpty(depth);
        return;
    }
    const TSums sums = SumsOf(first, end);
    TDivideNode& n = tree.Nodes[node];
    if (depth == divider.limit) {
        n = {cidTerminal, 0, 0, 0, 0};
        n.PaletteIndex = divider.AddEntry(sums);
        divider.Step();
        return;
    }
    const int channel = ChooseDivision(sums);
    // The lower part holds the values at or below the mean S / W, worked in integers: value x W <= S
    // in Rearrange, value <= floor(S / W) in the tree. Comparing with the extended mean gave the
    // same: S / W is an integer, which it holds exactly, or lies at least 1 / W from one, far beyond
    // its rounding error while W < 2^56.
    n = {static_cast<TDivideID>(channel), static_cast<std::int32_t>(sums.S[channel] / sums.W), 0, 0, 0};
    TPixel* split = Rearrange(first, end, channel, sums);
    n.UpperNode = tree.NodeCount++;
    DividePixels(split, end, depth + 1, divider, tree, n.UpperNode);
    n.LowerNode = tree.NodeCount++;
    DividePixels(first, split, depth + 1, divider, tree, n.LowerNode);
}

inline const std::uint8_t* SourceRow(const TPxDIBInfos& source, const TPxGeometry& g, std::int32_t r) {
    return source.Bits + static_cast<std::int64_t>(g.sourceStride) * r;
}

inline std::int32_t CellOf(const std::uint8_t* bgr) { return (bgr[2] >> 3) << 11 | (bgr[1] >> 2) << 5 | bgr[0] >> 3; }

// The cell's pixels' mean, rounded down, from the sums of their low bits.
TDivideColor CellColor(std::int32_t k, std::uint64_t red, std::uint64_t green, std::uint64_t blue,
                       std::uint32_t count) {
    return {static_cast<std::int32_t>((k >> 11) * 8 + red / count),
            static_cast<std::int32_t>((k >> 5 & 63) * 4 + green / count),
            static_cast<std::int32_t>((k & 31) * 8 + blue / count), static_cast<std::int32_t>(count), k};
}

// Occupied cells in ascending order.
std::vector<TDivideColor> OccupiedCells(const TPxDIBInfos& source, const TPxGeometry& g) {
    std::vector<TDivideColor> colors;
    const std::int64_t pixels = static_cast<std::int64_t>(g.width) * g.rows;
    if (pixels < kCells / 8) {
        // A small picture touches few cells: sorting its pixels by cell costs less than clearing a
        // table of all of them. Each pixel is its cell above its eight low bits.
        std::vector<std::uint32_t> keyed;
        keyed.reserve(static_cast<std::size_t>(pixels));
        for (std::int32_t r = 0; r < g.rows; ++r) {
            const std::uint8_t* p = SourceRow(source, g, r);
            for (std::int32_t x = 0; x < g.width; ++x, p += 3)
                keyed.push_back(static_cast<std::uint32_t>(CellOf(p)) << 8 | (p[2] & 7u) << 5 | (p[1] & 3u) << 3 |
                                (p[0] & 7u));
        }
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t i = 0; i < keyed.size();) {
            const std::uint32_t k = keyed[i] >> 8;
            std::uint64_t red = 0, green = 0, blue = 0;
            std::uint32_t count = 0;
            for (; i < keyed.size() && keyed[i] >> 8 == k; ++i, ++count) {
                red += keyed[i] >> 5 & 7;
                green += keyed[i] >> 3 & 3;
                blue += keyed[i] & 7;
            }
            colors.push_back(CellColor(static_cast<std::int32_t>(k), red, green, blue, count));
        }
        return colors;
    }
    // The low-bit sums of one cell can pass 2^31 in a large image, so they are gathered apart in
    // 64 bits.
    struct TCellSums {
        std::uint64_t red, green, blue;
        std::uint32_t count;
    };
    std::vector<TCellSums> sums(kCells);
    for (std::int32_t r = 0; r < g.rows; ++r) {
        const std::uint8_t* p = SourceRow(source, g, r);
        for (std::int32_t x = 0; x < g.width; ++x, p += 3) {
            TCellSums& cell = sums[CellOf(p)];
            cell.red += p[2] & 7;
            cell.green += p[1] & 3;
            cell.blue += p[0] & 7;
            ++cell.count;
        }
    }
    colors.reserve(kCells);
    for (std::int32_t k = 0; k < kCells; ++k) {
        const TCellSums& cell = sums[k];
        if (cell.count != 0) colors.push_back(CellColor(k, cell.red, cell.green, cell.blue, cell.count));
    }
    return colors;
}

void MakePaletteLow(const TPxDIBInfos& source, const TPxGeometry& g, TPalette& palette,
                    std::array<std::uint8_t, kCells>& cells, int depth, const TNotifyEvent& progress) {
    std::vector<TDivideColor> colors = OccupiedCells(source, g);
    palette.Count = 0;
    TDivider divider{palette, depth, progress};
    DivideColors(colors.data(), colors.data() + colors.size(), 0, divider);
    cells.fill(0);
    for (const TDivideColor& c : colors) cells[c.Key] = static_cast<std::uint8_t>(c.Count);
}

void MakePaletteHigh(const TPxDIBInfos& source, const TPxGeometry& g, TPalette& palette, TDivideTree& tree, int depth,
                     const TNotifyEvent& progress) {
    const std::size_t perRow = static_cast<std::size_t>(g.width);
    const std::size_t count = perRow * static_cast<std::size_t>(g.rows);
    const auto pixels = MakeUninitialized<TPixel[]>(count);
    for (std::int32_t r = 0; r < g.rows; ++r)
        std::memcpy(pixels.get() + perRow * static_cast<std::size_t>(r), SourceRow(source, g, r), perRow * 3);
    tree.NodeCount = 1;
    palette.Count = 0;
    TDivider divider{palette, depth, progress};
    DividePixels(pixels.get(), pixels.get() + count, 0, divider, tree, 0);
}

void MakePalette8BitTo4Bit(const TPxDIBInfos& source, const TPxGeometry& g, TPalette& palette,
                           std::array<std::uint8_t, kPxMaxColors>& map, const TNotifyEvent& progress) {
    std::array<TDivideColor, kPxMaxColors> all{};
    for (std::int32_t i = 0; i < kPxMaxColors; ++i) {
        const RGBQUAD& q = source.BitmapInfo.bmiColors[i];
        all[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0, i};
    }
    for (std::int32_t r = 0; r < g.rows; ++r) {
        const std::uint8_t* row = SourceRow(source, g, r);
        for (std::int32_t x = 0; x < g.width; ++x) ++all[row[x]].Count;
    }
    std::size_t used = 0;
    for (const TDivideColor& c : all)
        if (c.Count > 0) all[used++] = c;
    palette.Count = 0;
    TDivider divider{palette, 4, progress};
    DivideColors(all.data(), all.data() + used, 0, divider);
    map.fill(0);
    for (std::size_t i = 0; i < used; ++i) map[all[i].Key] = static_cast<std::uint8_t>(all[i].Count);
}

std::uint8_t WalkTree(const TDivideTree& tree, const std::uint8_t* bgr, const char* routine) {
    const TDivideNode* n = &tree.Nodes[0];
    for (;;) {
        std::int32_t value = 0;
        switch (n->DivideID) {
            case cidTerminal:
                return n->PaletteIndex;
            case cidRed:
                value = bgr[2];
                break;
            case cidGreen:
                value = bgr[1];
                break;
            case cidBlue:
                value = bgr[0];
                break;
            default:
                DIBAssert(false, (std::string(routine) + ": Invalid DivideID").c_str());
                return 0;
        }
        n = &tree.Nodes[value <= n->Threshold ? n->LowerNode : n->UpperNode];
    }
}

// Runs the conversion steps around build, which makes the palette and its lookup, and indexOf,
// which gives the palette index of pixel x of a source row. The rows' padding stays zero.
template <int Bits, class Build, class IndexOf>
void Quantize(const TPxDIBInfos& source, TPxDIBInfos& dest, const char* routine, Build&& build, IndexOf&& indexOf) {
    const TPxGeometry g = ResultGeometry(source, Bits, routine);
    TPalette palette;
    ProduceResult(source, dest, g.resultSize, Bits, BI_RGB, [&](std::uint8_t* bits) {
        build(g, palette);
        for (std::int32_t r = 0; r < g.rows; ++r) {
            const std::uint8_t* in = SourceRow(source, g, r);
            std::uint8_t* out = bits + static_cast<std::int64_t>(g.resultStride) * r;
            for (std::int32_t x = 0; x < g.width; ++x) {
                PutIndex<Bits>(out, x, indexOf(in, x));
            }
        }
    });
    dest.BitmapInfo.bmiHeader.biClrUsed = static_cast<std::uint32_t>(palette.Count);
    std::copy_n(palette.Entries.begin(), palette.Count, dest.BitmapInfo.bmiColors);
}

void RequireTrueColor(const TPxDIBInfos& source, const char* routine) {
    if (source.BitmapInfo.bmiHeader.biBitCount != 24)
        throw EPxDIBBadDIBType(std::string(routine) + ": Invalid Bitcount");
}

// The result depth doubles as the division depth: 8 levels for 256 colours, 4 for 16.
template <int Bits>
void TrueColorLow(const TPxDIBInfos& source, TPxDIBInfos& dest, const TNotifyEvent& progress, const char* routine) {
    RequireTrueColor(source, routine);
    std::unique_ptr<std::array<std::uint8_t, kCells>> cells;
    Quantize<Bits>(
        source, dest, routine,
        [&](const TPxGeometry& g, TPalette& palette) {
            cells = std::make_unique<std::array<std::uint8_t, kCells>>();
            MakePaletteLow(source, g, palette, *cells, Bits, progress);
        },
        [&](const std::uint8_t* row, std::int32_t x) { return (*cells)[CellOf(row + 3 * x)]; });
}

template <int Bits>
void TrueColorHigh(const TPxDIBInfos& source, TPxDIBInfos& dest, const TNotifyEvent& progress, const char* routine) {
    RequireTrueColor(source, routine);
    TDivideTree tree{};
    Quantize<Bits>(
        source, dest, routine,
        [&](const TPxGeometry& g, TPalette& palette) { MakePaletteHigh(source, g, palette, tree, Bits, progress); },
        [&](const std::uint8_t* row, std::int32_t x) { return WalkTree(tree, row + 3 * x, routine); });
}

}  // namespace

void ConvertTrueColorTo8BitRGBLow(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress) {
    TrueColorLow<8>(Source, Dest, Progress, "ConvertTrueColorTo8BitRGBLow");
}

void ConvertTrueColorTo4BitRGBLow(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress) {
    TrueColorLow<4>(Source, Dest, Progress, "ConvertTrueColorTo4BitRGBLow");
}

void ConvertTrueColorTo8BitRGBHigh(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress) {
    TrueColorHigh<8>(Source, Dest, Progress, "ConvertTrueColorTo8BitRGBHigh");
}

void ConvertTrueColorTo4BitRGBHigh(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress) {
    TrueColorHigh<4>(Source, Dest, Progress, "ConvertTrueColorTo4BitRGBHigh");
}

void Convert8BitRGBTo4BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress) {
    RequireSource(IsFormat(Source, 8, BI_RGB), "Convert8BitRGBTo4BitRGB: Invalid Bitcount or Compression");
    std::array<std::uint8_t, kPxMaxColors> map{};
    Quantize<4>(
        Source, Dest, "Convert8BitRGBTo4BitRGB",
        [&](const TPxGeometry& g, TPalette& palette) { MakePalette8BitTo4Bit(Source, g, palette, map, Progress); },
        [&](const std::uint8_t* row, std::int32_t x) { return map[row[x]]; });
}

}  // namespace px
