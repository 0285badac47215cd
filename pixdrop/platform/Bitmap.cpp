/*
 * Implements a bitmap as a GDI handle with its size and palette, plus a memory DC that is made
 * when a canvas is first asked for. A change of size, depth or indexed palette builds a second
 * bitmap, moves the picture across and swaps it in through Replace, so a failure on the way leaves
 * the old one standing. Loading a BMP ends in the same swap, after the headers, table and pixels
 * have been read. While the canvas exists its DC must hold the current handle, which Replace sees
 * to before it deletes the old one. Drawing and saving go through GetDIBits into plain memory.
 */
#include "pixdrop/platform/Bitmap.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/Streams.h"

namespace px {

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
// No larger than the address space, which is 32-bit in WebAssembly.
constexpr std::uint64_t kMaxPixelBytes =
    std::min<std::uint64_t>(std::uint64_t{1} << 32, std::numeric_limits<std::size_t>::max());
constexpr std::uint32_t kLargestInfoHeader = 124;

// The device format counts as 32 bits, which is also what NewBitmap uses to check its size.
int BitsOf(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit:
            return 1;
        case TPixelFormat::pf4bit:
            return 4;
        case TPixelFormat::pf8bit:
            return 8;
        case TPixelFormat::pf24bit:
            return 24;
        default:
            return 32;
    }
}

bool Indexed(TPixelFormat format) {
    return format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit || format == TPixelFormat::pf8bit;
}

[[noreturn]] void OutOfResources() { throw EOutOfResources("Out of system resources"); }

// A buffer's size, refused rather than wrapped round where the address space is 32-bit.
std::size_t BufferBytes(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max()) OutOfResources();
    return static_cast<std::size_t>(bytes);
}
[[noreturn]] void InvalidBitmap() { throw EInvalidGraphic("Bitmap image is not valid"); }

// A memory DC with a bitmap selected; deleting the DC lets go of the bitmap.
class MemoryDc {
public:
    // If no DC can be made, the constructor throws and the destructor does not run, so there is
    // nothing to delete.
    explicit MemoryDc(HBITMAP bitmap) : dc_(CreateCompatibleDC(0)) {
        if (dc_ == 0) OutOfResources();
        SelectObject(dc_, bitmap);
    }
    ~MemoryDc() { DeleteDC(dc_); }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

// The palette's first entries, or the standard table that GetDIBits hands out for the depth.
std::vector<RGBQUAD> ColorTable(int bits, HPALETTE palette) {
    // 16 entries for 4 bits, 256 for 8. A longer palette is cut to this, while a shorter one gives
    // a shorter table: 3 palette entries make 3 colours.
    const std::uint32_t full = 1u << bits;
    std::vector<RGBQUAD> colors;
    if (palette != 0) {
        std::vector<PALETTEENTRY> entries(full);
        const std::uint32_t count = GetPaletteEntries(palette, 0, full, entries.data());
        for (std::uint32_t i = 0; i < count; ++i)
            colors.push_back({entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0});
        // A palette that yields no entries falls through to the standard table.
        if (!colors.empty()) return colors;
    }
    // GetDIBits needs some bitmap to describe, and one pixel is enough. With no buffer it copies
    // no pixels and only fills in the header and the colour table.
    const HBITMAP probe = CreateCompatibleBitmap(0, 1, 1);
    BITMAPINFO info{};
    info.bmiHeader = PlainInfoHeader(1, 1, bits);
    {
        const TScreenDC screen;
        GetDIBits(screen.Handle(), probe, 0, 1, nullptr, &info, DIB_RGB_COLORS);
    }
    DeleteObject(probe);
    return {info.bmiColors, info.bmiColors + std::min<std::uint32_t>(info.bmiHeader.biClrUsed, full)};
}

// A new, unpainted bitmap; 0 for an empty size. DIB sections are bottom-up, as in a file, and bits
// receives their memory.
HBITMAP NewBitmap(std::int32_t width, std::int32_t height, TPixelFormat format, HPALETTE palette, void** bits) {
    *bits = nullptr;
    if (width <= 0 || height <= 0) return 0;
    const int bitCount = BitsOf(format);
    const std::int64_t stride = RowBytes(width, bitCount);
    // Divides instead of multiplying, so the check itself cannot overflow. At 32 bits a width of
    // 100000 makes rows of 400000 bytes: 10737 of them pass, 10738 are refused.
    if (static_cast<std::uint64_t>(stride) > kMaxPixelBytes / static_cast<std::uint64_t>(height)) OutOfResources();
    if (format == TPixelFormat::pfDevice) {
        const HBITMAP handle = CreateCompatibleBitmap(0, width, height);
        if (handle == 0) OutOfResources();
        return handle;
    }
    BITMAPINFO info{};
    info.bmiHeader = PlainInfoHeader(width, height, bitCount);
    info.bmiHeader.biSizeImage = static_cast<std::uint32_t>(stride * height);
    if (IsPaletteBitCount(bitCount)) {
        const std::vector<RGBQUAD> colors = ColorTable(bitCount, palette);
        std::copy(colors.begin(), colors.end(), info.bmiColors);
        info.bmiHeader.biClrUsed = static_cast<std::uint32_t>(colors.size());
    }
    const HANDLE section = CreateSection(static_cast<std::uint64_t>(stride * height));
    if (section == 0) OutOfResources();
    const HBITMAP handle = CreateDIBSection(0, &info, DIB_RGB_COLORS, bits, section, 0);
    // The DIB section's view keeps the memory for as long as the bitmap lives.
    CloseSection(section);
    // Tested after the section is closed, so a failure does not leave it open.
    if (handle == 0) OutOfResources();
    return handle;
}

struct Pixels32 {
    BITMAPINFO info{};
    std::vector<std::uint8_t> bits;
};

// The whole bitmap as a top-down 32-bit DIB.
Pixels32 ReadPixels(HDC dc, HBITMAP bitmap, std::int32_t width, std::int32_t height) {
    Pixels32 pixels;
    // The negative height asks for top-down rows.
    pixels.info.bmiHeader = PlainInfoHeader(width, -height, 32);
    // 32-bit rows need no padding, so 3 by 2 pixels take 24 bytes. The product is formed in 64
    // bits and checked before it is narrowed.
    pixels.bits.resize(
        BufferBytes(std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)));
    GetDIBits(dc, bitmap, 0, static_cast<std::uint32_t>(height), pixels.bits.data(), &pixels.info, DIB_RGB_COLORS);
    return pixels;
}

// Never gives pfDevice, so a loaded bitmap has a fixed depth. The default stands for 32 bits,
// since LoadFromStream turns 16 away beforehand.
TPixelFormat FormatOf(int bits) {
    switch (bits) {
        case 1:
            return TPixelFormat::pf1bit;
        case 4:
            return TPixelFormat::pf4bit;
        case 8:
            return TPixelFormat::pf8bit;
        case 24:
            return TPixelFormat::pf24bit;
        default:
            return TPixelFormat::pf32bit;
    }
}

}  // namespace

// Owns the handles and the DC. The handle is 0 while either dimension is 0, but the other
// dimension is still remembered: setting the height to 5 and then the width to 8 gives an 8 by 5
// bitmap on the second call.
struct TBitmap::Impl {
    HBITMAP handle = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Kept for every format, though only indexed bitmaps have their colour table built from it.
    HPALETTE palette = 0;
    HDC dc = 0;            // the canvas's, made when first asked for
    HGDIOBJ stock = 0;     // the DC's own bitmap, set aside while ours is selected
    HBITMAP selected = 0;  // ours as selected into dc; 0 while the stock one is
    std::unique_ptr<TCanvas> canvas;

    void Select(HBITMAP bitmap) {
        // Without a DC there is nothing to keep in step; Canvas selects the handle when it makes
        // one.
        if (dc == 0 || bitmap == selected) return;
        if (bitmap != 0) {
            const HGDIOBJ previous = SelectObject(dc, bitmap);
            // Only a change away from the stock bitmap returns the stock one. Later swaps return
            // our own previous bitmap, which must not overwrite it.
            if (selected == 0) stock = previous;
        } else {
            SelectObject(dc, stock);
        }
        selected = bitmap;
    }

    // Puts a new bitmap in place of the current one. sameIndices keeps the pixel values of a bitmap
    // that only gets another colour table; otherwise the old picture is drawn onto white.
    void Rebuild(std::int32_t newWidth, std::int32_t newHeight, TPixelFormat format, HPALETTE newPalette,
                 bool sameIndices) {
        void* bits = nullptr;
        const HBITMAP fresh = NewBitmap(newWidth, newHeight, format, newPalette, &bits);
        try {
            if (fresh != 0 && sameIndices && handle != 0) {
                // Same size, depth and row order as the new section, so the pixel values go
                // straight into its memory. A pixel of value 5 stays 5 and now shows entry 5 of
                // the new palette.
                BITMAPINFO info{};
                info.bmiHeader = PlainInfoHeader(newWidth, newHeight, BitsOf(format));
                const TScreenDC screen;
                GetDIBits(screen.Handle(), handle, 0, static_cast<std::uint32_t>(newHeight), bits, &info,
                          DIB_RGB_COLORS);
            } else if (fresh != 0) {
                const MemoryDc target(fresh);
                // Whatever the old picture does not cover stays white: widening from 10 to 20
                // columns leaves the right 10 white, and shrinking clips.
                FillRectColor(target.Get(), 0, 0, newWidth, newHeight, kWhite);
                if (handle != 0) {
                    // Read as 32-bit colours, so the drawing below converts them to the new format
                    // and table.
                    const Pixels32 old = ReadPixels(target.Get(), handle, width, height);
                    StretchDIBits(target.Get(), 0, 0, width, height, 0, 0, width, height, old.bits.data(), &old.info,
                                  DIB_RGB_COLORS, SRCCOPY);
                }
            }
        } catch (...) {
            // Nothing else owns the new bitmap yet. The memory DC is already gone through
            // unwinding, so the bitmap is not selected anywhere when it is deleted.
            if (fresh != 0) DeleteObject(fresh);
            throw;
        }
        // Must follow the block above: a bitmap can be selected into only one DC at a time, and
        // the temporary DC has let go of it by now.
        Replace(fresh, newWidth, newHeight);
    }

    void Replace(HBITMAP fresh, std::int32_t newWidth, std::int32_t newHeight) {
        // The old bitmap has to leave the canvas's DC before it is deleted, as GDI does not delete
        // a selected one. For 0 the stock bitmap goes back in.
        Select(fresh);
        if (handle != 0) DeleteObject(handle);
        handle = fresh;
        width = newWidth;
        height = newHeight;
    }
};

TBitmap::TBitmap() : impl_(std::make_unique<Impl>()) {}

TBitmap::~TBitmap() {
    // The DC goes first, which releases the bitmap selected into it.
    if (impl_->dc != 0) DeleteDC(impl_->dc);
    if (impl_->handle != 0) DeleteObject(impl_->handle);
    if (impl_->palette != 0) DeleteObject(impl_->palette);
}

HBITMAP TBitmap::GetHandle() { return impl_->handle; }

bool TBitmap::GetEmpty() { return impl_->handle == 0; }

std::int32_t TBitmap::GetWidth() { return impl_->width; }

std::int32_t TBitmap::GetHeight() { return impl_->height; }

void TBitmap::SetWidth(std::int32_t value) {
    // Negative sizes count as 0, which empties the bitmap.
    value = std::max(value, 0);
    if (value == impl_->width) return;
    impl_->Rebuild(value, impl_->height, pixelFormat_, impl_->palette, false);
    Changed(this);
}

void TBitmap::SetHeight(std::int32_t value) {
    value = std::max(value, 0);
    if (value == impl_->height) return;
    impl_->Rebuild(impl_->width, value, pixelFormat_, impl_->palette, false);
    Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat value) {
    if (value == pixelFormat_) return;
    impl_->Rebuild(impl_->width, impl_->height, value, impl_->palette, false);
    // Set only once the rebuild has succeeded, so the format matches the handle even after a
    // throw.
    pixelFormat_ = value;
    Changed(this);
}

HPALETTE TBitmap::GetPalette() { return impl_->palette; }

void TBitmap::SetPalette(HPALETTE value) {
    // Going on with the same handle would end in deleting the palette the bitmap is to keep.
    if (value == impl_->palette) return;
    // The pixels keep their indices and take the new table's colours.
    if (Indexed(pixelFormat_) && impl_->handle != 0)
        impl_->Rebuild(impl_->width, impl_->height, pixelFormat_, value, true);
    // Ownership passes here, after the last step that can refuse the palette; until then it is
    // still the caller's.
    const HPALETTE old = std::exchange(impl_->palette, value);
    if (old != 0) DeleteObject(old);
    PaletteModified = true;
    Changed(this);
}

TCanvas& TBitmap::Canvas() {
    if (!impl_->canvas) {
        const HDC dc = CreateCompatibleDC(0);
        if (dc == 0) OutOfResources();
        // Stored before Select is called, since Select does nothing while there is no DC.
        impl_->dc = dc;
        impl_->selected = 0;
        impl_->Select(impl_->handle);
        impl_->canvas = std::make_unique<TCanvas>();
        impl_->canvas->SetHandle(dc);
    }
    return *impl_->canvas;
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
    const HDC dc = canvas.GetHandle();
    if (impl_->handle == 0 || dc == 0) return;
    // Read as 32-bit colours, so the target needs neither this bitmap's format nor its palette. A
    // rectangle with its edges reversed gives a negative extent, which StretchDIBits draws
    // mirrored.
    const Pixels32 pixels = ReadPixels(dc, impl_->handle, impl_->width, impl_->height);
    StretchDIBits(dc, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top, 0, 0, impl_->width,
                  impl_->height, pixels.bits.data(), &pixels.info, DIB_RGB_COLORS, canvas.CopyMode);
}

void TBitmap::SaveToStream(TStream& stream) {
    // An empty bitmap writes nothing, and LoadFromStream takes an empty stream as an empty bitmap.
    if (impl_->handle == 0) return;
    // Device and 32-bit bitmaps are written with 24 bits and so come back as pf24bit.
    const int bitCount = Indexed(pixelFormat_) ? BitsOf(pixelFormat_) : 24;
    BITMAPINFO info{};
    info.bmiHeader = PlainInfoHeader(impl_->width, impl_->height, bitCount);
    std::vector<std::uint8_t> bits(BufferBytes(static_cast<std::uint64_t>(RowBytes(impl_->width, bitCount)) *
                                               static_cast<std::uint64_t>(impl_->height)));
    {
        const TScreenDC screen;
        // Also fills in the colour table that is written below. Nothing has gone to the stream
        // yet, so a failed read leaves it untouched.
        if (GetDIBits(screen.Handle(), impl_->handle, 0, static_cast<std::uint32_t>(impl_->height), bits.data(), &info,
                      DIB_RGB_COLORS) != impl_->height)
            OutOfResources();
    }
    const auto tableBytes = static_cast<std::uint32_t>(kQuadBytes * info.bmiHeader.biClrUsed);
    // With 256 colours the table takes 1024 bytes and the pixels start at 14 + 40 + 1024 = 1078;
    // without a table they start at 54.
    const auto offBits = static_cast<std::uint32_t>(kFileHeaderBytes + kInfoHeaderBytes + tableBytes);
    std::array<std::uint8_t, kFileHeaderBytes> file;
    EncodeFileHeader({kBmpSignature, offBits + info.bmiHeader.biSizeImage, offBits}, file);
    std::array<std::uint8_t, kInfoHeaderBytes> header;
    EncodeInfoHeader(info.bmiHeader, header);
    stream.WriteBuffer(file.data(), file.size());
    stream.WriteBuffer(header.data(), header.size());
    stream.WriteBuffer(QuadBytes(info.bmiColors), tableBytes);
    stream.WriteBuffer(bits.data(), bits.size());
}

void TBitmap::LoadFromStream(TStream& stream) {
    std::array<std::uint8_t, kFileHeaderBytes> fileBytes;
    // Read reports how much it got, which tells an empty stream from one cut off within the
    // header.
    const std::size_t got = stream.Read(fileBytes.data(), fileBytes.size());
    if (got == 0) {  // what saving an empty bitmap leaves
        impl_->Replace(0, 0, 0);
        Changed(this);
        return;
    }
    if (got != fileBytes.size()) InvalidBitmap();
    const FileHeader file = DecodeFileHeader(fileBytes);
    if (file.bfType != kBmpSignature) InvalidBitmap();
    std::array<std::uint8_t, kInfoHeaderBytes> header;
    // The header's first field is its own length, checked before the rest is read.
    stream.ReadBuffer(header.data(), 4);
    const std::uint32_t headerSize = LoadLE32(header.data());
    if (headerSize < kInfoHeaderBytes || headerSize > kLargestInfoHeader) InvalidBitmap();
    stream.ReadBuffer(header.data() + 4, header.size() - 4);
    // Only the first 40 bytes are decoded; a 124-byte header has its other 84 skipped.
    if (headerSize > kInfoHeaderBytes) stream.Seek(headerSize - kInfoHeaderBytes, TSeekOrigin::soCurrent);
    const BITMAPINFOHEADER h = DecodeInfoHeader(header);
    const int bitCount = h.biBitCount;
    // No pixel format holds 16 bits.
    if (!IsFileBitCount(bitCount) || bitCount == 16) InvalidBitmap();
    // A negative height marks top-down rows. INT_MIN is refused because it has no positive
    // counterpart for the negation below.
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) InvalidBitmap();
    const std::int32_t width = h.biWidth;
    const std::int32_t height = h.biHeight > 0 ? h.biHeight : -h.biHeight;

    // Bytes read since the start of the file, to be compared with bfOffBits. After 14 + 40 + 1024
    // = 1078 bytes, an offset of 1080 skips 2 more.
    std::uint32_t consumed = static_cast<std::uint32_t>(kFileHeaderBytes) + headerSize;
    LOGPALETTE table;
    const bool indexed = IsPaletteBitCount(bitCount);
    if (indexed) {
        const std::uint32_t stored = TableEntries(h);
        if (stored > 256) InvalidBitmap();
        std::vector<RGBQUAD> quads(stored);
        stream.ReadBuffer(QuadBytes(quads.data()), kQuadBytes * quads.size());
        consumed += static_cast<std::uint32_t>(kQuadBytes) * stored;
        // The stored table is read in full to keep the stream position right, then cut, or padded
        // with black, to the entries that ReachableEntries gives.
        quads.resize(ReachableEntries(h));
        for (const RGBQUAD& q : quads) table.palPalEntry.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    }
    // An offset that points back into the headers is taken to mean the pixels follow them.
    if (file.bfOffBits > consumed) stream.Seek(file.bfOffBits - consumed, TSeekOrigin::soCurrent);

    const TPixelFormat format = FormatOf(bitCount);
    const HPALETTE palette = indexed ? CreatePalette(table) : 0;
    void* bits = nullptr;
    HBITMAP fresh = 0;
    try {
        // The format is never pfDevice and the size is positive here, so success always sets bits
        // to the section's memory.
        fresh = NewBitmap(width, height, format, palette, &bits);
        const auto stride = static_cast<std::size_t>(RowBytes(width, bitCount));
        auto* rows = static_cast<std::uint8_t*>(bits);
        if (h.biHeight > 0) {
            // A bottom-up file has the same row order and padding as the section, so it is read in
            // one go.
            stream.ReadBuffer(rows, stride * static_cast<std::size_t>(height));
        } else {
            // Top-down rows are stored from the far end: with 3 rows, file row 0 goes to memory
            // row 2 and row 2 to row 0.
            for (std::int32_t y = 0; y < height; ++y)
                stream.ReadBuffer(rows + stride * static_cast<std::size_t>(height - 1 - y), stride);
        }
    } catch (...) {
        // A stream that ends early lands here, with the current picture still in place.
        if (fresh != 0) DeleteObject(fresh);
        if (palette != 0) DeleteObject(palette);
        throw;
    }
    impl_->Replace(fresh, width, height);
    // Exchanged directly, as the new bitmap was already built with this palette and SetPalette
    // would rebuild it.
    const HPALETTE old = std::exchange(impl_->palette, palette);
    if (old != 0) DeleteObject(old);
    pixelFormat_ = format;
    Changed(this);
}

}  // namespace px
