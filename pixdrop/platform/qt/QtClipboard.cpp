#include "pixdrop/platform/qt/QtClipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "pixdrop/platform/BmpHeaders.h"
#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/DibLayout.h"
#include "pixdrop/platform/posix/DesktopClipboard.h"

namespace px {

namespace {

using Dib = std::vector<std::uint8_t>;

constexpr const char* kBmpType = "image/bmp";
constexpr const char* kPngType = "image/png";
// What programs call a BMP file on the desktop's clipboard, the standard name first.
constexpr std::array<const char*, 3> kBmpTypes = {kBmpType, "image/x-bmp", "image/x-MS-bmp"};

// Where the pixels of a packed DIB begin: after its header, masks and colour table.
std::uint64_t PixelOffset(std::span<const std::uint8_t> packed) {
    if (packed.size() < 4) return 0;
    const std::uint32_t headerSize = LoadLE32(packed.data());
    if (headerSize == kCoreHeaderBytes) {
        if (packed.size() < kCoreHeaderBytes) return 0;
        return CoreInfoBytes(DecodeCoreHeader(BytesAt<kCoreHeaderBytes>(packed.data())).bcBitCount);
    }
    if (packed.size() < kInfoHeaderBytes) return 0;
    return PackedInfoBytes(headerSize, DecodeInfoHeader(BytesAt<kInfoHeaderBytes>(packed.data())));
}

QByteArray BmpFile(const Dib& packed) {
    std::array<std::uint8_t, kFileHeaderBytes> header;
    // Sizes beyond 32 bits are cut as the fields are.
    EncodeFileHeader({kBmpSignature, static_cast<std::uint32_t>(kFileHeaderBytes + packed.size()),
                      static_cast<std::uint32_t>(kFileHeaderBytes + PixelOffset(packed))},
                     header);
    QByteArray file(reinterpret_cast<const char*>(header.data()), static_cast<qsizetype>(header.size()));
    file.append(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(packed.size()));
    return file;
}

// Whether Qt reads the picture, judged by its headers alone. It gives a top-down BMP a negative
// height, so only the width tells.
bool QtReads(const QByteArray& file, const char* format) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer, format).size().width() > 0;
}

QByteArray Png(const QByteArray& bmp) {
    const QImage image = QImage::fromData(bmp, "BMP");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) return {};
    return png;
}

// Our picture as a BMP file, and as a PNG made when a program first asks for one: encoding a large
// picture takes a while, and most programs take the BMP.
class TPictureData final : public QMimeData {
public:
    explicit TPictureData(const QByteArray& bmp) : offersPng_(QtReads(bmp, "BMP")) { setData(kBmpType, bmp); }

    QStringList formats() const override {
        QStringList types = QMimeData::formats();
        if (offersPng_) types.append(kPngType);
        return types;
    }

protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override {
        if (!offersPng_ || type != QLatin1String(kPngType)) return QMimeData::retrieveData(type, metaType);
        if (!png_) png_ = Png(QMimeData::data(kBmpType));
        return *png_;
    }

private:
    bool offersPng_;
    mutable std::optional<QByteArray> png_;
};

bool SameType(const QString& type, const char* name) {
    return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool IsBmpType(const QString& type) {
    return std::any_of(kBmpTypes.begin(), kBmpTypes.end(), [&](const char* name) { return SameType(type, name); });
}

// The picture types among those offered, in the order they are tried: BMP files first, which keep
// the exact pixels and palette, then PNG, then the other types Qt reads in the owner's order.
QStringList PictureTypes(const QStringList& offered) {
    QStringList ordered;
    for (const char* name : kBmpTypes)
        for (const QString& type : offered)
            if (SameType(type, name)) ordered.append(type);
    for (const QString& type : offered)
        if (SameType(type, kPngType)) ordered.append(type);
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString& type : offered)
        if (!ordered.contains(type) && readable.contains(type.toLower().toLatin1())) ordered.append(type);
    return ordered;
}

// A BMP file as the packed DIB the library reads: without the file header, a later info header
// said in the 40-byte form, and the pixels taken from where bfOffBits puts them past a gap, as the
// library's file reader does. Other headers go as they are, for the library to judge. None when it
// is no BMP file, or a later header with a compression the library does not know.
std::optional<Dib> PackedDib(const QByteArray& data) {
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                             static_cast<std::size_t>(data.size()));
    if (file.size() < kFileHeaderBytes + 4 || LoadLE16(file.data() + offset_of::bfType) != kBmpSignature)
        return std::nullopt;
    const std::span<const std::uint8_t> packed = file.subspan(kFileHeaderBytes);
    const std::uint32_t headerSize = LoadLE32(packed.data());
    const auto size = static_cast<std::int64_t>(file.size());
    if (IsLaterHeader(headerSize)) {
        const StoredLayout layout = ReadLayout(file.first(std::min(file.size(), kHeadBytes)), size);
        const std::optional<HeaderRewrite> rewrite = RewriteLaterHeader(layout);
        const std::int64_t tableEnd = rewrite ? rewrite->tableStart + 4 * std::int64_t{rewrite->entriesKept} : 0;
        if (!rewrite || tableEnd > size) return std::nullopt;
        Dib dib(rewrite->head.begin() + kFileHeaderBytes, rewrite->head.end());
        dib.insert(dib.end(), file.begin() + rewrite->tableStart, file.begin() + tableEnd);
        dib.insert(dib.end(), file.begin() + std::min(rewrite->pixelStart, size), file.end());
        return dib;
    }
    if (headerSize != kCoreHeaderBytes && headerSize != kInfoHeaderBytes) return std::nullopt;
    const std::uint64_t infoEnd = kFileHeaderBytes + PixelOffset(packed);
    // Cut short: the library names what is missing.
    if (infoEnd > file.size()) return Dib(packed.begin(), packed.end());
    Dib dib(file.begin() + kFileHeaderBytes, file.begin() + static_cast<std::ptrdiff_t>(infoEnd));
    const std::uint64_t offBits = LoadLE32(file.data() + offset_of::bfOffBits);
    const std::uint64_t pixels = offBits > infoEnd && offBits < file.size() ? offBits : infoEnd;
    dib.insert(dib.end(), file.begin() + static_cast<std::ptrdiff_t>(pixels), file.end());
    return dib;
}

// Any picture Qt reads as a packed DIB of 24 bits, bottom-up; transparency is dropped.
std::optional<Dib> DecodedDib(const QByteArray& data) {
    const QImage image = QImage::fromData(data).convertToFormat(QImage::Format_BGR888);
    if (image.isNull()) return std::nullopt;
    // Qt's limit on the memory of a picture keeps these sizes far within 32 bits.
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    const std::int64_t stride = RowBytes(width, 24);
    Dib dib(static_cast<std::size_t>(kInfoHeaderBytes + stride * height), 0);
    const BITMAPINFOHEADER h{.biSize = kInfoHeaderBytes,
                             .biWidth = static_cast<std::int32_t>(width),
                             .biHeight = static_cast<std::int32_t>(height),
                             .biPlanes = 1,
                             .biBitCount = 24,
                             .biCompression = BI_RGB,
                             .biSizeImage = static_cast<std::uint32_t>(stride * height),
                             .biXPelsPerMeter = 0,
                             .biYPelsPerMeter = 0,
                             .biClrUsed = 0,
                             .biClrImportant = 0};
    EncodeInfoHeader(h, std::span<std::uint8_t, kInfoHeaderBytes>(dib.data(), kInfoHeaderBytes));
    std::uint8_t* rows = dib.data() + kInfoHeaderBytes;
    for (std::int64_t y = 0; y < height; ++y)
        std::memcpy(rows + (height - 1 - y) * stride, image.constScanLine(static_cast<int>(y)),
                    static_cast<std::size_t>(width * 3));
    return dib;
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
        auto* mime = new TPictureData(BmpFile(bytes));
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
        // hasImage asks once per image type Qt reads: so ask once, and choose among the answer.
        for (const QString& type : PictureTypes(mime->formats())) {
            const QByteArray data = mime->data(type);
            if (IsBmpType(type))
                if (auto dib = PackedDib(data)) return dib;
            if (auto dib = DecodedDib(data)) return dib;
        }
        return std::nullopt;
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
