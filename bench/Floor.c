/* The floor: about the least work a BMP to PPM converter can do on this machine. One read into a
 * buffer on huge pages, rows converted by straight loops into a block that is written when full.
 * It checks only what keeps it inside its buffers: a yardstick, not a tool.
 * Usage: pxbench-floor IN.bmp OUT.ppm  (8-bit, RLE8, RLE4, 16-bit 5-5-5, 24-bit and 32-bit) */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

static void* HugeBuffer(size_t size) {
    const size_t huge = 2u << 20;
    size = (size + huge - 1) / huge * huge;
    uint8_t* p = mmap(NULL, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return NULL;
    p = (uint8_t*)(((uintptr_t)p + huge - 1) / huge * huge);
    madvise(p, size, MADV_HUGEPAGE);
    return p;
}

static int Fail(const char* what) {
    fprintf(stderr, "pxbench-floor: %s\n", what);
    return 1;
}

/* Run-length codes to one index byte a pixel, bottom row first; 0 where the codes leave gaps. */
static void DecodeRle(const uint8_t* p, const uint8_t* end, int bits, uint8_t* out, int32_t w, int32_t h) {
    int32_t x = 0, y = 0;
    while (p + 1 < end && y < h) {
        const int n = p[0], v = p[1];
        p += 2;
        if (n > 0) {
            for (int i = 0; i < n && x < w; ++i, ++x)
                out[(size_t)y * w + x] = (uint8_t)(bits == 8 ? v : (i & 1) ? (v & 15) : v >> 4);
        } else if (v == 0) {
            x = 0, ++y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (p + 1 >= end) break;
            x += p[0], y += p[1];
            p += 2;
        } else {
            const size_t bytes = bits == 8 ? v : (v + 1) / 2;
            for (int i = 0; i < v && x < w && p + i / (bits == 8 ? 1 : 2) < end; ++i, ++x)
                out[(size_t)y * w + x] = bits == 8 ? p[i] : (i & 1) ? (p[i / 2] & 15) : p[i / 2] >> 4;
            p += (bytes + 1) & ~(size_t)1;
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: pxbench-floor IN.bmp OUT.ppm");
    const int in = open(argv[1], O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || st.st_size < 54) return Fail("cannot read the input");
    const size_t size = (size_t)st.st_size;
    uint8_t* file = HugeBuffer(size);
    if (!file) return Fail("out of memory");
    for (size_t done = 0; done < size;) {
        const ssize_t n = read(in, file + done, size - done);
        if (n <= 0) return Fail("cannot read the input");
        done += (size_t)n;
    }
    close(in);

    const uint32_t offset = U32(file + 10), headerSize = U32(file + 14);
    const int32_t w = (int32_t)U32(file + 18), rawHeight = (int32_t)U32(file + 22);
    const int bits = U16(file + 28), compression = (int)U32(file + 30);
    const int32_t h = rawHeight < 0 ? -rawHeight : rawHeight;
    const uint8_t* palette = file + 14 + headerSize;
    const size_t stride = ((size_t)w * bits + 31) / 32 * 4;
    if (w <= 0 || h <= 0 || offset > size) return Fail("not a picture this floor reads");

    const uint8_t* indices = NULL;
    if (compression == 1 || compression == 2) {
        uint8_t* decoded = HugeBuffer((size_t)w * h);
        if (!decoded) return Fail("out of memory");
        DecodeRle(file + offset, file + size, compression == 1 ? 8 : 4, decoded, w, h);
        indices = decoded;
    } else if (compression != 0 || offset + stride * h > size) {
        return Fail("not a picture this floor reads");
    }

    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return Fail("cannot write the output");
    uint8_t* block = malloc(kBlock + 3 * (size_t)w + 64);
    size_t used = (size_t)sprintf((char*)block, "P6\n%d %d\n255\n", w, h);
    for (int32_t row = 0; row < h; ++row) {
        const int32_t y = rawHeight < 0 ? row : h - 1 - row;
        const uint8_t* s = indices ? indices + (size_t)y * w : file + offset + stride * y;
        uint8_t* d = block + used;
        if (indices || bits == 8) {
            for (int32_t x = 0; x < w; ++x, d += 3) {
                const uint8_t* q = palette + 4 * s[x];
                d[0] = q[2], d[1] = q[1], d[2] = q[0];
            }
        } else if (bits == 24) {
            for (int32_t x = 0; x < w; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
        } else if (bits == 32) {
            for (int32_t x = 0; x < w; ++x, s += 4, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
        } else if (bits == 16) {
            for (int32_t x = 0; x < w; ++x, s += 2, d += 3) {
                const unsigned v = U16(s);
                d[0] = (uint8_t)((v >> 10 & 31) << 3), d[1] = (uint8_t)((v >> 5 & 31) << 3),
                d[2] = (uint8_t)((v & 31) << 3);
            }
        } else {
            return Fail("not a picture this floor reads");
        }
        used += 3 * (size_t)w;
        if (used >= kBlock || row == h - 1) {
            if (write(out, block, used) != (ssize_t)used) return Fail("cannot write the output");
            used = 0;
        }
    }
    return close(out) == 0 ? 0 : Fail("cannot write the output");
}
