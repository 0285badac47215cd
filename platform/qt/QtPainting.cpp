/*
 * Draws a canvas's lines, shapes and text with QPainter onto a 32-bit scratch copy of a DC's
 * surface. The first drawing on a DC makes the copy and attaches it as the DC's painter; later
 * ones find it there and add to it. The surface itself changes only when WriteBack runs, so code
 * that reads its pixels has to flush the painter first, as GetPixel does through LockFlushed.
 */
#include "platform/qt/QtPainting.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <memory>

#include "platform/Canvas.h"

namespace px {

namespace {

QColor ToQColor(TColor color) {
    const COLORREF rgb = ColorToRGB(color);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// Swaps the outer channels, since COLORREF keeps red in the low byte and QRgb keeps blue there:
// 0xFF102030 becomes 0x302010.
COLORREF ToColorRef(QRgb rgb) {
    return static_cast<COLORREF>(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16));
}

// A 32-bit copy of a DC's surface to paint on. Only the pixels painted are written back, so that
// palette pixels nobody touched keep their index even where the table repeats a colour.
class ScratchImage final : public TSurfacePainter {
public:
    explicit ScratchImage(const TSurface& surface) : surface_(surface), image_(surface.width, surface.height, QImage::Format_RGB32) {
        for (std::int32_t y = 0; y < surface.height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
            for (std::int32_t x = 0; x < surface.width; ++x) {
                const COLORREF c = surface.Get(x, y);
                line[x] = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            }
        }
        // Taken after the loop and before painting: WriteBack finds the painted pixels by their
        // difference from it.
        original_ = image_.copy();
    }

    // A pixel painted in the colour it already had counts as untouched. On a palette surface Set
    // stores the nearest table colour, so what is read later can differ from what was painted.
    void WriteBack() override {
        for (std::int32_t y = 0; y < surface_.height; ++y) {
            const auto* painted = reinterpret_cast<const QRgb*>(image_.constScanLine(y));
            const auto* before = reinterpret_cast<const QRgb*>(original_.constScanLine(y));
            for (std::int32_t x = 0; x < surface_.width; ++x)
                if (painted[x] != before[x]) surface_.Set(x, y, ToColorRef(painted[x]));
        }
    }

    QImage& Image() { return image_; }

private:
    // Copies the description, not the pixels: Set writes through it into the bitmap's own memory,
    // which must outlive this object's last WriteBack.
    TSurface surface_;
    QImage image_;
    QImage original_;
};

class QtPaintBackend final : public TPaintBackend {
public:
    void Line(HDC dc, TPoint from, TPoint to, const TPen& pen) override {
        Paint(dc, [&](QPainter& p) {
            p.setPen(Pen(pen));
            p.drawLine(from.X, from.Y, to.X, to.Y);
        });
    }

    // Right and bottom edges are excluded, as for every rectangle of a canvas.
    void Rectangle(HDC dc, const TRect& r, const TPen& pen, const TBrush& brush) override {
        // A one-pixel Qt outline reaches one past the rectangle's width, hence the - 1: Left 2 and
        // Right 10 make a width of 7 and cover columns 2 to 9.
        Paint(dc, [&](QPainter& p) {
            Prepare(p, pen, brush);
            p.drawRect(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
        });
    }

    void Ellipse(HDC dc, const TRect& r, const TPen& pen, const TBrush& brush) override {
        Paint(dc, [&](QPainter& p) {
            Prepare(p, pen, brush);
            p.drawEllipse(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
        });
    }

    void Text(HDC dc, TPoint at, const std::string& text, const TFont& font, const TBrush& /*brush*/) override {
        Paint(dc, [&](QPainter& p) {
            QFont qfont;
            QStringList families;
            for (const std::string& family : font.Families) families.push_back(QString::fromStdString(family));
            qfont.setFamilies(families);
            qfont.setPixelSize(font.PixelHeight);
            // Palette DIBs have no colours for smoothed edges.
            qfont.setStyleStrategy(QFont::NoAntialias);
            p.setFont(qfont);
            p.setPen(ToQColor(font.Color));
            // The rectangle with AlignTop makes at the top left corner of the text; the overload
            // that takes a point would put the baseline there.
            p.drawText(QRect(at.X, at.Y, p.device()->width() + 1 - at.X, p.device()->height() + 1 - at.Y),
                       Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text));
        });
    }

private:
    static QPen Pen(const TPen& pen) {
        QPen qpen(ToQColor(pen.Color));
        qpen.setWidth(pen.Width <= 1 ? 0 : pen.Width);  // 0: the one-pixel cosmetic pen
        return qpen;
    }

    static void Prepare(QPainter& p, const TPen& pen, const TBrush& brush) {
        p.setPen(Pen(pen));
        if (brush.Style == TBrushStyle::bsClear)
            p.setBrush(Qt::NoBrush);
        else
            p.setBrush(ToQColor(brush.Color));
    }

    template <class Work>
    static void Paint(HDC dc, Work&& work) {
        auto* scratch = dynamic_cast<ScratchImage*>(DCPainter(dc));
        if (scratch == nullptr) {
            const TSurface* surface = DCSurface(dc);
            if (surface == nullptr) return;  // the screen DC shows nothing here
            auto made = std::make_unique<ScratchImage>(*surface);
            scratch = made.get();
            AttachPainter(dc, std::move(made));
        }
        // Ends with this call, so no QPainter is active on the image when WriteBack reads it.
        QPainter painter(&scratch->Image());
        work(painter);
    }
};

}  // namespace

void InstallQtPaintBackend() {
    static QtPaintBackend backend;
    SetPaintBackend(&backend);
}

}  // namespace px
