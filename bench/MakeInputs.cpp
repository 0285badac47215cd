// Writes the benchmark inputs: deterministic, photo-like pictures in every format the converter
// reads, or many small ones. Usage: pxbench-inputs FOLDER [WIDTH HEIGHT] | --small FOLDER COUNT

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits, low byte first, whatever the host's byte order. Higher bits are
// dropped, which Put32 relies on when it passes its whole value: 0x12345678 is stored as 78 56 34
// 12.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}

// Smooth gradients with some texture and hard edges, like a photo with text.
// A phase other than 0 gives another picture of the same kind.
void Colour(int x, int y, int w, int h, double phase, int& r, int& g, int& b) {
    // Positions are fractions of the size, so the gradients stretch with the picture, while the
    // cells and noise below go by pixel.
    const double fx = static_cast<double>(x) / w + phase;
    const double fy = static_cast<double>(y) / h + phase / 2;
    r = static_cast<int>(127 + 120 * std::sin(6.0 * fx + 2.0 * fy));
    g = static_cast<int>(127 + 120 * std::sin(4.0 * fy + 1.0) * std::cos(3.0 * fx));
    b = static_cast<int>(127 + 120 * std::cos(5.0 * (fx + fy)));
    // Cells of 64 by 48 pixels whose column and row numbers add up to a multiple of 7 turn light
    // grey, such as (0, 0) and (3, 4). Their borders are the hard edges.
    if (((x / 64) + (y / 48)) % 7 == 0) r = g = b = 240;
    // The unsigned constants make the sum wrap instead of overflowing. Its top four bits, 0 to 15,
    // become -8 to 7; x = 1, y = 0 gives 9 - 8 = 1.
    const int noise = static_cast<int>((x * 2654435761u + y * 40503u) >> 28) - 8;
    // The waves can go down to 7, so noise of -8 would give -1 and wrap to 255 as a byte.
    r = std::clamp(r + noise, 0, 255);
    g = std::clamp(g + noise, 0, 255);
    b = std::clamp(b + noise, 0, 255);
}

void Write(const std::string& path, int w, int h, int bits, bool topDown, double phase = 0) {
    // Rows are padded to 4 bytes: 49 pixels of 24 bits are 147 bytes, stored as 148. The zero fill
    // below covers the padding and the fourth byte of 32-bit pixels.
    const std::uint32_t stride = (static_cast<std::uint32_t>(w) * bits + 31) / 32 * 4;
    Bytes pixels(static_cast<std::size_t>(stride) * h, 0);
    for (int row = 0; row < h; ++row) {
        // Colour counts y from the top, so both row orders show the same picture.
        const int y = topDown ? row : h - 1 - row;
        std::uint8_t* p = pixels.data() + static_cast<std::size_t>(stride) * row;
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            Colour(x, y, w, h, phase, r, g, b);
            if (bits == 24) {
                p[3 * x] = static_cast<std::uint8_t>(b);
                p[3 * x + 1] = static_cast<std::uint8_t>(g);
                p[3 * x + 2] = static_cast<std::uint8_t>(r);
            } else if (bits == 32) {
                p[4 * x] = static_cast<std::uint8_t>(b);
                p[4 * x + 1] = static_cast<std::uint8_t>(g);
                p[4 * x + 2] = static_cast<std::uint8_t>(r);
            } else {  // 16 bits, 5-5-5
                // Keeps the top five bits of each channel: 255, 128, 0 becomes 31, 16, 0, which is
                // 0x7E00.
                const std::uint32_t v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
                p[2 * x] = static_cast<std::uint8_t>(v);
                p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
    }
    Bytes file;
    file.push_back('B');
    file.push_back('M');
    Put32(file, static_cast<std::uint32_t>(54 + pixels.size()));
    Put32(file, 0);
    Put32(file, 54);
    Put32(file, 40);
    Put32(file, static_cast<std::uint32_t>(w));
    // A negative height marks rows stored top first.
    Put32(file, static_cast<std::uint32_t>(topDown ? -h : h));
    Put16(file, 1);
    Put16(file, static_cast<std::uint32_t>(bits));
    // The first of these six fields is the compression; 0 means plain pixels, which at 16 bits are
    // 5-5-5.
    for (int i = 0; i < 6; ++i) Put32(file, 0);
    file.insert(file.end(), pixels.begin(), pixels.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the other form, which also accepts four arguments and would take "--small" as
    // its folder.
    if (argc == 4 && std::string(argv[1]) == "--small") {
        const int count = std::stoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%04d.bmp", i);
            // Widths run from 48 to 79 and heights from 48 to 71, so row padding varies too:
            // picture 33 is 49 by 57. The phase differs for each i.
            Write(argv[2] + std::string(name), 48 + i % 32, 48 + i % 24, 24, false, 0.37 * i);
        }
        return 0;
    }
    if (argc != 2 && argc != 4) {
        std::fputs("Usage: pxbench-inputs FOLDER [WIDTH HEIGHT] | --small FOLDER COUNT\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const int w = argc == 4 ? std::stoi(argv[2]) : 6000;
    const int h = argc == 4 ? std::stoi(argv[3]) : 4000;
    Write(folder + "/rgb24.bmp", w, h, 24, false);
    Write(folder + "/rgb24-topdown.bmp", w, h, 24, true);
    Write(folder + "/rgb16.bmp", w, h, 16, false);
    Write(folder + "/rgb32.bmp", w, h, 32, false);
    Write(folder + "/small.bmp", 64, 64, 24, false);
    return 0;
}
