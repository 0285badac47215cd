#pragma once

// What the fuzz targets share: which failures are expected answers to bad input, a bound on the
// work one input may cause, and the PPM bytes of a picture.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "pixdrop/image/PxDIB.h"

namespace pxfuzz {

// Pictures up to this many pixels are converted: enough for every size rule in the library
// (the Low quantiser changes method at 8192). Bigger ones are valid too, but every pixel costs
// many traced comparisons, and slow inputs would drown the search.
inline constexpr std::int64_t kMostPixels = 1 << 14;

inline bool SmallEnough(px::TPxDIB& image) {
    return static_cast<std::int64_t>(image.GetWidth()) * image.GetHeight() <= kMostPixels;
}

// Runs action; a library error is a normal answer to bad input and yields false. A broken internal
// rule is a bug and is left to end the run.
inline bool Refused(const std::function<void()>& action) {
    try {
        action();
        return false;
    } catch (const px::EPxDIBAssert&) {
        throw;
    } catch (const px::Exception&) {
        return true;
    }
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The raw PPM of a 24-bit picture, read pixel by pixel through GetPixels.
inline std::vector<std::uint8_t> PpmBytes(px::TPxDIB& image) {
    const std::int32_t width = image.GetWidth();
    const std::int32_t height = image.GetHeight();
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(headerLength) +
                                  3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::memcpy(out.data(), header, static_cast<std::size_t>(headerLength));
    std::uint8_t* p = out.data() + headerLength;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x, p += 3) {
            const std::uint32_t c = image.GetPixels(x, y);
            p[0] = static_cast<std::uint8_t>(c);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c >> 16);
        }
    return out;
}

// Reads a picture back as 24 bits and checks the size of its PPM.
inline void CheckAsPpm(px::TPxDIB& image) {
    if (Refused([&] { image.SetPixelFormat(px::pxPf24Bit); })) return;
    if (image.GetBitCount() != 24) Fail("not 24 bits after the conversion");
    const std::vector<std::uint8_t> ppm = PpmBytes(image);
    const std::size_t pixels = static_cast<std::size_t>(image.GetWidth()) * static_cast<std::size_t>(image.GetHeight());
    if (ppm.size() < 3 * pixels || ppm[0] != 'P') Fail("PPM of the wrong size");
}

}  // namespace pxfuzz
