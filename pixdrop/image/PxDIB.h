#pragma once

// The DIB image library: a reference-counted, copy-on-write image store and the graphic object
// in front of it.

#include <cstdint>
#include <memory>
#include <string>

#include "pixdrop/format/DibLayout.h"
#include "pixdrop/image/PxGraph.h"
#include "pixdrop/platform/Bitmap.h"
#include "pixdrop/platform/Canvas.h"
#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/Graphics.h"
#include "pixdrop/platform/WinTypes.h"

namespace px {

class TStream;

// The texts these carry are the library's documented messages, kept letter for letter (misspellings
// such as "Invalid BitCout", "TPXDIB" and "TPxIntenalDIB" included), since callers match on them.
PX_DECLARE_EXCEPTION(EPxDIBInvalidDIB, Exception)
PX_DECLARE_EXCEPTION(EPxDIBInvalidDIBFile, Exception)
PX_DECLARE_EXCEPTION(EPxDIBInvalidDIBPara, Exception)
PX_DECLARE_EXCEPTION(EPxDIBBadDIBType, Exception)
PX_DECLARE_EXCEPTION(EPxDIBPixelPositionRange, Exception)
PX_DECLARE_EXCEPTION(EPxDIBInvalidPalette, Exception)
PX_DECLARE_EXCEPTION(EPxDIBCompressionFailed, Exception)
PX_DECLARE_EXCEPTION(EPxDIBAssert, Exception)

// Raises EPxDIBAssert with message when an internal rule is broken.
void DIBAssert(bool condition, const char* message);

enum TPxPixelFormat : std::uint8_t {
    pxPf1Bit,
    pxPf4Bit,
    pxPf4BitRLE,
    pxPf8Bit,
    pxPf8BitRLE,
    pxPf24Bit,
    pxPfHalftone,    // request only: 8 bits on the halftone colour set
    pxPfHalftoneBW,  // request only: 1-bit black-and-white halftone
};

enum TPxConvertMode : std::uint8_t { pxCmLow, pxCmHigh };

enum TPxHalftoneMode : std::uint8_t { pxHtNoHalftone, pxHtHalftone, pxHtHalftoneBW };

inline constexpr int kPxColorSlots = kColorAreaSlots;
inline constexpr int kPxMaxColors = 256;

// Header and colour area laid out as one block, handed to the drawing layer as it is. While a
// bit-field file is read, the first three slots hold the red, green and blue masks and the colour
// table follows them.
using TPxBitmapInfo = BITMAPINFO;

// An image in transit between the store, the readers and the conversions.
struct TPxDIBInfos {
    std::int32_t BitsSize;
    HANDLE FileMap;
    std::uint8_t* Bits;
    TPxBitmapInfo BitmapInfo;
};

// A zero-filled buffer of size bytes in a new section. Raises EOutOfResources when size is not
// positive or the memory cannot be had.
void GetFileMap(std::int32_t size, HANDLE& fileMap, std::uint8_t*& bits);
void ReleaseFileMap(HANDLE fileMap, void* bits);

// A palette of the colour table, or 0 when there are no colours in use. Raises EOutOfResources
// when the palette cannot be made.
HPALETTE GetPaletteFromDIBInfos(const TPxDIBInfos& infos);

inline std::int32_t GetNumColors(std::int32_t bitCount) { return static_cast<std::int32_t>(PaletteSize(bitCount)); }

// Bytes of one uncompressed row, padded to four. Callers keep it within 32 bits (SizeMath.h).
inline std::int32_t GetRowBytes(std::int32_t width, std::int32_t bitCount) {
    return static_cast<std::int32_t>(RowBytes(width, bitCount));
}

// The reference-counted store behind one or more TPxDIB objects.
class TPxInternalDIB : public TObject {
public:
    // A blank 1 x 1, 8-bit image with two black colour-table entries.
    TPxInternalDIB();
    ~TPxInternalDIB() override;
    TPxInternalDIB(const TPxInternalDIB&) = delete;
    TPxInternalDIB& operator=(const TPxInternalDIB&) = delete;

    // A store that holds no image yet, to build a copy or a replacement into.
    static std::unique_ptr<TPxInternalDIB> NewEmpty();

    // Only on a store that is new or emptied by FreeDIB.
    void CreateDIB(std::int32_t width, std::int32_t height, std::int32_t bitCount, std::int32_t colorCount);
    void FreeDIB();
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream);
    // The packed DIB of a clipboard block, which stays the caller's.
    void LoadFromClipboardFormat(HGLOBAL data);
    // A new block holding the image as a packed DIB; it belongs to the caller.
    void SaveToClipboardFormat(HGLOBAL& data) const;
    void UpdatePalette();
    HPALETTE MakePalette();
    TPxPixelFormat GetPixelFormat() const;
    // Raises what SetPixelsFormat would raise before it makes anything, and changes nothing.
    void CheckPixelsFormat(TPxPixelFormat newFormat, TPxConvertMode convertMode) const;
    // Converts the image in place; on failure the store keeps a valid image. Every refusal of the
    // request, the image's size or its RLE codes comes before anything is made; only the RLE
    // encoders' "Compression Failed" comes after the work.
    void SetPixelsFormat(TPxPixelFormat newFormat, TPxConvertMode convertMode, TColor monoRGB,
                         const TNotifyEvent& progress);

    std::int32_t RefCount = 1;
    std::int32_t Width = 0;
    std::int32_t Height = 0;  // always positive
    HPALETTE Palette = 0;
    TPxDIBInfos DIBInfos{};
    bool PaletteModified = false;

    // Takes over a complete image built apart: the old one is released first.
    void Adopt(const TPxDIBInfos& infos);

private:
    void ReleasePalette();
};

// Reader helpers shared with the packed-DIB reader.
std::int32_t GetMaskShift(std::uint32_t mask);
// Turns a 12-byte core header and RGB triples at the start of BitmapInfo into a 40-byte header
// and RGBQUAD entries, in place.
void ConvertCoreHeader(TPxDIBInfos& infos);

class TPxDIB : public TPxGraphic {
public:
    TPxDIB();
    ~TPxDIB() override;

    std::string ClassName() const override { return "TPxDIB"; }

    // Copies share the store; a TBitmap is read into a new one.
    void Assign(TPersistent* source) override;
    void AssignTo(TPersistent* dest) override;
    void LoadFromClipboardFormat(std::uint16_t format, std::uintptr_t data, HPALETTE palette) override;
    void SaveToClipboardFormat(std::uint16_t& format, std::uintptr_t& data, HPALETTE& palette) override;

    // Sharing protocol.
    void ReleaseInternalDIB();
    void UniqueDIB();
    void UpdatePaletteModified();

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    bool GetEmpty() override;
    std::int32_t GetWidth() override;
    std::int32_t GetHeight() override;
    void SetWidth(std::int32_t value) override;
    void SetHeight(std::int32_t value) override;
    std::int32_t GetBitCount();
    void SetBitCount(std::int32_t value);
    TPxPixelFormat GetPixelFormat();
    void SetPixelFormat(TPxPixelFormat value);

    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE value) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;

    // A TColor for a 24-bit image, a colour-table index otherwise; y = 0 is the top row.
    std::uint32_t GetPixels(std::int32_t x, std::int32_t y) const;

    std::uint16_t GetClipboardFormat() override { return CF_DIB; }

    void InitProgress(std::int32_t count, const std::string& msg);
    void StartProgress();
    void StepProgress(TObject* sender);
    void EndProgress();

    TPxInternalDIB* InternalDIB = nullptr;
    TPxConvertMode ConvertMode = pxCmLow;
    TColor MonoColor = 0xFFFFFF;
    TPxHalftoneMode HalftoneMode = pxHtNoHalftone;
    std::int32_t ProgressCount = 0;
    std::int32_t ProgressMax = 0;
    std::string ProgressMsg;

private:
    friend class TPxDIBCanvas;
    void DrawDirect(TCanvas& canvas, const TRect& rect);
    void AssignBitmap(TBitmap& bitmap);
    void CopyToBitmap(TBitmap& bitmap);
    // The store's header for the drawing layer, which bounds a code stream by biSizeImage.
    const TPxBitmapInfo* DrawingInfo(TPxBitmapInfo& scratch) const;
    void DrawHalftoned(TCanvas& canvas, const TRect& rect);
    // Gives up the current store for a new one already made; every new store comes in here.
    void TakeInternalDIB(std::unique_ptr<TPxInternalDIB> store);
    // Swaps in a blank image of the given shape, the content is not carried over.
    void ReplaceWithBlank(std::int32_t width, std::int32_t height, std::int32_t bitCount, std::int32_t colorCount);
    void ReportProgress(TProgressStage stage, std::uint8_t percent, bool redraw);
};

// A canvas whose drawing lands in the pixels of a DIB. The DIB must stay uncompressed and keep its
// size, bit count and colour table while the canvas lives; freeing the canvas notifies its change.
class TPxDIBCanvas : public TCanvas {
public:
    explicit TPxDIBCanvas(TPxDIB& dib);
    ~TPxDIBCanvas() override;

    HDC MemDC = 0;
    HBITMAP DIBSection = 0;
    TPxDIB* TargetDIB = nullptr;
    HGDIOBJ OldBitmap = 0;
    HPALETTE OldPalette = 0;
    void* SectionBits = nullptr;

private:
    void Release() noexcept;
    static void NotifyChanged(TPxDIB& dib);
};

// Sets a DIB's halftone mode for a while and restores it on every exit.
class TPxHalftoneModeScope {
public:
    TPxHalftoneModeScope(TPxDIB& dib, TPxHalftoneMode mode) : dib_(dib), saved_(dib.HalftoneMode) {
        dib.HalftoneMode = mode;
    }
    ~TPxHalftoneModeScope() { dib_.HalftoneMode = saved_; }
    TPxHalftoneModeScope(const TPxHalftoneModeScope&) = delete;
    TPxHalftoneModeScope& operator=(const TPxHalftoneModeScope&) = delete;
    TPxHalftoneMode Saved() const { return saved_; }

private:
    TPxDIB& dib_;
    TPxHalftoneMode saved_;
};

// The palettes that every DIB in a halftone mode reports; made on first demand.
HPALETTE HalftonePalette();
HPALETTE HalftoneBWPalette();
// Deletes both at shut-down.
void ReleaseHalftonePalettes();

// Start-up and shut-down of the library's two units. They count: only the first start-up
// registers TPxDIB with the picture registry (extension "dib", clipboard format 8), only the last
// shut-down withdraws it and deletes the shared halftone palettes. Every file that includes this
// header takes part, so the library is ready before any static of its user runs.
void PxGraphStartUp();
void PxGraphShutDown();
void PxDIBStartUp();
void PxDIBShutDown();

namespace detail {
struct PxUnits {
    PxUnits() {
        PxGraphStartUp();
        PxDIBStartUp();
    }
    ~PxUnits() {
        PxDIBShutDown();
        PxGraphShutDown();
    }
};
static const PxUnits pxUnits;

[[noreturn]] void ThrowGetPixelsBadType();
[[noreturn]] void ThrowGetPixelsRange();
[[noreturn]] void ThrowGetPixelsBitCount();
}  // namespace detail

// Inline: converters read every pixel through it.
inline std::uint32_t TPxDIB::GetPixels(std::int32_t x, std::int32_t y) const {
    const BITMAPINFOHEADER& h = InternalDIB->DIBInfos.BitmapInfo.bmiHeader;
    if (h.biCompression != BI_RGB) detail::ThrowGetPixelsBadType();
    if (x < 0 || x >= h.biWidth || y < 0 || y >= InternalDIB->Height) detail::ThrowGetPixelsRange();
    const std::int32_t row = h.biHeight > 0 ? h.biHeight - 1 - y : y;
    const std::uint8_t* line = InternalDIB->DIBInfos.Bits + RowBytes(h.biWidth, h.biBitCount) * row;
    return WithDepth(
        kStoredDepths, h.biBitCount,
        [&](auto depth) -> std::uint32_t {
            if constexpr (depth == 24)
                return BgrColor(line + 3 * static_cast<std::int64_t>(x));
            else
                return GetIndex<depth>(line, x);
        },
        []() -> std::uint32_t { detail::ThrowGetPixelsBitCount(); });
}

}  // namespace px
