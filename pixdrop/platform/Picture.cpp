/*
 * Keeps one process-wide registry from file extensions and clipboard formats to graphic classes,
 * and loads pictures through it. A load looks up the class, creates a new graphic, lets it read
 * the data and only then stores it in the picture. Lookups return a copy of the class entry, so
 * the registry lock is already released when a graphic is created or reads. Both lists are
 * searched from the newest entry back, so a later registration hides an earlier one without
 * removing it.
 */
#include "pixdrop/platform/Picture.h"

#include <mutex>
#include <optional>
#include <utility>

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/FileNames.h"

namespace px {

namespace {

struct ClipboardFormat {
    std::uint16_t format;
    TGraphicClass graphicClass;
};

struct Registry {
    std::mutex lock;
    std::vector<TFileFormat> files;
    std::vector<ClipboardFormat> clipboard;
};

// Built on the first call, which C++ makes thread-safe, so a registration run during static
// initialisation already finds it ready.
Registry& Formats() {
    static Registry registry;
    return registry;
}

// Drops one leading dot at most: ".png" and "png" both give "png", and an empty string stays
// empty.
std::string WithoutDot(const std::string& extension) {
    return !extension.empty() && extension.front() == '.' ? extension.substr(1) : extension;
}

// The latest registration wins; the ones before it come back when its class is withdrawn.
std::optional<TGraphicClass> ClassForExtension(const std::string& extension) {
    Registry& registry = Formats();
    std::lock_guard guard(registry.lock);
    for (auto entry = registry.files.rbegin(); entry != registry.files.rend(); ++entry)
        if (AnsiCompareText(entry->extension, extension) == 0) return entry->graphicClass;
    return std::nullopt;
}

std::optional<TGraphicClass> ClassForClipboard(std::uint16_t format) {
    Registry& registry = Formats();
    std::lock_guard guard(registry.lock);
    for (auto entry = registry.clipboard.rbegin(); entry != registry.clipboard.rend(); ++entry)
        if (entry->format == format) return entry->graphicClass;
    return std::nullopt;
}

}  // namespace

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass) {
    TFileFormat entry{WithoutDot(extension), description, graphicClass};
    Registry& registry = Formats();
    std::lock_guard guard(registry.lock);
    registry.files.push_back(std::move(entry));
}

void TPicture::RegisterClipboardFormat(std::uint16_t format, const TGraphicClass& graphicClass) {
    Registry& registry = Formats();
    std::lock_guard guard(registry.lock);
    registry.clipboard.push_back({format, graphicClass});
}

void TPicture::UnregisterGraphicClass(std::type_index type) {
    Registry& registry = Formats();
    std::lock_guard guard(registry.lock);
    // Both lists are cleared under one lock, so no registration or lookup can come between the two
    // steps.
    std::erase_if(registry.files, [&](const TFileFormat& f) { return f.graphicClass.type == type; });
    std::erase_if(registry.clipboard, [&](const ClipboardFormat& f) { return f.graphicClass.type == type; });
}

std::vector<TFileFormat> TPicture::FileFormats() {
    Registry& registry = Formats();
    std::lock_guard guard(registry.lock);
    // The copy is made before the guard lets go, so the caller can walk it while other threads
    // register.
    return registry.files;
}

bool TPicture::SupportsClipboardFormat(std::uint16_t format) { return ClassForClipboard(format).has_value(); }

void TPicture::LoadFromFile(const std::string& fileName) {
    const std::string extension = WithoutDot(ExtractFileExt(fileName));
    const std::optional<TGraphicClass> graphicClass = ClassForExtension(extension);
    if (!graphicClass) throw EInvalidGraphic("Unknown picture file extension (." + extension + ")");
    // The graphic held so far stays when the new one cannot be loaded.
    std::unique_ptr<TGraphic> graphic = graphicClass->create();
    graphic->LoadFromFile(fileName);
    // The previous graphic is destroyed here, so a pointer taken earlier from Graphic() is no
    // longer valid.
    graphic_ = std::move(graphic);
}

void TPicture::LoadFromClipboardFormat(std::uint16_t format, HGLOBAL data, HPALETTE palette) {
    const std::optional<TGraphicClass> graphicClass = ClassForClipboard(format);
    if (!graphicClass) throw EInvalidGraphic("Unsupported clipboard format");
    std::unique_ptr<TGraphic> graphic = graphicClass->create();
    // A throw here, such as the base class's refusal of clipboard data, leaves the picture's
    // present graphic in place.
    graphic->LoadFromClipboardFormat(format, data, palette);
    graphic_ = std::move(graphic);
}

}  // namespace px
