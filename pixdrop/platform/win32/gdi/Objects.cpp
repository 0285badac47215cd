// The device layer's objects over the system's: palettes, device contexts and what is selected
// into them, bitmaps and DIB sections.

#include <algorithm>
#include <cstring>
#include <utility>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/win32/gdi/GdiState.h"
// Last: the system header's macros would rename the declarations above.
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace gdi {

// Made at the first call and shared by the whole device layer. Code that looks up an entry holds
// the table's lock for as long as it uses the pointer it found.
GdiTable& Table() {
    static GdiTable table;
    return table;
}

// Goes from the DC to the bitmap selected into it. A DC from GetDC has no bitmap recorded, so it
// has no surface.
const TSurface* SurfaceOf(GdiTable& table, HDC dc) {
    const Dc* found = Find<Dc>(table, dc);
    if (found == nullptr) return nullptr;
    const Bitmap* bitmap = Find<Bitmap>(table, found->bitmap);
    if (bitmap == nullptr) return nullptr;
    // What the system draws may still be queued; whoever reads the pixels must see it.
    ::GdiFlush();
    return &bitmap->surface;
}

}  // namespace gdi

using namespace gdi;

namespace {

::HDC SysDc(HDC dc) { return reinterpret_cast<::HDC>(dc); }
::HGDIOBJ SysObject(HGDIOBJ object) { return reinterpret_cast<::HGDIOBJ>(object); }
::HPALETTE SysPal(HPALETTE palette) { return reinterpret_cast<::HPALETTE>(palette); }
// A null handle becomes 0, which the creating functions below test for as failure.
std::uintptr_t Handle(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// A DIB section the system allocates: a DC's default bitmap, or a compatible bitmap.
::HBITMAP OwnDibSection(const BITMAPINFO& info, void** bits) {
    // Without a section the system allocates the pixels and frees them with the bitmap, so such a
    // bitmap has no view to unmap. The cast needs the project's BITMAPINFO to be laid out as the
    // system's.
    return ::CreateDIBSection(nullptr, reinterpret_cast<const ::BITMAPINFO*>(&info), DIB_RGB_COLORS, bits, nullptr, 0);
}

// The colours start out zero, that is black. A negative height asks for rows stored from the top
// down.
BITMAPINFO HeaderOnly(std::int32_t width, std::int32_t height, int bitCount) {
    BITMAPINFO info{};
    info.bmiHeader = PlainInfoHeader(width, height, bitCount);
    return info;
}

// Records a bitmap; the caller holds the lock. The surface's colours are set from the entry kept
// in the table, since the argument has been moved from by then.
void AddBitmap(GdiTable& table, HBITMAP handle, Bitmap bitmap) {
    table.Keep(handle, std::move(bitmap));
    Bitmap& added = *Find<Bitmap>(table, handle);
    added.surface.colors = added.colors;
}

}  // namespace

// Takes 1 to 256 entries and records the new palette as selected nowhere.
HPALETTE CreatePalette(const LOGPALETTE& palette) {
    const std::size_t count = palette.palPalEntry.size();
    if (count == 0 || count > 256) return 0;
    // The system's palette is a header followed by its entries in one block.
    std::vector<std::uint8_t> block(sizeof(::LOGPALETTE) + count * sizeof(::PALETTEENTRY));
    // LOGPALETTE already has room for one entry, so the block is one entry larger than needed: 256
    // entries use 4 + 1024 bytes of 8 + 1024.
    auto* logical = reinterpret_cast<::LOGPALETTE*>(block.data());
    logical->palVersion = palette.palVersion;
    logical->palNumEntries = static_cast<WORD>(count);
    std::memcpy(logical->palPalEntry, palette.palPalEntry.data(), count * sizeof(::PALETTEENTRY));
    const HPALETTE handle = Handle(::CreatePalette(logical));
    if (handle == 0) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    table.Keep(handle, Palette{});
    return handle;
}

// Answers only for palettes made here. A null buffer gives 0 and not the palette's size, so code
// here that wants the size asks the system directly.
std::uint32_t GetPaletteEntries(HPALETTE palette, std::uint32_t start, std::uint32_t count, PALETTEENTRY* entries) {
    if (entries == nullptr || count == 0) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    if (Find<Palette>(table, palette) == nullptr) return 0;
    return ::GetPaletteEntries(SysPal(palette), start, count, reinterpret_cast<::PALETTEENTRY*>(entries));
}

// The entries are read under the lock, but the block ends before CreatePalette, which takes the
// lock itself.
HPALETTE CopyPalette(HPALETTE palette) {
    LOGPALETTE copy;
    {
        GdiTable& table = Table();
        const auto lock = table.Lock();
        if (Find<Palette>(table, palette) == nullptr) return 0;
        const UINT count = ::GetPaletteEntries(SysPal(palette), 0, 0, nullptr);
        copy.palPalEntry.resize(count);
        if (count == 0 || ::GetPaletteEntries(SysPal(palette), 0, count,
                                              reinterpret_cast<::PALETTEENTRY*>(copy.palPalEntry.data())) != count)
            return 0;
    }
    return CreatePalette(copy);
}

// Refuses what is still in use: a palette held by a DC, a bitmap selected into one, or a DC's
// default bitmap.
bool DeleteObject(HGDIOBJ object) {
    GdiTable& table = Table();
    void* view = nullptr;
    {
        const auto lock = table.Lock();
        if (const Palette* palette = Find<Palette>(table, object)) {
            if (palette->selections > 0) return false;
        } else if (const Bitmap* bitmap = Find<Bitmap>(table, object)) {
            if (bitmap->selectedInto != 0 || bitmap->owner != 0) return false;
            // Copied out now, because the entry is gone after Erase.
            view = bitmap->view;
        } else {
            return false;  // unknown, or a DC, which only DeleteDC frees
        }
        // The system's delete and the Erase share one lock. Otherwise another thread could be
        // given the same handle value in between, and its new entry would be the one erased.
        if (!::DeleteObject(SysObject(object))) return false;
        table.Erase(object);
    }
    // The memory is let go last, once the system's bitmap no longer draws into it. Bitmaps whose
    // pixels the system allocated have no view.
    if (view != nullptr) UnmapSectionView(view);
    return true;
}

// A reference of 0 means the screen, as with the system's own call; any other must be a DC
// recorded here.
HDC CreateCompatibleDC(HDC reference) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    if (reference != 0 && Find<gdi::Dc>(table, reference) == nullptr) return 0;
    const HDC dc = Handle(::CreateCompatibleDC(SysDc(reference)));
    if (dc == 0) return 0;
    // A default bitmap of its own rather than the shared stock one, so that it belongs to this DC
    // alone and has a surface like every other bitmap here.
    BITMAPINFO info = HeaderOnly(1, 1, 1);
    // The bitmap has one bit a pixel: colour 0 stays black from HeaderOnly, colour 1 becomes
    // white.
    info.bmiColors[1] = {255, 255, 255, 0};
    void* bits = nullptr;
    const HBITMAP mono = Handle(OwnDibSection(info, &bits));
    if (mono == 0 || ::SelectObject(SysDc(dc), SysObject(mono)) == nullptr) {
        if (mono != 0) ::DeleteObject(SysObject(mono));
        ::DeleteDC(SysDc(dc));
        return 0;
    }
    Bitmap bitmap{.surface = SurfaceFor(info.bmiHeader, bits),
                  .colors = {info.bmiColors[0], info.bmiColors[1]},
                  .selectedInto = dc,
                  .owner = dc};
    // The two entries name each other: the bitmap its DC as owner and holder, the DC its bitmap as
    // current and default. DeleteDC relies on both.
    AddBitmap(table, mono, std::move(bitmap));
    table.Keep(dc, gdi::Dc{.memory = true, .bitmap = mono, .defaultBitmap = mono});
    return dc;
}

// A window of 0 asks for the whole screen. The DC is recorded without memory, so SelectObject
// refuses it and ReleaseDC accepts it.
HDC GetDC(std::uintptr_t window) {
    const HDC dc = Handle(::GetDC(reinterpret_cast<HWND>(window)));
    if (dc == 0) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    table.Keep(dc, gdi::Dc{.screen = window == 0});
    return dc;
}

namespace {

// Gives the system back the palette it had before; asks for the lock held.
void DropPalette(GdiTable& table, gdi::Dc& dc, HDC handle) {
    // The count must fall whenever a DC lets a palette go, or DeleteObject would refuse that
    // palette for good.
    if (Palette* palette = Find<Palette>(table, dc.palette)) --palette->selections;
    if (dc.systemPalette != 0) ::SelectPalette(SysDc(handle), SysPal(dc.systemPalette), FALSE);
    dc.palette = 0;
    dc.systemPalette = 0;
}

}  // namespace

// Refuses memory DCs, which DeleteDC frees. The entry is erased even when the system reports that
// it released nothing.
int ReleaseDC(std::uintptr_t window, HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    gdi::Dc* found = Find<gdi::Dc>(table, dc);
    if (found == nullptr || found->memory) return 0;
    // Before the release, while the DC can still take its old palette back.
    DropPalette(table, *found, dc);
    const int released = ::ReleaseDC(reinterpret_cast<HWND>(window), SysDc(dc));
    table.Erase(dc);
    return released != 0 ? 1 : 0;
}

bool DeleteDC(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    gdi::Dc* found = Find<gdi::Dc>(table, dc);
    if (found == nullptr) return false;
    DropPalette(table, *found, dc);
    if (!found->memory) {
        ::ReleaseDC(nullptr, SysDc(dc));
        table.Erase(dc);
        return true;
    }
    // The bitmap in the DC outlives it unless it is the default one, and is now free to be deleted
    // or selected elsewhere.
    if (Bitmap* bitmap = Find<Bitmap>(table, found->bitmap)) bitmap->selectedInto = 0;
    // Read before Erase ends the DC's entry. The default bitmap is deleted after its DC, as it may
    // still be selected there, and through the system's call, since DeleteObject here refuses a
    // bitmap with an owner.
    const HBITMAP defaultBitmap = found->defaultBitmap;
    ::DeleteDC(SysDc(dc));
    table.Erase(dc);
    if (defaultBitmap != 0) {
        ::DeleteObject(SysObject(defaultBitmap));
        table.Erase(defaultBitmap);
    }
    return true;
}

// Selects bitmaps into memory DCs only and returns the bitmap that was there, for the caller to
// select back. A refusal returns 0 and changes nothing.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    gdi::Dc* found = Find<gdi::Dc>(table, dc);
    Bitmap* bitmap = Find<Bitmap>(table, object);
    if (found == nullptr || !found->memory || bitmap == nullptr) return 0;
    // A default bitmap goes back into its own DC alone, and another bitmap can be in one DC at a
    // time.
    if (bitmap->owner != 0 && bitmap->owner != dc) return 0;
    if (bitmap->selectedInto != 0 && bitmap->selectedInto != dc) return 0;
    if (::SelectObject(SysDc(dc), SysObject(object)) == nullptr) return 0;
    const HBITMAP previous = found->bitmap;
    // Clearing comes before setting: when the bitmap is already the selected one, old and bitmap
    // are the same entry, and the other order would leave it marked as free.
    if (Bitmap* old = Find<Bitmap>(table, previous)) old->selectedInto = 0;
    bitmap->selectedInto = dc;
    found->bitmap = object;
    return previous;
}

// Returns the palette selected before. 0 is the answer both on failure and when no palette of this
// program was selected.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool forceBackground) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    gdi::Dc* found = Find<gdi::Dc>(table, dc);
    Palette* selected = Find<Palette>(table, palette);
    if (found == nullptr || (palette != 0 && selected == nullptr)) return 0;
    const HPALETTE previous = found->palette;
    if (palette == 0) {
        DropPalette(table, *found, dc);
        return previous;
    }
    const HPALETTE replaced = Handle(::SelectPalette(SysDc(dc), SysPal(palette), forceBackground ? TRUE : FALSE));
    if (replaced == 0) return 0;
    // Only the first selection replaces the system's own palette. Selecting A and then B keeps the
    // system's here, brings A's count back to 0 and B's to 1; selecting 0 then restores the
    // system's palette.
    if (found->systemPalette == 0) found->systemPalette = replaced;
    // Selecting the same palette again lowers its count and raises it, so it stays at one for this
    // DC.
    if (Palette* old = Find<Palette>(table, previous)) --old->selections;
    ++selected->selections;
    found->palette = palette;
    return previous;
}

std::uint32_t RealizePalette(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const gdi::Dc* found = Find<gdi::Dc>(table, dc);
    if (found == nullptr || found->palette == 0) return 0;
    ::RealizePalette(SysDc(dc));
    // What the system maps depends on the device; the answer here is the palette's size.
    return ::GetPaletteEntries(SysPal(found->palette), 0, 0, nullptr);
}

int SetStretchBltMode(HDC dc, int mode) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    // 0 means failure, which no earlier mode can be mistaken for, as the modes start at 1.
    if (Find<gdi::Dc>(table, dc) == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    const int previous = ::SetStretchBltMode(SysDc(dc), mode);
    // Halftoning lays its pattern from the brush origin, which the system asks to be set anew.
    if (previous != 0 && mode == HALFTONE) ::SetBrushOrgEx(SysDc(dc), 0, 0, nullptr);
    return previous;
}

int GetStretchBltMode(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    return Find<gdi::Dc>(table, dc) == nullptr ? 0 : ::GetStretchBltMode(SysDc(dc));
}

HBITMAP CreateCompatibleBitmap(HDC dc, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    // Keeps the pixels within a signed 32-bit size. At 4 bytes a pixel, 23170 by 23170 takes
    // 2,147,395,600 bytes and passes; one more each way would take 2,147,580,964.
    if (RowBytes(width, 32) * height > INT32_MAX) return 0;
    {
        // The DC is only checked, not used for the format, so the lock need not be held while the
        // bitmap is made.
        GdiTable& table = Table();
        const auto lock = table.Lock();
        if (dc != 0 && Find<gdi::Dc>(table, dc) == nullptr) return 0;
    }
    // The device's format on every display of today, as a DIB section so that its pixels can be
    // reached; the system zeroes them.
    const BITMAPINFO info = HeaderOnly(width, -height, 32);
    void* bits = nullptr;
    const HBITMAP handle = Handle(OwnDibSection(info, &bits));
    if (handle == 0) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    AddBitmap(table, handle, Bitmap{.surface = SurfaceFor(info.bmiHeader, bits), .colors = {}});
    return handle;
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, std::uint32_t usage, void** bits, HANDLE section,
                         std::uint32_t offset) {
    // Set first, so that every refusal below leaves the caller with null.
    if (bits != nullptr) *bits = nullptr;
    // Stricter than the system's call: a section is required, and the pixels must start at its
    // beginning.
    if (info == nullptr || usage != DIB_RGB_COLORS || section == 0 || offset != 0) return 0;
    if (!SectionFormat(info->bmiHeader)) return 0;
    // The pixels are read and written through a view of the section's own, the one every other
    // user of the section sees; the system's view of the same memory serves its drawing.
    void* view = MapSection(section);
    if (view == nullptr) return 0;
    void* systemView = nullptr;
    const HBITMAP handle =
        Handle(::CreateDIBSection(nullptr, reinterpret_cast<const ::BITMAPINFO*>(info), DIB_RGB_COLORS, &systemView,
                                  reinterpret_cast<::HANDLE>(section), 0));
    if (handle == 0) {
        // The view taken above is given back, as no bitmap will exist whose deletion would do it.
        UnmapSectionView(view);
        return 0;
    }
    Bitmap bitmap{.surface = SurfaceFor(info->bmiHeader, view), .colors = SectionColors(*info), .view = view};
    GdiTable& table = Table();
    const auto lock = table.Lock();
    AddBitmap(table, handle, std::move(bitmap));
    // The caller gets the section's view and not systemView, which shows the same memory at
    // another address.
    if (bits != nullptr) *bits = view;
    return handle;
}

int GetObject(HGDIOBJ object, int size, void* out) {
    // A larger buffer is accepted, but only the size of a BITMAP is written and returned.
    if (out == nullptr || size < static_cast<int>(sizeof(BITMAP))) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Bitmap* found = Find<Bitmap>(table, object);
    if (found == nullptr) return 0;
    ::DIBSECTION section{};
    if (::GetObjectW(SysObject(object), sizeof section, &section) == 0) return 0;
    const ::BITMAP& b = section.dsBm;
    // The measures are the system's, the address is not: bmBits is the section's view, or null for
    // a bitmap made without a section.
    const BITMAP description{.bmType = static_cast<std::int32_t>(b.bmType),
                             .bmWidth = static_cast<std::int32_t>(b.bmWidth),
                             .bmHeight = static_cast<std::int32_t>(b.bmHeight),
                             .bmWidthBytes = static_cast<std::int32_t>(b.bmWidthBytes),
                             .bmPlanes = static_cast<std::uint16_t>(b.bmPlanes),
                             .bmBitsPixel = static_cast<std::uint16_t>(b.bmBitsPixel),
                             .bmBits = found->view != nullptr ? found->surface.bits : nullptr};
    std::memcpy(out, &description, sizeof description);
    return static_cast<int>(sizeof description);
}

// The lock ends with the call. The address holds while the bitmap lives, and tells what was
// selected at the time of asking.
const TSurface* DCSurface(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    return SurfaceOf(table, dc);
}

std::size_t GdiObjectCount() { return Table().Count(); }

// Makes the table exist early: a static object constructed after this call is destroyed before the
// table, so its destructor can still free handles.
void EnsureGdiTable() { Table(); }

}  // namespace px
