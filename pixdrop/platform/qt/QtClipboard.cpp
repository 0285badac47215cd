#include "pixdrop/platform/qt/QtClipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <array>
#include <span>

#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/DibLayout.h"
#include "pixdrop/platform/posix/DesktopClipboard.h"

namespace px {

namespace {

constexpr const char* kBmpType = "image/bmp";

// Where the pixels of a packed DIB begin: after its header, masks and colour table.
std::uint64_t PixelOffset(const std::vector<std::uint8_t>& packed) {
    if (packed.size() < 4) return 0;
    const std::uint32_t headerSize = LoadLE32(packed.data());
    if (headerSize == kCoreHeaderBytes) {
        if (packed.size() < kCoreHeaderBytes) return 0;
        return CoreInfoBytes(DecodeCoreHeader(BytesAt<kCoreHeaderBytes>(packed.data())).bcBitCount);
    }
    if (packed.size() < kInfoHeaderBytes) return 0;
    return PackedInfoBytes(headerSize, DecodeInfoHeader(BytesAt<kInfoHeaderBytes>(packed.data())));
}

QByteArray BmpFile(const std::vector<std::uint8_t>& packed) {
    std::array<std::uint8_t, kFileHeaderBytes> header;
    // Sizes beyond 32 bits are cut as the fields are.
    EncodeFileHeader({kBmpSignature, static_cast<std::uint32_t>(kFileHeaderBytes + packed.size()),
                      static_cast<std::uint32_t>(kFileHeaderBytes + PixelOffset(packed))},
                     header);
    QByteArray file(reinterpret_cast<const char*>(header.data()), static_cast<qsizetype>(header.size()));
    file.append(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(packed.size()));
    return file;
}

std::optional<std::vector<std::uint8_t>> PackedDib(const QByteArray& file) {
    constexpr auto kHeader = static_cast<qsizetype>(kFileHeaderBytes);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.constData());
    if (file.size() <= kHeader || LoadLE16(bytes + offset_of::bfType) != kBmpSignature) return std::nullopt;
    return std::vector<std::uint8_t>(bytes + kHeader, bytes + file.size());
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
