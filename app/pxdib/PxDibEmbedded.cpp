// Embedded JPEG and PNG pictures through Qt's image readers.

#include "app/pxdib/PxDibEmbedded.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/SizeMath.h"

namespace pixdrop {

namespace {

// The readers' own complaints (a JPEG's corrupt data, say) are not pxdib's words: a file that
// cannot be read is said once, in pxdib's message.
class ReaderQuiet {
public:
    ReaderQuiet() : previous_(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
    ReaderQuiet(const ReaderQuiet&) = delete;
    ReaderQuiet& operator=(const ReaderQuiet&) = delete;
    ~ReaderQuiet() { qInstallMessageHandler(previous_); }

private:
    QtMessageHandler previous_;
};

}  // namespace

void DecodeEmbedded(std::span<const std::uint8_t> data, EmbeddedKind kind, std::int64_t width, std::int64_t height,
                    const std::function<std::span<std::uint8_t>()>& makeRows, std::int64_t rowBytes) {
    const std::string name = EmbeddedName(kind);
    // Qt reads from the bytes where they lie.
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    const ReaderQuiet quiet;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, kind == EmbeddedKind::Jpeg ? "jpeg" : "png");
    // Only the reader the header names, and the picture as stored, not turned by its metadata.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(static_cast<int>(px::kPxLargestBuffer >> 20));
    if (!reader.canRead()) throw px::EPxDIBInvalidDIB("the embedded " + name + " cannot be read");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() != width || size.height() != height)
        RefuseEmbeddedSize(kind, size.width(), size.height(), width, height);
    QImage image = reader.read();
    if (image.isNull())
        throw px::EPxDIBInvalidDIB("the embedded " + name + " cannot be read: " + reader.errorString().toStdString());
    if (image.width() != width || image.height() != height)
        throw px::EPxDIBInvalidDIB("the embedded " + name + " is not the size it said");
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image.convertTo(QImage::Format_RGB32);
    const std::span<std::uint8_t> out = makeRows();
    // Alpha, where there is any, is dropped: the 24-bit rows have no room for it.
    for (std::int64_t y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
        std::uint8_t* row = out.data() + (height - 1 - y) * rowBytes;
        for (std::int64_t x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(qBlue(line[x]));
            row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(line[x]));
            row[3 * x + 2] = static_cast<std::uint8_t>(qRed(line[x]));
        }
    }
}

}  // namespace pixdrop
