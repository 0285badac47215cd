#pragma once

// The picture registry: which graphic class reads which file extension and which clipboard
// format, and a picture that holds a graphic of whatever class it found.

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/Graphics.h"

namespace px {

struct TGraphicClass {
    std::type_index type;
    std::string name;
    std::unique_ptr<TGraphic> (*create)();
};

template <class TGraphicType>
TGraphicClass GraphicClassOf(std::string name) {
    return {typeid(TGraphicType), std::move(name), [] { return std::unique_ptr<TGraphic>(new TGraphicType()); }};
}

struct TFileFormat {
    std::string extension;  // without the dot, compared ignoring case
    std::string description;
    TGraphicClass graphicClass;
};

class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;

    std::string ClassName() const override { return "TPicture"; }

    // A format registered again is served by the latest class that registered it; the earlier
    // registrations stay behind it.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const TGraphicClass& graphicClass);
    static void RegisterClipboardFormat(std::uint16_t format, const TGraphicClass& graphicClass);
    // Withdraws every file and clipboard format of the class, which uncovers the registrations
    // made before it by other classes.
    static void UnregisterGraphicClass(std::type_index type);
    // Every registration in force, in the order made.
    static std::vector<TFileFormat> FileFormats();
    static bool SupportsClipboardFormat(std::uint16_t format);

    // Loads a file through the class registered for its extension; EInvalidGraphic when none is.
    void LoadFromFile(const std::string& fileName);
    // Takes clipboard data through the class registered for its format; EInvalidGraphic when none is.
    void LoadFromClipboardFormat(std::uint16_t format, HGLOBAL data, HPALETTE palette);

    TGraphic* Graphic() const { return graphic_.get(); }

private:
    std::unique_ptr<TGraphic> graphic_;
};

}  // namespace px
