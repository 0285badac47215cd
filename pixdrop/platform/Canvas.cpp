/*
 * Drawing splits by who carries it out: fills, pixels and pictures work directly through the
 * canvas's handle, while lines, outlined shapes and text go to one backend shared by the whole
 * program. A handle must be set before drawing, or EInvalidOperation is raised; moving the pen
 * needs neither handle nor backend.
 */
#include "pixdrop/platform/Canvas.h"

#include <algorithm>

#include "pixdrop/platform/Exceptions.h"

namespace px {

namespace {

// Not owned: the pointer is only stored, so whoever installs a backend keeps it alive until it is
// replaced or uninstalled.
TPaintBackend* gBackend = nullptr;

}  // namespace

void SetPaintBackend(TPaintBackend* backend) { gBackend = backend; }

TPaintBackend& TCanvas::Backend() {
    // The handle is checked first, so a canvas without one reports that even when no backend is
    // installed.
    if (handle_ == 0) throw EInvalidOperation("Canvas does not allow drawing");
    if (gBackend == nullptr) throw EInvalidOperation("Canvas has no painting backend for lines, shapes and text");
    return *gBackend;
}

void TCanvas::FillRect(const TRect& rect) {
    if (handle_ == 0) throw EInvalidOperation("Canvas does not allow drawing");
    if (Brush.Style == TBrushStyle::bsClear) return;
    // Corners may come in either order: Left 10, Right 4 is filled as 4 up to but excluding 10.
    FillRectColor(handle_, std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom),
                  std::max(rect.Left, rect.Right), std::max(rect.Top, rect.Bottom), ColorToRGB(Brush.Color));
}

void TCanvas::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    Backend().Rectangle(handle_, TRect{x1, y1, x2, y2}, Pen, Brush);
}

void TCanvas::Ellipse(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    Backend().Ellipse(handle_, TRect{x1, y1, x2, y2}, Pen, Brush);
}

void TCanvas::MoveTo(std::int32_t x, std::int32_t y) { PenPos = {x, y}; }

void TCanvas::LineTo(std::int32_t x, std::int32_t y) {
    Backend().Line(handle_, PenPos, TPoint{x, y}, Pen);
    // The pen moves only after the line is drawn; if the backend is absent or throws, PenPos keeps
    // its old value.
    PenPos = {x, y};
}

void TCanvas::TextOut(std::int32_t x, std::int32_t y, const std::string& text) {
    Backend().Text(handle_, TPoint{x, y}, text, Font, Brush);
}

void TCanvas::Draw(std::int32_t x, std::int32_t y, TGraphic& graphic) {
    StretchDraw(TRect{x, y, x + graphic.GetWidth(), y + graphic.GetHeight()}, graphic);
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
    if (handle_ == 0) throw EInvalidOperation("Canvas does not allow drawing");
    graphic.Draw(*this, rect);
}

TColor TCanvas::GetPixel(std::int32_t x, std::int32_t y) {
    if (handle_ == 0) throw EInvalidOperation("Canvas does not allow drawing");
    // The qualifier is needed: inside the class the plain name finds this two-argument member
    // instead.
    return px::GetPixel(handle_, x, y);
}

void TCanvas::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
    if (handle_ == 0) throw EInvalidOperation("Canvas does not allow drawing");
    px::SetPixel(handle_, x, y, ColorToRGB(color));
}

}  // namespace px
