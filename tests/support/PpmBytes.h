#pragma once

// What the converter writes, as bytes: "P6", the size, 255, then the pixels' red, green and blue.

#include <string>

#include "support/BmpBuilder.h"

namespace pxtest {

inline Bytes Ppm(int width, int height, const Bytes& pixels) {
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes ppm(head.begin(), head.end());
    ppm.insert(ppm.end(), pixels.begin(), pixels.end());
    return ppm;
}

inline const Bytes kWhitePpm = Ppm(1, 1, {0xFF, 0xFF, 0xFF});

}  // namespace pxtest
