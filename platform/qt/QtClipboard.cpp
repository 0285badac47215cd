#include "platform/qt/QtClipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "platform/Clipboard.h"

namespace px {

namespace {

constexpr const char* kBmpType = "image/bmp";
constexpr int kFileHeaderBytes = 14;

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Where the pixels of a packed DIB begin: after its header, masks and colour table.
std::uint32_t PixelOffset(const std::vector<std::uint8_t>& packed) {
    if (packed.size() < 16) return 0;
    const std::uint32_t headerSize = Le32(packed, 0);
    const std::uint16_t bitCount = static_cast<std::uint16_t>(packed[14] | (packed[15] << 8));
    const std::uint32_t defaultColors = bitCount <= 8 ? 1u << bitCount : 0;
    if (headerSize == 12) return 12 + 3 * defaultColors;
    if (packed.size() < 40) return 0;
    const std::uint32_t used = Le32(packed, 32);
    const std::uint32_t masks = Le32(packed, 16) == 3 ? 12 : 0;
    return headerSize + masks + 4 * (used != 0 ? used : defaultColors);
}

QByteArray BmpFile(const std::vector<std::uint8_t>& packed) {
    QByteArray file(kFileHeaderBytes, '\0');
    const auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(kFileHeaderBytes + packed.size()));
    put32(10, kFileHeaderBytes + PixelOffset(packed));
    file.append(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(packed.size()));
    return file;
}

std::optional<std::vector<std::uint8_t>> PackedDib(const QByteArray& file) {
    if (file.size() <= kFileHeaderBytes || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    return std::vector<std::uint8_t>(file.begin() + kFileHeaderBytes, file.end());
}

class QtClipboardBackend final : public TClipboardBackend {
public:
    void Publish(std::uint16_t format, const std::vector<std::uint8_t>& bytes) override {
        if (format != CF_DIB) return;
        auto* mime = new QMimeData;
        mime->setData(kBmpType, BmpFile(bytes));
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    std::optional<std::vector<std::uint8_t>> Fetch(std::uint16_t format) override {
        if (format != CF_DIB) return std::nullopt;
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        if (mime == nullptr) return std::nullopt;
        // On X11 each question about the types of a clipboard whose owner named none (an empty
        // clipboard, or an owner that did not answer within 5 s) asks the owner again, and
        // hasImage asks once per image type Qt reads: so ask once.
        const QStringList types = mime->formats();
        if (types.isEmpty()) return std::nullopt;
        if (types.contains(kBmpType)) return PackedDib(mime->data(kBmpType));
        if (!mime->hasImage()) return std::nullopt;
        // Another image type: written out as a BMP file by Qt, then taken like one.
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QByteArray file;
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "BMP")) return std::nullopt;
        return PackedDib(file);
    }
};

}  // namespace

void InstallQtClipboardBackend() {
    static QtClipboardBackend backend;
    SetClipboardBackend(&backend);
}

}  // namespace px
