#include "pixdrop/desktop/qt/QtPainting.h"

#include <sys/mman.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>

#include "pixdrop/platform/Canvas.h"
#include "pixdrop/platform/Exceptions.h"

namespace px {

namespace {

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop;

QColor ToQColor(TColor color) {
    const COLORREF rgb = ColorToRGB(color);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QRgb ToQRgb(COLORREF c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

COLORREF ToColorRef(QRgb rgb) { return static_cast<COLORREF>(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16)); }

// Picture coordinates a primitive may paint, right and bottom excluded; 64 bits, as a margin
// added to a 32-bit coordinate may leave its range.
struct TReach {
    std::int64_t left;
    std::int64_t top;
    std::int64_t right;
    std::int64_t bottom;
};

// The corners given, widened by margin on every side.
TReach Around(std::initializer_list<TPoint> points, std::int64_t margin) {
    TReach reach{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (const TPoint& p : points) {
        reach.left = std::min<std::int64_t>(reach.left, p.X);
        reach.top = std::min<std::int64_t>(reach.top, p.Y);
        reach.right = std::max<std::int64_t>(reach.right, p.X);
        reach.bottom = std::max<std::int64_t>(reach.bottom, p.Y);
    }
    return {reach.left - margin, reach.top - margin, reach.right + 1 + margin, reach.bottom + 1 + margin};
}

// How far a pen's pixels stray from what it strokes: half its width, more at a square cap's
// corner, and a pixel of rounding. A margin too wide costs a few pixels of copying, one too
// narrow loses pixels.
std::int64_t PenMargin(const TPen& pen) { return std::max(pen.Width, 1) + 2; }

QFont ToQFont(const TFont& font) {
    QFont qfont;
    QStringList families;
    for (const std::string& family : font.Families) families.push_back(QString::fromStdString(family));
    qfont.setFamilies(families);
    qfont.setPixelSize(font.PixelHeight);
    // Palette DIBs have no colours for smoothed edges.
    qfont.setStyleStrategy(QFont::NoAntialias);
    return qfont;
}

// Text is laid out in the frame from its point to one past the surface's right and bottom edges.
QRect TextFrame(TPoint at, const TSurface& surface) {
    const auto extent = [](std::int64_t size, std::int32_t from) {
        return static_cast<int>(std::clamp<std::int64_t>(size + 1 - from, INT_MIN, INT_MAX));
    };
    return QRect(at.X, at.Y, extent(surface.width, at.X), extent(surface.height, at.Y));
}

// A top-down 24-bit surface has QImage's own layout, so painting goes straight into its memory.
bool PaintsInPlace(const TSurface& surface) {
    return surface.bitCount == 24 && !surface.bottomUp && surface.stride > 0 && surface.stride % 4 == 0 &&
           reinterpret_cast<std::uintptr_t>(surface.bits) % 4 == 0;
}

// A 32-bit image of a surface's whole size whose memory is only reserved: pages come into being
// where pixels are copied in, so a primitive that paints a small box costs that box. The whole
// size matters: Qt clips lines against the device's edges in floating point, so a smaller device,
// or the same one moved, puts some of their pixels elsewhere.
class TReservedImage {
public:
    TReservedImage(std::int32_t width, std::int32_t height)
        : width_(static_cast<std::size_t>(width)), bytes_(width_ * static_cast<std::size_t>(height) * 4) {
        memory_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory_ == MAP_FAILED) throw EOutOfResources("Out of system resources");
        madvise(memory_, bytes_, MADV_NOHUGEPAGE);  // a huge page would be zeroed for a few pixels
        image_ = QImage(static_cast<uchar*>(memory_), width, height, static_cast<qsizetype>(width) * 4,
                        QImage::Format_RGB32);
    }
    ~TReservedImage() {
        image_ = QImage();
        munmap(memory_, bytes_);
    }
    TReservedImage(const TReservedImage&) = delete;
    TReservedImage& operator=(const TReservedImage&) = delete;

    QImage& Image() { return image_; }
    QRgb* Line(int y) { return static_cast<QRgb*>(memory_) + width_ * static_cast<std::size_t>(y); }

private:
    std::size_t width_;
    std::size_t bytes_;
    void* memory_;
    QImage image_;
};

class QtPaintBackend final : public TPaintBackend {
public:
    void Line(HDC dc, TPoint from, TPoint to, const TPen& pen) override {
        Paint(
            dc,
            [&](const TSurface&) {
                return Around({from, to}, PenMargin(pen));
            },
            [&](QPainter& p, const TSurface&) {
                p.setPen(Pen(pen));
                p.drawLine(from.X, from.Y, to.X, to.Y);
            });
    }

    // Right and bottom edges are excluded, as for every rectangle of a canvas.
    void Rectangle(HDC dc, const TRect& r, const TPen& pen, const TBrush& brush) override {
        Paint(
            dc,
            [&](const TSurface&) {
                return Around({{r.Left, r.Top}, {r.Right, r.Bottom}}, PenMargin(pen));
            },
            [&](QPainter& p, const TSurface&) {
                Prepare(p, pen, brush);
                p.drawRect(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
            });
    }

    void Ellipse(HDC dc, const TRect& r, const TPen& pen, const TBrush& brush) override {
        Paint(
            dc,
            [&](const TSurface& surface) {
                TReach reach = Around({{r.Left, r.Top}, {r.Right, r.Bottom}}, PenMargin(pen));
                // Qt's one-pixel outline of a flat ellipse runs past the rectangle's sides (measured:
                // by dozens of pixels), never above or below it.
                if (pen.Width <= 1) {
                    reach.left = 0;
                    reach.right = surface.width;
                }
                return reach;
            },
            [&](QPainter& p, const TSurface&) {
                Prepare(p, pen, brush);
                p.drawEllipse(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
            });
    }

    // On a solid brush the text's cell is filled with the brush first, as text drawn opaque is.
    void Text(HDC dc, TPoint at, const std::string& text, const TFont& font, const TBrush& brush) override {
        const QFont qfont = ToQFont(font);
        const QString qtext = QString::fromStdString(text);
        Paint(
            dc,
            [&](const TSurface& surface) {
                // Glyphs may overhang their cell; a line's height around it holds them.
                const QFontMetrics metrics(qfont);
                const QRect cell = metrics.boundingRect(TextFrame(at, surface), kTextFlags, qtext);
                return Around({{cell.left(), cell.top()}, {cell.right(), cell.bottom()}}, metrics.height() + 2);
            },
            [&](QPainter& p, const TSurface& surface) {
                p.setFont(qfont);
                const QRect frame = TextFrame(at, surface);
                if (brush.Style != TBrushStyle::bsClear)
                    p.fillRect(p.boundingRect(frame, kTextFlags, qtext) & frame, ToQColor(brush.Color));
                p.setPen(ToQColor(font.Color));
                p.drawText(frame, kTextFlags, qtext);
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

    // Paints one primitive; its pixels are in the surface when this returns. bounds says where
    // the primitive may paint, work paints it in picture coordinates.
    template <class Bounds, class Work>
    static void Paint(HDC dc, Bounds&& bounds, Work&& work) {
        const TSurface* surface = DCSurface(dc);
        if (surface == nullptr || surface->bits == nullptr) return;  // the screen DC shows nothing here
        if (PaintsInPlace(*surface)) {
            QImage image(surface->bits, surface->width, surface->height, static_cast<qsizetype>(surface->stride),
                         QImage::Format_BGR888);
            QPainter painter(&image);
            work(painter, *surface);
            return;
        }
        const TReach reach = bounds(*surface);
        const auto left = static_cast<int>(std::max<std::int64_t>(reach.left, 0));
        const auto top = static_cast<int>(std::max<std::int64_t>(reach.top, 0));
        const auto right = static_cast<int>(std::min<std::int64_t>(reach.right, surface->width));
        const auto bottom = static_cast<int>(std::min<std::int64_t>(reach.bottom, surface->height));
        if (left >= right || top >= bottom) return;
        PaintBox(*surface, QRect(left, top, right - left, bottom - top), work);
    }

    // Copies the box in, paints and writes back only the pixels that changed, so that palette
    // pixels nobody touched keep their index even where the table repeats a colour. No clip: Qt
    // rasterises some strokes differently within a clip rectangle.
    template <class Work>
    static void PaintBox(const TSurface& surface, const QRect& box, Work& work) {
        TReservedImage scratch(surface.width, surface.height);
        for (int y = box.top(); y <= box.bottom(); ++y) {
            QRgb* line = scratch.Line(y);
            for (int x = box.left(); x <= box.right(); ++x) line[x] = ToQRgb(surface.Get(x, y));
        }
        {
            QPainter painter(&scratch.Image());
            work(painter, surface);
        }
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const QRgb* line = scratch.Line(y);
            for (int x = box.left(); x <= box.right(); ++x)
                if (line[x] != ToQRgb(surface.Get(x, y))) surface.Set(x, y, ToColorRef(line[x]));
        }
    }
};

}  // namespace

void InstallQtPaintBackend() {
    static QtPaintBackend backend;
    SetPaintBackend(&backend);
}

}  // namespace px
