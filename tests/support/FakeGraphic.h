/*
 * Stands in for a real picture wherever a px::TGraphic is wanted. A load leaves its arguments in
 * loaded or received for the test to compare, while the size, stream and drawing calls do nothing.
 */
#pragma once

// A graphic that only records what it is given and hands out a fixed clipboard form: a two-byte
// block {5, 6} with a one-colour red palette.

#include <cstdint>
#include <string>

#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/GlobalMemory.h"
#include "pixdrop/platform/Graphics.h"
#include "support/DibInfo.h"

namespace pxtest {

class FakeGraphic : public px::TGraphic {
public:
    std::string ClassName() const override { return "FakeGraphic"; }
    // Stays true after a load as well, since no picture is ever held.
    bool GetEmpty() override { return true; }
    std::int32_t GetWidth() override { return 0; }
    std::int32_t GetHeight() override { return 0; }
    void SetWidth(std::int32_t) override {}
    void SetHeight(std::int32_t) override {}
    void LoadFromStream(px::TStream&) override {}
    void SaveToStream(px::TStream&) override {}
    void Draw(px::TCanvas&, const px::TRect&) override {}

    // A name with "broken" in it fails.
    void LoadFromFile(const std::string& fileName) override {
        // Throws before the assignment, so loaded keeps the name of the last load that succeeded.
        if (fileName.find("broken") != std::string::npos) throw px::EInvalidGraphic("broken");
        loaded = fileName;
    }
    void LoadFromClipboardFormat(std::uint16_t format, std::uintptr_t data, px::HPALETTE palette) override {
        // Only the handle values are kept; the block is neither locked nor freed here.
        received = {format, data, palette};
    }
    void SaveToClipboardFormat(std::uint16_t& format, std::uintptr_t& data, px::HPALETTE& palette) override {
        format = px::CF_DIB;
        // Each call makes a new block and a new palette and keeps no handle to either.
        data = px::GlobalAlloc(px::GMEM_MOVEABLE, 2);
        static_cast<std::uint8_t*>(px::GlobalLock(data))[0] = 5;
        static_cast<std::uint8_t*>(px::GlobalLock(data))[1] = 6;
        // Two locks above, so two unlocks to bring the lock count back to zero.
        px::GlobalUnlock(data);
        px::GlobalUnlock(data);
        palette = px::CreatePalette(Logical({colors::R}));
    }

    std::string loaded;
    struct Received {
        std::uint16_t format;
        std::uintptr_t data;
        px::HPALETTE palette;
        // Compares handle values, not what the handles refer to.
        friend bool operator==(const Received&, const Received&) = default;
    } received{};
};

}  // namespace pxtest
