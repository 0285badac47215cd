#include "pixdrop/desktop/qt/QtClipboard.h"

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
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "pixdrop/format/BmpHeaders.h"
#include "pixdrop/format/DibLayout.h"
#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Exceptions.h"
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

std::span<const std::uint8_t> Bytes(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

bool IsBmpFile(std::span<const std::uint8_t> data) {
    return data.size() >= 2 && LoadLE16(data.data() + offset_of::bfType) == kBmpSignature;
}

// A BMP file as the packed DIB the library reads: without the file header, a later info header
// said in the 40-byte form, and the pixels taken from where bfOffBits puts them past a gap (for a
// later header by the file reader's rule, before bfSize; for the others anywhere before the end of
// the data). What the library cannot read goes on as it is, or as far as it goes, for the library
// to refuse with its own message: Qt's reader would fill in what is missing. None when it is no BMP
// file.
std::optional<Dib> PackedDib(const QByteArray& data) {
    const std::span<const std::uint8_t> file = Bytes(data);
    if (!IsBmpFile(file)) return std::nullopt;
    const std::span<const std::uint8_t> packed = file.subspan(std::min(file.size(), kFileHeaderBytes));
    const Dib asStored(packed.begin(), packed.end());
    if (packed.size() < 4) return asStored;
    const std::uint32_t headerSize = LoadLE32(packed.data());
    const auto size = static_cast<std::int64_t>(file.size());
    if (IsLaterHeader(headerSize)) {
        const StoredLayout layout = ReadLayout(file.first(std::min(file.size(), kHeadBytes)), size);
        const std::optional<HeaderRewrite> rewrite = RewriteLaterHeader(layout);
        if (!rewrite) return asStored;
        const std::int64_t tableEnd = rewrite->tableStart + 4 * std::int64_t{rewrite->entriesKept};
        Dib dib(rewrite->head.begin() + kFileHeaderBytes, rewrite->head.end());
        dib.insert(dib.end(), file.begin() + std::min(rewrite->tableStart, size),
                   file.begin() + std::min(tableEnd, size));
        // A colour table cut short goes without pixels, short of what its header says.
        if (tableEnd > size) return dib;
        dib.insert(dib.end(), file.begin() + std::min(rewrite->pixelStart, size), file.end());
        return dib;
    }
    if (headerSize != kCoreHeaderBytes && headerSize != kInfoHeaderBytes) return asStored;
    const std::uint64_t infoEnd = kFileHeaderBytes + PixelOffset(packed);
    if (infoEnd > file.size()) return asStored;
    Dib dib(file.begin() + kFileHeaderBytes, file.begin() + static_cast<std::ptrdiff_t>(infoEnd));
    const std::uint64_t offBits = LoadLE32(file.data() + offset_of::bfOffBits);
    const std::uint64_t pixels = offBits > infoEnd && offBits < file.size() ? offBits : infoEnd;
    dib.insert(dib.end(), file.begin() + static_cast<std::ptrdiff_t>(pixels), file.end());
    return dib;
}

// Counts the warnings Qt's image decoders give on this thread while one lives, and holds them back:
// a decoder that meets the end of its data early warns, fills in the rest and calls it read.
class TDecoderWarnings {
public:
    TDecoderWarnings() {
        count_ = 0;
        thread_ = std::this_thread::get_id();
        previous_ = qInstallMessageHandler(Note);
    }
    ~TDecoderWarnings() { qInstallMessageHandler(previous_); }
    TDecoderWarnings(const TDecoderWarnings&) = delete;
    TDecoderWarnings& operator=(const TDecoderWarnings&) = delete;

    bool Any() const { return count_ != 0; }

private:
    static void Note(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const bool warning = type == QtWarningMsg || type == QtCriticalMsg;
        if (warning && std::this_thread::get_id() == thread_)
            ++count_;
        else if (previous_ != nullptr)
            previous_(type, context, message);
    }

    static inline std::atomic<int> count_ = 0;
    static inline std::thread::id thread_;
    static inline QtMessageHandler previous_ = nullptr;
};

// Whether a GIF's first image ends as the format ends it: Qt's reader takes a frame whose data
// stop short, and says nothing.
bool GifImageWhole(std::span<const std::uint8_t> gif) {
    // Signature and screen descriptor; a colour table follows a descriptor whose flags say so.
    constexpr std::size_t kScreenBytes = 13, kImageBytes = 9;
    const auto tableBytes = [](std::uint8_t flags) { return flags & 0x80 ? std::size_t{3} << ((flags & 7) + 1) : 0; };
    if (gif.size() < kScreenBytes) return false;
    std::size_t at = kScreenBytes + tableBytes(gif[10]);
    // Sub-blocks, each after its length, up to the empty one.
    const auto blocksEnd = [&] {
        while (at < gif.size()) {
            const std::uint8_t length = gif[at++];
            if (length == 0) return true;
            at += length;
        }
        return false;
    };
    while (at < gif.size()) {
        const std::uint8_t introducer = gif[at++];
        if (introducer == 0x21) {
            ++at;  // the extension's label
            if (!blocksEnd()) return false;
        } else if (introducer == 0x2C) {
            if (at + kImageBytes > gif.size()) return false;
            at += kImageBytes + tableBytes(gif[at + kImageBytes - 1]) + 1;  // and the LZW code size
            return blocksEnd();
        } else {
            return false;
        }
    }
    return false;
}

// Qt holds no picture over its limit on memory: one that would pass it is not taken for damaged.
bool OverQtLimit(const QSize& size) {
    const std::int64_t megabytes = QImageReader::allocationLimit();
    return megabytes > 0 && size.isValid() && 4 * std::int64_t{size.width()} * size.height() > (megabytes << 20);
}

// Any picture Qt reads as a packed DIB of 24 bits, bottom-up; transparency is dropped. None when Qt
// does not read the type, or not within its limit; raises when the decoder found the picture
// damaged or cut short, rather than take what it filled in.
std::optional<Dib> DecodedDib(const QString& type, const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image;
    QSize declared;
    bool warned = false;
    {
        const TDecoderWarnings warnings;
        declared = reader.size();
        image = reader.read();
        warned = warnings.Any();
    }
    // A reader without errors says UnknownError.
    const bool failed = reader.error() != QImageReader::UnknownError;
    const bool damaged = image.isNull() ? reader.error() == QImageReader::InvalidDataError && !OverQtLimit(declared)
                                        : failed || warned || (data.startsWith("GIF8") && !GifImageWhole(Bytes(data)));
    if (damaged) throw EInvalidGraphic("the " + type.toStdString() + " on the clipboard is damaged or cut short");
    image = image.convertToFormat(QImage::Format_BGR888);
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
        // The desktop may refuse it (on X11, another program's later claim), and Qt only warns.
        if (!Ours()) {
            published_ = false;
            throw EClipboardException(kClipboardRefused);
        }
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
        // The first picture decides: one damaged or cut short is refused, not passed over for another.
        // A BMP file, under whatever name, is the library's to judge.
        for (const QString& type : PictureTypes(mime->formats())) {
            const QByteArray data = mime->data(type);
            if (IsBmpType(type) || IsBmpFile(Bytes(data))) {
                if (auto dib = PackedDib(data)) return dib;
            } else if (auto dib = DecodedDib(type, data)) {
                return dib;
            }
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
