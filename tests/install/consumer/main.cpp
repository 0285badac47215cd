// Loads a 2x3 BMP from bytes and prints its size and one pixel: proof that the installed headers,
// library and package fit together.

#include <pixdrop/image/PxDIB.h>
#include <pixdrop/platform/Streams.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    // 24 bits, bottom-up: each row is 2 pixels of 3 bytes padded to 8.
    std::vector<std::uint8_t> bmp = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0,  0,
                                     2,   0,   0,  0, 3, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0,  0, 24, 0,
                                     0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0,  0};
    for (int row = 0; row < 3; ++row)
        for (std::uint8_t b : {0x30, 0x20, 0x10, 0, 0, 0, 0, 0}) bmp.push_back(b);

    px::TMemoryStream stream(bmp);
    px::TPxDIB dib;
    dib.LoadFromStream(stream);
    std::printf("%dx%d %06X\n", dib.GetWidth(), dib.GetHeight(), static_cast<unsigned>(dib.GetPixels(0, 0)));
    return 0;
}
