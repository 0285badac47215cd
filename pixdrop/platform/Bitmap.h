#pragma once

// A device-dependent bitmap with a canvas, in the device's format or as a DIB of a fixed depth.

#include <cstdint>
#include <memory>

#include "pixdrop/platform/Canvas.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/Graphics.h"

namespace px {

enum class TPixelFormat : std::uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf24bit, pf32bit };

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;

    std::string ClassName() const override { return "TBitmap"; }

    // 0 while the bitmap is empty (no width or no height).
    HBITMAP GetHandle();

    bool GetEmpty() override;
    std::int32_t GetWidth() override;
    std::int32_t GetHeight() override;
    // Changing the size or the pixel format keeps the picture where it still fits.
    void SetWidth(std::int32_t value) override;
    void SetHeight(std::int32_t value) override;
    TPixelFormat GetPixelFormat() const { return pixelFormat_; }
    void SetPixelFormat(TPixelFormat value);

    // The bitmap owns its palette; setting one takes it over.
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE value) override;

    // A canvas whose drawing lands in the bitmap.
    TCanvas& Canvas();

    void Draw(TCanvas& canvas, const TRect& rect) override;
    // Bitmaps travel as BMP files.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    TPixelFormat pixelFormat_ = TPixelFormat::pfDevice;
};

}  // namespace px
