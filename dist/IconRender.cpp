// Renders the window's icon for the desktop's icon theme at build time, so that the XPM art stays
// what is edited:
//   pixdrop-icon XPM SIZE PNG   the icon at SIZE x SIZE pixels
//   pixdrop-icon XPM SVG        its pixels as squares of a drawing, for any size

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Every pixel of the art stays a sharp block: even squares at whole multiples, and between them
// (48) blocks of one or two pixels, still crisper than smoothed outlines.
QImage Enlarged(const QImage& art, int size) {
    return art.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Smaller sizes average the area each target pixel covers, so that a one-pixel outline stays a line
// instead of being dropped or kept every other pixel. Colours are weighted by their opacity, so that
// transparent pixels lend no colour to the edges.
QImage Reduced(const QImage& art, int size) {
    const int width = art.width();
    const int height = art.height();
    QImage reduced(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::array<double, 4> sum{};  // red, green and blue times alpha, then alpha
            const double left = double(x) * width / size, right = double(x + 1) * width / size;
            const double top = double(y) * height / size, bottom = double(y + 1) * height / size;
            for (int sy = int(top); sy < height && sy < bottom; ++sy) {
                const double rowWeight = std::min(bottom, sy + 1.0) - std::max(top, double(sy));
                for (int sx = int(left); sx < width && sx < right; ++sx) {
                    const double weight = rowWeight * (std::min(right, sx + 1.0) - std::max(left, double(sx)));
                    const QRgb pixel = art.pixel(sx, sy);
                    const double alpha = weight * qAlpha(pixel) / 255.0;
                    sum[0] += alpha * qRed(pixel);
                    sum[1] += alpha * qGreen(pixel);
                    sum[2] += alpha * qBlue(pixel);
                    sum[3] += alpha;
                }
            }
            const double area = (right - left) * (bottom - top);
            const auto channel = [&](int i) { return sum[3] > 0 ? int(sum[i] / sum[3] + 0.5) : 0; };
            reduced.setPixel(x, y, qRgba(channel(0), channel(1), channel(2), int(sum[3] / area * 255 + 0.5)));
        }
    }
    return reduced;
}

// Each run of one colour becomes a rectangle, grown downwards over the rows that repeat it.
bool WriteSvg(const QImage& art, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&file);
    const int width = art.width();
    const int height = art.height();
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" shape-rendering=\"crispEdges\">\n";
    std::vector<bool> drawn(std::size_t(width) * height);
    const auto runEnd = [&](int x, int y) {
        int end = x + 1;
        while (end < width && art.pixel(end, y) == art.pixel(x, y)) ++end;
        return end;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            const QRgb pixel = art.pixel(x, y);
            const int end = runEnd(x, y);
            if (qAlpha(pixel) == 0 || drawn[std::size_t(y) * width + x]) {
                x = end;
                continue;
            }
            int bottom = y + 1;
            while (bottom < height && art.pixel(x, bottom) == pixel && runEnd(x, bottom) == end &&
                   (x == 0 || art.pixel(x - 1, bottom) != pixel))
                ++bottom;
            for (int row = y; row < bottom; ++row)
                for (int column = x; column < end; ++column) drawn[std::size_t(row) * width + column] = true;
            out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x << "\" height=\"" << bottom - y
                << "\" fill=\"" << QColor(pixel).name() << '"';
            if (qAlpha(pixel) != 255) out << " fill-opacity=\"" << qAlpha(pixel) / 255.0 << '"';
            out << "/>\n";
            x = end;
        }
    }
    out << "</svg>\n";
    out.flush();
    return out.status() == QTextStream::Ok && file.flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("Usage: pixdrop-icon XPM SIZE PNG\n       pixdrop-icon XPM SVG\n", stderr);
        return 2;
    }
    const QImage art = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32);
    const int size = argc == 4 ? std::atoi(argv[2]) : art.width();
    if (art.isNull() || size <= 0) {
        std::fprintf(stderr, "pixdrop-icon: cannot render %s at %s\n", argv[1], argc == 4 ? argv[2] : "its size");
        return 1;
    }
    const QString output = QString::fromLocal8Bit(argv[argc - 1]);
    const bool written = argc == 3             ? WriteSvg(art, output)
                         : size >= art.width() ? Enlarged(art, size).save(output, "PNG")
                                               : Reduced(art, size).save(output, "PNG");
    if (!written) {
        std::fprintf(stderr, "pixdrop-icon: cannot write %s\n", argv[argc - 1]);
        return 1;
    }
    return 0;
}
