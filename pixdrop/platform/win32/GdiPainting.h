#pragma once

// Lines, shapes and text for every canvas of the program, drawn by the system's device interface
// straight into the DIB section selected into the canvas's DC.

#include <string>

#include "pixdrop/platform/Canvas.h"

namespace px {

class TGdiPaintBackend : public TPaintBackend {
public:
    void Line(HDC dc, TPoint from, TPoint to, const TPen& pen) override;
    // Right and bottom edges are excluded, as for every rectangle of a canvas.
    void Rectangle(HDC dc, const TRect& rect, const TPen& pen, const TBrush& brush) override;
    void Ellipse(HDC dc, const TRect& rect, const TPen& pen, const TBrush& brush) override;
    // Text's top left corner at the point; on a solid brush its cell is filled with the brush.
    void Text(HDC dc, TPoint at, const std::string& text, const TFont& font, const TBrush& brush) override;
};

void InstallGdiPaintBackend();

}  // namespace px
