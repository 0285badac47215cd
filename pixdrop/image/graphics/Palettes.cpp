// Palettes of DIBs: the store's own, made from its colour table, and the two shared halftone ones.

#include <mutex>
#include <span>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/convert/HalftoneTables.h"

namespace px {

namespace {

LOGPALETTE LogicalPalette(std::span<const RGBQUAD> colors) {
    LOGPALETTE block;
    block.palPalEntry.reserve(colors.size());
    for (const RGBQUAD& c : colors) block.palPalEntry.push_back({c.rgbRed, c.rgbGreen, c.rgbBlue, 0});
    return block;
}

struct SharedPalettes {
    std::mutex lock;
    HPALETTE halftone = 0;
    HPALETTE halftoneBW = 0;
};

// Never destroyed, so that it is there for the library's last shut-down, whenever that runs. (Not
// constant-initialised: a mutex is not a constant everywhere.)
SharedPalettes& Shared() {
    static SharedPalettes* const shared = new SharedPalettes;
    return *shared;
}

// Made once; a failed attempt leaves 0 and is tried again next time.
HPALETTE SharedPalette(HPALETTE SharedPalettes::*slot, std::span<const RGBQUAD> colors) {
    SharedPalettes& shared = Shared();
    std::lock_guard guard(shared.lock);
    if (shared.*slot == 0) {
        shared.*slot = CreatePalette(LogicalPalette(colors));
        if (shared.*slot == 0) throw EOutOfResources("TPxDIB.GetPalette: Cannot Make Palette(1)");
    }
    return shared.*slot;
}

}  // namespace

HPALETTE GetPaletteFromDIBInfos(const TPxDIBInfos& infos) {
    const std::uint32_t count = infos.BitmapInfo.bmiHeader.biClrUsed;
    if (count == 0) return 0;
    const HPALETTE palette = CreatePalette(LogicalPalette(std::span(infos.BitmapInfo.bmiColors, count)));
    if (palette == 0) throw EOutOfResources("GetPaletteFromDIBInfos: Cannot Make Palette");
    return palette;
}

HPALETTE TPxInternalDIB::MakePalette() { return GetPaletteFromDIBInfos(DIBInfos); }

HPALETTE HalftonePalette() {
    static constexpr auto kColors = HalftoneColors();
    return SharedPalette(&SharedPalettes::halftone, kColors);
}

HPALETTE HalftoneBWPalette() { return SharedPalette(&SharedPalettes::halftoneBW, HalftoneBWColors); }

void ReleaseHalftonePalettes() {
    SharedPalettes& shared = Shared();
    std::lock_guard guard(shared.lock);
    for (HPALETTE* palette : {&shared.halftone, &shared.halftoneBW}) {
        if (*palette != 0) DeleteObject(*palette);
        *palette = 0;
    }
}

HPALETTE TPxDIB::GetPalette() {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.GetPalette: InternalDIB Should not be Nil");
    switch (HalftoneMode) {
        case pxHtHalftone:
            return HalftonePalette();
        case pxHtHalftoneBW:
            return HalftoneBWPalette();
        default: {
            TPxInternalDIB& store = *InternalDIB;
            if (store.Palette == 0 && store.DIBInfos.BitmapInfo.bmiHeader.biClrUsed != 0)
                store.Palette = store.MakePalette();
            return store.Palette;
        }
    }
}

void TPxDIB::SetPalette(HPALETTE value) {
    DIBAssert(InternalDIB != nullptr, "TPxDIB.SetPalette: InternalDIB Should not be Nil");
    // The shared store keeps its own handle, which its other owners still use and will delete.
    const bool sharedHandle = value != 0 && InternalDIB->RefCount > 1 && value == InternalDIB->Palette;
    UniqueDIB();
    TPxInternalDIB& store = *InternalDIB;
    TPxBitmapInfo& info = store.DIBInfos.BitmapInfo;
    if (value == 0) {
        info.bmiHeader.biClrUsed = 0;
    } else {
        PALETTEENTRY entries[kPxMaxColors];
        const std::uint32_t count = GetPaletteEntries(value, 0, kPxMaxColors, entries);
        if (count == 0) throw EPxDIBInvalidPalette("TPxDIB.SetPalette: Invalid Palette");
        info.bmiHeader.biClrUsed = count;
        for (std::uint32_t i = 0; i < count; ++i)
            info.bmiColors[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        // The store owns the new handle; the one it replaces would otherwise leak. A copy that
        // cannot be made is left to GetPalette, which makes the same colours from the table.
        if (sharedHandle) value = CopyPalette(value);
        if (store.Palette != 0 && store.Palette != value) DeleteObject(store.Palette);
        store.Palette = value;
    }
    UpdatePaletteModified();
    Changed(this);
}

}  // namespace px
