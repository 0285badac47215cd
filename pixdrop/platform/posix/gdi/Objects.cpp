// The device layer's objects: palettes, device contexts and what is selected into them, bitmaps
// and DIB sections.

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "pixdrop/platform/HandleCounts.h"
#include "pixdrop/platform/SectionMemory.h"
#include "pixdrop/platform/posix/gdi/GdiInternal.h"

namespace px {

namespace gdi {

GdiTable& Table() {
    static GdiTable table;
    return table;
}

// The surface is tied to its colours and pixels only once the object is in the table, because it
// stays put from then on. A bitmap on a section has no pixels of its own, so its surface keeps the
// bits it came with.
HGDIOBJ Add(GdiTable& table, Object object) {
    const HGDIOBJ handle = table.Add(std::move(object));
    if (auto* bitmap = std::get_if<Bitmap>(table.Find(handle))) {
        bitmap->surface.colors = bitmap->colors;
        if (!bitmap->pixels.empty()) bitmap->surface.bits = bitmap->pixels.data();
    }
    return handle;
}

// Gives nullptr for an unknown DC and also for one from GetDC, which has no bitmap.
const TSurface* SurfaceOf(GdiTable& table, HDC dc) {
    const Dc* found = Find<Dc>(table, dc);
    if (found == nullptr) return nullptr;
    const Bitmap* bitmap = Find<Bitmap>(table, found->bitmap);
    return bitmap == nullptr ? nullptr : &bitmap->surface;
}

}  // namespace gdi

using namespace gdi;

namespace {

// No larger than the address space, which is 32-bit in WebAssembly.
constexpr std::int64_t kMaxOwnedBytes =
    std::min<std::uint64_t>(std::uint64_t{1} << 32, std::numeric_limits<std::size_t>::max());

}  // namespace

HPALETTE CreatePalette(const LOGPALETTE& palette) {
    if (palette.palPalEntry.empty() || palette.palPalEntry.size() > 256) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    return Add(table, Palette{palette.palPalEntry});
}

std::uint32_t GetPaletteEntries(HPALETTE palette, std::uint32_t start, std::uint32_t count, PALETTEENTRY* entries) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Palette* found = Find<Palette>(table, palette);
    if (found == nullptr || entries == nullptr || start >= found->entries.size()) return 0;
    // start is already known to lie inside the palette, so the subtraction cannot wrap. With 256
    // entries, start 250 and count 20, 6 are copied.
    const auto copied = static_cast<std::uint32_t>(std::min<std::size_t>(count, found->entries.size() - start));
    std::copy_n(found->entries.begin() + start, copied, entries);
    return copied;
}

// Only the entries are copied: the new palette starts with no selections, so it can be deleted
// even while the first is in use.
HPALETTE CopyPalette(HPALETTE palette) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Palette* found = Find<Palette>(table, palette);
    return found == nullptr ? 0 : Add(table, Palette{found->entries});
}

// Refuses a palette that some DC holds and a bitmap that is selected or belongs to a DC, so no DC
// is left with a handle to an erased object.
bool DeleteObject(HGDIOBJ object) {
    GdiTable& table = Table();
    void* view = nullptr;
    {
        const auto lock = table.Lock();
        if (const Palette* palette = Find<Palette>(table, object)) {
            if (palette->selections > 0) return false;
        } else if (const Bitmap* bitmap = Find<Bitmap>(table, object)) {
            if (bitmap->selectedInto != 0 || bitmap->owner != 0) return false;
            // Read before the erase, which ends the bitmap that holds it.
            view = bitmap->view;
        } else {
            return false;  // unknown, or a DC, which only DeleteDC frees
        }
        table.Erase(object);
    }
    // Done after the table lock is released, so this lock and the section table's are not held
    // together; CreateDIBSection likewise maps before it locks.
    if (view != nullptr) UnmapSectionView(view);
    return true;
}

HDC CreateCompatibleDC(HDC reference) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    if (reference != 0 && Find<Dc>(table, reference) == nullptr) return 0;
    // The DC goes in first because its default bitmap must record the DC's handle. The DC is then
    // looked up again to receive the bitmap's handle.
    const HDC dc = Add(table, Dc{.memory = true});
    Bitmap mono;
    mono.surface = SurfaceFor(PlainInfoHeader(1, 1, 1), nullptr);
    mono.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    // DIB rows are padded to 32 bits, so even a single 1-bit pixel takes 4 bytes.
    mono.pixels.assign(4, 0);
    mono.selectedInto = dc;
    mono.owner = dc;
    const HBITMAP bitmap = Add(table, std::move(mono));
    Dc& created = std::get<Dc>(*table.Find(dc));
    created.bitmap = bitmap;
    created.defaultBitmap = bitmap;
    return dc;
}

HDC GetDC(std::uintptr_t /*window*/) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    // With memory false and no bitmap, this DC takes palettes and a stretch mode, but SelectObject
    // refuses it.
    return Add(table, Dc{});
}

int ReleaseDC(std::uintptr_t /*window*/, HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Dc* found = Find<Dc>(table, dc);
    // Memory DCs are turned away here; they end through DeleteDC.
    if (found == nullptr || found->memory) return 0;
    if (Palette* palette = Find<Palette>(table, found->palette)) --palette->selections;
    table.Erase(dc);
    return 1;
}

bool DeleteDC(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Dc* found = Find<Dc>(table, dc);
    if (found == nullptr) return false;
    // Frees the caller's bitmap for deletion or for another DC. If the default bitmap is the
    // selected one, it is erased just below.
    if (Bitmap* bitmap = Find<Bitmap>(table, found->bitmap)) bitmap->selectedInto = 0;
    if (Palette* palette = Find<Palette>(table, found->palette)) --palette->selections;
    if (found->defaultBitmap != 0) table.Erase(found->defaultBitmap);
    table.Erase(dc);
    return true;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    Dc* found = Find<Dc>(table, dc);
    Bitmap* bitmap = Find<Bitmap>(table, object);
    if (found == nullptr || !found->memory || bitmap == nullptr) return 0;
    // A default bitmap that was swapped out has selectedInto 0, so the owner check is what keeps
    // it from entering another DC.
    if (bitmap->owner != 0 && bitmap->owner != dc) return 0;
    if (bitmap->selectedInto != 0 && bitmap->selectedInto != dc) return 0;
    const HBITMAP previous = found->bitmap;
    // The old bitmap is released before the new one is marked. Were the order reversed, selecting
    // the bitmap already in the DC would leave it marked as free, and DeleteObject would accept
    // it.
    if (Bitmap* old = Find<Bitmap>(table, previous)) old->selectedInto = 0;
    bitmap->selectedInto = dc;
    found->bitmap = object;
    return previous;
}

// Several DCs may hold one palette, so selections counts them where a bitmap names its single DC.
// Passing 0 deselects, and the first palette selected gets 0 back.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool /*forceBackground*/) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    Dc* found = Find<Dc>(table, dc);
    Palette* selected = Find<Palette>(table, palette);
    if (found == nullptr || (palette != 0 && selected == nullptr)) return 0;
    const HPALETTE previous = found->palette;
    // Reselecting the same palette takes its count from 1 to 0 and back to 1, so it ends
    // unchanged.
    if (Palette* old = Find<Palette>(table, previous)) --old->selections;
    if (selected != nullptr) ++selected->selections;
    found->palette = palette;
    return previous;
}

// Changes nothing; it reports the size of the selected palette, or 0 without one.
std::uint32_t RealizePalette(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Dc* found = Find<Dc>(table, dc);
    const Palette* palette = found == nullptr ? nullptr : Find<Palette>(table, found->palette);
    return palette == nullptr ? 0 : static_cast<std::uint32_t>(palette->entries.size());
}

int SetStretchBltMode(HDC dc, int mode) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    Dc* found = Find<Dc>(table, dc);
    if (found == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    // Returns the former mode, so a caller can put it back afterwards.
    return std::exchange(found->stretchMode, mode);
}

int GetStretchBltMode(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Dc* found = Find<Dc>(table, dc);
    return found == nullptr ? 0 : found->stretchMode;
}

HBITMAP CreateCompatibleBitmap(HDC dc, std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const std::int64_t stride = RowBytes(width, 32);
    if (stride * height > kMaxOwnedBytes) return 0;
    Bitmap bitmap;
    // The negative height makes the rows run top-down. At 32 bits a 100 by 50 bitmap has rows of
    // 400 bytes and takes 20000 in all.
    bitmap.surface = SurfaceFor(PlainInfoHeader(width, -height, 32), nullptr);
    try {
        // Allocated and cleared before the lock is taken, so a large bitmap does not hold up other
        // users of the table.
        bitmap.pixels.assign(static_cast<std::size_t>(stride * height), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    GdiTable& table = Table();
    const auto lock = table.Lock();
    if (dc != 0 && Find<Dc>(table, dc) == nullptr) return 0;
    return Add(table, std::move(bitmap));
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, std::uint32_t usage, void** bits, HANDLE section,
                         std::uint32_t offset) {
    // Cleared first, so that each refusal below leaves the caller with a null pointer.
    if (bits != nullptr) *bits = nullptr;
    if (info == nullptr || usage != DIB_RGB_COLORS || section == 0 || offset != 0) return 0;
    if (!SectionFormat(info->bmiHeader)) return 0;
    Bitmap bitmap;
    bitmap.colors = SectionColors(*info);
    // Mapped only after the format checks, so their early returns have nothing to unmap. The
    // bitmap keeps the view until DeleteObject unmaps it.
    void* view = MapSection(section);
    if (view == nullptr) return 0;
    bitmap.surface = SurfaceFor(info->bmiHeader, view);
    bitmap.view = view;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const HBITMAP handle = Add(table, std::move(bitmap));
    if (bits != nullptr) *bits = view;
    return handle;
}

// Describes bitmaps only; palettes and DCs give 0. A larger buffer is accepted, but no more than a
// BITMAP is written. bmBits is set just for bitmaps on a section, so memory the bitmap owns is not
// exposed here.
int GetObject(HGDIOBJ object, int size, void* out) {
    if (out == nullptr || size < static_cast<int>(sizeof(BITMAP))) return 0;
    GdiTable& table = Table();
    const auto lock = table.Lock();
    const Bitmap* found = Find<Bitmap>(table, object);
    if (found == nullptr) return 0;
    const TSurface& s = found->surface;
    const BITMAP description{.bmType = 0,
                             .bmWidth = s.width,
                             .bmHeight = s.height,
                             .bmWidthBytes = static_cast<std::int32_t>(s.stride),
                             .bmPlanes = 1,
                             .bmBitsPixel = static_cast<std::uint16_t>(s.bitCount),
                             .bmBits = found->view != nullptr ? s.bits : nullptr};
    std::memcpy(out, &description, sizeof description);
    return static_cast<int>(sizeof description);
}

// The pointer outlives the lock. DeleteObject refuses the bitmap while it is selected, but
// DeleteDC erases a default bitmap and the pointer with it.
const TSurface* DCSurface(HDC dc) {
    GdiTable& table = Table();
    const auto lock = table.Lock();
    return SurfaceOf(table, dc);
}

std::size_t GdiObjectCount() { return Table().Count(); }

// Builds the table now instead of at first use. Static objects whose construction finishes later
// are destroyed before it, so their destructors can still use it.
void EnsureGdiTable() { Table(); }

}  // namespace px
