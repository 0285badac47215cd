#include "platform/qt/QtClipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>

#include "platform/Clipboard.h"

namespace px {

namespace {

constexpr const char* kBmpType = "image/bmp";
constexpr int kFileHeaderBytes = 14;

constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;

std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint32_t DefaultColors(std::uint16_t bitCount) { return bitCount <= 8 ? 1u << bitCount : 0; }

// Where the pixels of a packed DIB begin: after its header, masks and colour table.
std::uint32_t PixelOffset(const std::vector<std::uint8_t>& packed) {
    if (packed.size() < 4) return 0;
    const std::uint32_t headerSize = Le32(packed, 0);
    // The core header's fields are 16 bits wide: its bit count sits at offset 10, not 14.
    if (headerSize == kCoreHeaderBytes)
        return packed.size() < kCoreHeaderBytes ? 0 : kCoreHeaderBytes + 3 * DefaultColors(Le16(packed, 10));
    if (packed.size() < kInfoHeaderBytes) return 0;
    const std::uint32_t defaultColors = DefaultColors(Le16(packed, 14));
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
    // Qt announces every change of the desktop's clipboard, ours among them.
    void Watch(QClipboard* clipboard) {
        QObject::disconnect(watching_);
        watching_ = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [this] {
            if (Ours()) return;
            published_ = false;
            DesktopClipboardChanged();
        });
    }

    void Publish(std::uint16_t format, const std::vector<std::uint8_t>& bytes) override {
        if (format != CF_DIB) return;
        auto* mime = new QMimeData;
        mime->setData(kBmpType, BmpFile(bytes));
        // Known as ours before Qt announces it.
        ours_ = mime;
        published_ = true;
        QGuiApplication::clipboard()->setMimeData(mime);
    }

    bool Replaced() override {
        if (!published_ || Ours()) return false;
        published_ = false;
        return true;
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

private:
    // Whether the desktop's clipboard holds what we published last. On X11 this asks the server who
    // owns the clipboard now, whether or not its news has been handled; Qt deletes our data when
    // another program's replaces it.
    bool Ours() const { return !ours_.isNull() && QGuiApplication::clipboard()->mimeData() == ours_.data(); }

    QPointer<QMimeData> ours_;
    bool published_ = false;
    QMetaObject::Connection watching_;
};

}  // namespace

void InstallQtClipboardBackend() {
    static QtClipboardBackend backend;
    backend.Watch(QGuiApplication::clipboard());
    SetClipboardBackend(&backend);
}

}  // namespace px
