#include "pixdrop/platform/win32/GdiPainting.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "pixdrop/platform/Graphics.h"
#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

// Lines, shapes and text are drawn only where the DC has something to draw on: the screen DC
// shows nothing, as everywhere in the device layer.
bool Drawable(HDC dc) {
    gdi::GdiTable& table = gdi::Table();
    const auto lock = table.Lock();
    const gdi::Dc* found = Find<gdi::Dc>(table, dc);
    return found != nullptr && !found->screen;
}

// On a palette surface a colour is asked for as the table's own nearest one: the system would
// dither a brush of any other colour.
COLORREF SystemColor(HDC dc, TColor color) {
    const COLORREF rgb = ColorToRGB(color) & 0xFFFFFF;
    const TSurface* surface = DCSurface(dc);
    if (surface == nullptr || !IsPaletteBitCount(surface->bitCount)) return rgb;
    const std::span<const RGBQUAD> table = gdi::Reachable(*surface);
    return table.empty() ? rgb : QuadColor(table[gdi::Nearest(table, rgb)]);
}

// The DC's drawing state for one primitive, put back as it was afterwards; what the system drew
// is in the surface's memory once this goes.
class TDrawing {
public:
    explicit TDrawing(HDC dc) : dc_(reinterpret_cast<::HDC>(dc)), saved_(::SaveDC(dc_)) {}
    ~TDrawing() {
        if (saved_ != 0) ::RestoreDC(dc_, saved_);
        for (::HGDIOBJ object : made_) ::DeleteObject(object);
        ::GdiFlush();
    }
    TDrawing(const TDrawing&) = delete;
    TDrawing& operator=(const TDrawing&) = delete;

    ::HDC Dc() const { return dc_; }

    // Selected until the drawing ends, then deleted.
    void Use(::HGDIOBJ object) {
        if (object == nullptr) return;
        made_.push_back(object);
        ::SelectObject(dc_, object);
    }

    // A one-pixel pen for widths up to 1; a wider one with square ends and bevelled joins.
    void Pen(HDC dc, const TPen& pen) {
        const COLORREF color = SystemColor(dc, pen.Color);
        if (pen.Width <= 1) {
            Use(::CreatePen(PS_SOLID, 1, color));
            return;
        }
        const ::LOGBRUSH stroke{BS_SOLID, color, 0};
        Use(::ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, static_cast<DWORD>(pen.Width),
                           &stroke, 0, nullptr));
    }

    void Brush(HDC dc, const TBrush& brush) {
        if (brush.Style == TBrushStyle::bsClear)
            ::SelectObject(dc_, ::GetStockObject(NULL_BRUSH));
        else
            Use(::CreateSolidBrush(SystemColor(dc, brush.Color)));
    }

private:
    ::HDC dc_;
    int saved_;
    std::vector<::HGDIOBJ> made_;
};

// The first of the families the system has, else the system's choice for none of them.
std::wstring FamilyOf(::HDC dc, const TFont& font) {
    for (const std::string& family : font.Families) {
        std::wstring wide = Widen(family);
        if (wide.empty() || wide.size() >= LF_FACESIZE) continue;
        ::LOGFONTW wanted{};
        wanted.lfCharSet = DEFAULT_CHARSET;
        std::copy(wide.begin(), wide.end(), wanted.lfFaceName);
        bool found = false;
        ::EnumFontFamiliesExW(
            dc, &wanted,
            [](const ::LOGFONTW*, const ::TEXTMETRICW*, DWORD, LPARAM data) -> int {
                *reinterpret_cast<bool*>(data) = true;
                return 0;
            },
            reinterpret_cast<LPARAM>(&found), 0);
        if (found) return wide;
    }
    return {};
}

}  // namespace

void TGdiPaintBackend::Line(HDC dc, TPoint from, TPoint to, const TPen& pen) {
    if (!Drawable(dc)) return;
    TDrawing drawing(dc);
    drawing.Pen(dc, pen);
    ::MoveToEx(drawing.Dc(), from.X, from.Y, nullptr);
    ::LineTo(drawing.Dc(), to.X, to.Y);
}

void TGdiPaintBackend::Rectangle(HDC dc, const TRect& r, const TPen& pen, const TBrush& brush) {
    if (!Drawable(dc)) return;
    TDrawing drawing(dc);
    drawing.Pen(dc, pen);
    drawing.Brush(dc, brush);
    ::Rectangle(drawing.Dc(), r.Left, r.Top, r.Right, r.Bottom);
}

void TGdiPaintBackend::Ellipse(HDC dc, const TRect& r, const TPen& pen, const TBrush& brush) {
    if (!Drawable(dc)) return;
    TDrawing drawing(dc);
    drawing.Pen(dc, pen);
    drawing.Brush(dc, brush);
    ::Ellipse(drawing.Dc(), r.Left, r.Top, r.Right, r.Bottom);
}

void TGdiPaintBackend::Text(HDC dc, TPoint at, const std::string& text, const TFont& font, const TBrush& brush) {
    if (!Drawable(dc)) return;
    TDrawing drawing(dc);
    const std::wstring family = FamilyOf(drawing.Dc(), font);
    // A negative height asks for the character height, without the leading, in pixels.
    // Palette DIBs have no colours for smoothed edges.
    drawing.Use(::CreateFontW(-std::max(font.PixelHeight, 1), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, family.c_str()));
    ::SetTextAlign(drawing.Dc(), TA_LEFT | TA_TOP | TA_NOUPDATECP);
    ::SetTextColor(drawing.Dc(), SystemColor(dc, font.Color));
    if (brush.Style == TBrushStyle::bsClear) {
        ::SetBkMode(drawing.Dc(), TRANSPARENT);
    } else {
        ::SetBkMode(drawing.Dc(), OPAQUE);
        ::SetBkColor(drawing.Dc(), SystemColor(dc, brush.Color));
    }
    const std::wstring wide = Widen(text);
    ::TextOutW(drawing.Dc(), at.X, at.Y, wide.c_str(), static_cast<int>(wide.size()));
}

void InstallGdiPaintBackend() {
    static TGdiPaintBackend backend;
    SetPaintBackend(&backend);
}

}  // namespace px
