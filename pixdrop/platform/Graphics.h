#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pixdrop/platform/WinTypes.h"

namespace px {

class TStream;
class TCanvas;

class TObject {
public:
    virtual ~TObject() = default;
    virtual std::string ClassName() const { return "TObject"; }
};

// An object that can be made a copy of another. Assign lets the source try AssignTo when it knows
// nothing of it; when neither knows the other, EConvertError "Cannot assign a SOURCE to a DEST"
// ("nil" for no source).
class TPersistent : public TObject {
public:
    std::string ClassName() const override { return "TPersistent"; }
    virtual void Assign(TPersistent* source);
    virtual void AssignTo(TPersistent* dest);

protected:
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

enum class TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };

using TNotifyEvent = std::function<void(TObject* sender)>;
using TProgressEvent = std::function<void(TObject* sender, TProgressStage stage, std::uint8_t percentDone,
                                          bool redrawNow, const TRect& rect, const std::string& msg)>;

// A picture of some kind that can be loaded, saved and measured, and tells its owner when it
// changes and how far a long operation has come.
class TGraphic : public TPersistent {
public:
    TGraphic() = default;
    std::string ClassName() const override { return "TGraphic"; }
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual bool GetEmpty() = 0;
    virtual std::int32_t GetWidth() = 0;
    virtual std::int32_t GetHeight() = 0;
    virtual void SetWidth(std::int32_t value) = 0;
    virtual void SetHeight(std::int32_t value) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Paints the graphic into rect of the canvas.
    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
    virtual HPALETTE GetPalette() { return 0; }
    virtual void SetPalette(HPALETTE /*value*/) {}
    // The graphic's clipboard form: a data handle (global memory) of a format, and a palette.
    virtual void LoadFromClipboardFormat(std::uint16_t format, std::uintptr_t data, HPALETTE palette);
    virtual void SaveToClipboardFormat(std::uint16_t& format, std::uintptr_t& data, HPALETTE& palette);

    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);

    bool Modified = false;
    bool Transparent = false;
    bool PaletteModified = false;
    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    // Marks the graphic modified and fires OnChange.
    virtual void Changed(TObject* sender);
    void Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& rect,
                  const std::string& msg);
};

// Plain RGB values pass unchanged; a system colour (top bit set) becomes its current RGB.
TColor ColorToRGB(TColor color);

}  // namespace px
