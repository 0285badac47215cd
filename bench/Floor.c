/* The floor: about the least work a BMP to PPM converter can do on this machine. One read() of the
 * whole file, one conversion into one output buffer, one write(); both buffers on huge pages, since
 * first touching 4 KiB pages would cost the floor more than its conversion. It checks only what keeps
 * it inside its buffers: a yardstick, not a tool.
 * Usage: pxbench-floor IN.bmp OUT.ppm  (40-byte header; 8-bit, RLE8 and RLE4 without deltas,
 * 16-bit 5-5-5, 24-bit and 32-bit; bottom-up or top-down) */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Assembles the value byte by byte, lowest first, so p needs no alignment and the host's byte
   order does not matter. The cast on p[3] comes before the shift because a plain int cannot hold a
   top byte of 128 or more moved up by 24. */
static uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t U16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

static void Die(const char* what) {
    fprintf(stderr, "pxbench-floor: %s\n", what);
    exit(1);
}

/* Rounds up to whole 2 MiB blocks, as aligned_alloc is given a size that is a multiple of the
   alignment: 1 byte becomes 2 MiB, 2 MiB and 1 byte become 4 MiB. The madvise result is ignored
   since it is only a hint. The memory is not zeroed, and it stays allocated until the process
   ends. */
static uint8_t* Big(size_t size) {
    const size_t huge = 2u << 20, rounded = (size + huge - 1) / huge * huge;
    uint8_t* p = aligned_alloc(huge, rounded);
    if (!p) Die("out of memory");
    madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

/* A palette entry is four bytes, blue first and the fourth unused, while a PPM pixel is red first. */
static void PutColor(uint8_t* d, const uint8_t* palette, unsigned index) {
    const uint8_t* q = palette + 4 * index;
    d[0] = q[2], d[1] = q[1], d[2] = q[0];
}

/* Run-length codes straight into the PPM rows; 0 where the codes leave gaps. */
static void DecodeRle(const uint8_t* s, const uint8_t* end, int bits, const uint8_t* palette, uint8_t* px,
                      size_t rowBytes, int32_t w, int32_t h) {
    /* The codes begin with the bottom row and a PPM with the top one, so y starts at h - 1 and
       counts down. */
    int32_t x = 0, y = h - 1;
    memset(px, 0, rowBytes * (size_t)h);
    while (s + 1 < end && y >= 0) {
        const unsigned n = s[0], v = s[1];
        s += 2;
        if (n) {
            /* Tested before writing, so x never passes w: with w = 10 and x = 8, a run of 3 stops
               the program. */
            if (x + (int32_t)n > w) Die("run past the row's end");
            uint8_t* d = px + rowBytes * (size_t)y + 3 * (size_t)x;
            if (bits == 8) {
                for (unsigned i = 0; i < n; ++i, d += 3) PutColor(d, palette, v);
            } else {
                /* An RLE4 run alternates two colours, high nibble first: n = 3 with v = 0x1F gives
                   1, 15, 1. */
                for (unsigned i = 0; i < n; ++i, d += 3) PutColor(d, palette, i & 1 ? v & 15 : v >> 4);
            }
            x += (int32_t)n;
        } else if (v == 0) {
            x = 0, --y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            Die("deltas are not read");
        } else {
            /* Only 3 to 255 reach here, as 0, 1 and 2 are escapes. That many literal pixels
               follow, two to a byte in RLE4: 5 pixels take 3 bytes. */
            const size_t bytes = bits == 8 ? v : (v + 1) / 2;
            if (x + (int32_t)v > w || s + bytes > end) Die("absolute run past the end");
            uint8_t* d = px + rowBytes * (size_t)y + 3 * (size_t)x;
            for (unsigned i = 0; i < v; ++i, d += 3)
                PutColor(d, palette, bits == 8 ? s[i] : i & 1 ? s[i / 2] & 15u : (unsigned)s[i / 2] >> 4);
            x += (int32_t)v;
            /* Literal data is padded to an even length, so 3 bytes move s by 4 and the next pair
               is read from its proper start. */
            s += (bytes + 1) & ~(size_t)1;
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 3) Die("usage: pxbench-floor IN.bmp OUT.ppm");
    const int in = open(argv[1], O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) Die("cannot read the input");
    const size_t size = (size_t)st.st_size;
    uint8_t* file = Big(size);
    /* A read may return less than was asked for, so it repeats until the whole size is in; an
       early end of file counts as a failure. */
    for (size_t done = 0; done < size;) {
        const ssize_t n = read(in, file + done, size - done);
        if (n <= 0) Die("cannot read the input");
        done += (size_t)n;
    }
    close(in);
    /* The 54 bytes are the 14-byte file header and the 40-byte info header. The size is tested
       first, so the field reads below stay within the data. */
    if (size < 54 || file[0] != 'B' || file[1] != 'M' || U32(file + 14) != 40) Die("not a 40-byte-header BMP");

    const uint32_t offset = U32(file + 10);
    const int32_t w = (int32_t)U32(file + 18), rawHeight = (int32_t)U32(file + 22);
    const int bits = U16(file + 28), compression = (int)U32(file + 30);
    const int32_t h = rawHeight < 0 ? -rawHeight : rawHeight;
    const uint8_t* palette = file + 54;
    char header[64];
    const size_t headerLength = (size_t)snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
    const size_t rowBytes = 3 * (size_t)w, total = headerLength + rowBytes * (size_t)h;
    uint8_t* out = Big(total);
    uint8_t* px = out + headerLength;
    memcpy(out, header, headerLength);
    /* Rows in the file are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives 16
       bytes rather than 15. */
    const size_t stride = ((size_t)w * (size_t)bits + 31) / 32 * 4;

    if (compression == 0) {
        if ((size_t)offset + stride * (size_t)h > size) Die("the pixels are cut short");
        uint8_t widen5[32];
        /* Repeating the top three bits at the bottom spreads 0 to 31 over the full 0 to 255: 31
           becomes 255 and 16 becomes 132. A shift alone would stop at 248. */
        for (int i = 0; i < 32; ++i) widen5[i] = (uint8_t)(i << 3 | i >> 2);
        for (int32_t row = 0; row < h; ++row) {
            /* Output row 0 is the top of the picture: the file's first row if the height is
               negative, its last row otherwise. */
            const uint8_t* s = file + offset + stride * (size_t)(rawHeight < 0 ? row : h - 1 - row);
            uint8_t* d = px + rowBytes * (size_t)row;
            if (bits == 24) {
                for (int32_t x = 0; x < w; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
            } else if (bits == 32) {
                for (int32_t x = 0; x < w; ++x, s += 4, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
            } else if (bits == 16) {
                for (int32_t x = 0; x < w; ++x, s += 2, d += 3) {
                    const unsigned v = U16(s);
                    d[0] = widen5[v >> 10 & 31], d[1] = widen5[v >> 5 & 31], d[2] = widen5[v & 31];
                }
            } else if (bits == 8) {
                for (int32_t x = 0; x < w; ++x, d += 3) PutColor(d, palette, s[x]);
            } else {
                Die("not a depth this floor reads");
            }
        }
    } else if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
        /* The length of the codes is not known ahead, so only their start is checked here;
           DecodeRle checks the rest against the end of the file. */
        if (offset > size) Die("the pixels are cut short");
        DecodeRle(file + offset, file + size, bits, palette, px, rowBytes, w, h);
    } else {
        Die("not a compression this floor reads");
    }

    const int o = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0) Die("cannot write the output");
    for (size_t put = 0; put < total;) {
        const ssize_t n = write(o, out + put, total - put);
        if (n <= 0) Die("cannot write the output");
        put += (size_t)n;
    }
    /* Closing can still report a failed write, so its result decides the exit status. */
    return close(o) == 0 ? 0 : 1;
}
