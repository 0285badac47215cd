// pixdrop-icon XPM SIZE PNG: renders the window's icon for the desktop's icon theme at build time,
// so that the XPM stays the one picture to edit.

#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: pixdrop-icon XPM SIZE PNG\n", stderr);
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    const int size = std::atoi(argv[2]);
    if (icon.isNull() || size <= 0) {
        std::fprintf(stderr, "pixdrop-icon: cannot render %s at %s\n", argv[1], argv[2]);
        return 1;
    }
    // Whole multiples of the pixel art stay crisp only without smoothing.
    const QImage scaled =
        icon.convertToFormat(QImage::Format_ARGB32).scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "pixdrop-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
