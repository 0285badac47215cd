#pragma once

// A canvas: drawing tools (pen, brush, font) over a device context. Filling, pixels and pictures
// are done in software; lines, shapes and text by a painting backend that a program installs
// when it draws them (the Qt one, for instance).

#include <cstdint>
#include <string>
#include <vector>

#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/Graphics.h"

namespace px {

struct TPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
};

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};

enum class TBrushStyle : std::uint8_t { bsSolid, bsClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TFont {
    // Tried in order; the first the system has is used.
    std::vector<std::string> Families = {"Sans"};
    int PixelHeight = 12;
    TColor Color = clBlack;
};

class TCanvas;

// Paints lines, shapes and text onto the surface of a device context.
class TPaintBackend {
public:
    virtual ~TPaintBackend() = default;
    virtual void Line(HDC dc, TPoint from, TPoint to, const TPen& pen) = 0;
    virtual void Rectangle(HDC dc, const TRect& rect, const TPen& pen, const TBrush& brush) = 0;
    virtual void Ellipse(HDC dc, const TRect& rect, const TPen& pen, const TBrush& brush) = 0;
    virtual void Text(HDC dc, TPoint at, const std::string& text, const TFont& font, const TBrush& brush) = 0;
};

// The backend for every canvas of the program; null uninstalls it.
void SetPaintBackend(TPaintBackend* backend);

class TCanvas : public TObject {
public:
    TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    HDC GetHandle() const { return handle_; }
    void SetHandle(HDC handle) { handle_ = handle; }

    void FillRect(const TRect& rect);
    void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void Ellipse(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void MoveTo(std::int32_t x, std::int32_t y);
    void LineTo(std::int32_t x, std::int32_t y);
    void TextOut(std::int32_t x, std::int32_t y, const std::string& text);
    void Draw(std::int32_t x, std::int32_t y, TGraphic& graphic);
    void StretchDraw(const TRect& rect, TGraphic& graphic);
    TColor GetPixel(std::int32_t x, std::int32_t y);
    void SetPixel(std::int32_t x, std::int32_t y, TColor color);

    std::uint32_t CopyMode = SRCCOPY;
    TPen Pen;
    TBrush Brush;
    TFont Font;
    TPoint PenPos;

private:
    TPaintBackend& Backend();

    HDC handle_ = 0;
};

}  // namespace px
