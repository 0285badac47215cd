// StretchDIBits through the system, which scales, mirrors, decodes RLE and combines by the raster
// operation itself, as the DC's stretch mode asks. What is done here is only to put the rectangles
// the way the system reads them: the system measures a bottom-up DIB's source rectangle from the
// bottom row, and a mirrored destination from the pixel its origin names rather than the one
// before it.

#include <climits>
#include <cstdlib>
#include <optional>

#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

namespace px {

using namespace gdi;

namespace {

// The formats the contract promises; the system takes more (JPEG and PNG among them), and refuses
// compressed top-down DIBs.
bool KnownFormat(const BITMAPINFOHEADER& h) {
    const bool compressed = h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4;
    return StretchFormat(h) && (!compressed || h.biHeight > 0);
}

// One axis of a copy as the system takes it: the source run from its first pixel onwards, and the
// destination origin and extent, negative when the run lands mirrored.
struct SystemAxis {
    int dest = 0, destExtent = 0, source = 0, sourceExtent = 0;
};

// In px terms a negative extent spans at + extent .. at - 1. The source is always given forwards
// (the system's handling of a negative source extent is its least consistent part), and the
// destination mirrored by its sign when exactly one of the two extents is negative. Empty when a
// value leaves int, which happens only when the run lies wholly beyond int coordinates on the
// negative side, or the source wholly outside the picture.
std::optional<SystemAxis> MapAxis(int at, int extent, int srcAt, int srcExtent) {
    const std::int64_t n = std::abs(std::int64_t{extent});
    const std::int64_t m = std::abs(std::int64_t{srcExtent});
    const std::int64_t first = extent > 0 ? at : std::int64_t{at} - n;
    const std::int64_t source = srcExtent > 0 ? srcAt : std::int64_t{srcAt} - m;
    const bool mirrored = (extent < 0) != (srcExtent < 0);
    const std::int64_t origin = mirrored ? first + n - 1 : first;
    if (origin < INT_MIN || source < INT_MIN) return std::nullopt;
    return SystemAxis{static_cast<int>(origin), static_cast<int>(mirrored ? -n : n), static_cast<int>(source),
                      static_cast<int>(m)};
}

}  // namespace

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, std::uint32_t usage, std::uint32_t rop) {
    if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS || !KnownRop(rop)) return 0;
    if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) return 0;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (!KnownFormat(header)) return 0;
    const auto drawn = static_cast<int>(std::min<std::int64_t>(std::abs(std::int64_t{destHeight}), INT_MAX));

    GdiTable& table = Table();
    const auto lock = table.Lock();
    const gdi::Dc* found = Find<gdi::Dc>(table, dc);
    if (found == nullptr) return 0;
    if (found->screen) return drawn;

    const std::optional<SystemAxis> across = MapAxis(xDest, destWidth, xSrc, srcWidth);
    std::optional<SystemAxis> down = MapAxis(yDest, destHeight, ySrc, srcHeight);
    if (!across || !down) return drawn;
    if (header.biHeight > 0) {
        const std::int64_t fromBottom = std::int64_t{header.biHeight} - down->source - down->sourceExtent;
        if (fromBottom < INT_MIN || fromBottom > INT_MAX) return drawn;  // wholly above or below the picture
        down->source = static_cast<int>(fromBottom);
    }
    // The system's count says little: 0 when nothing lands on the surface, negative for a
    // top-down source, and GDI_ERROR is -1 as well; the input was checked above.
    ::StretchDIBits(reinterpret_cast<::HDC>(dc), across->dest, down->dest, across->destExtent, down->destExtent,
                    across->source, down->source, across->sourceExtent, down->sourceExtent, bits,
                    reinterpret_cast<const ::BITMAPINFO*>(info), DIB_RGB_COLORS, rop);
    return drawn;
}

}  // namespace px
