/*
 * Owns the pixels behind the DIB objects: a mapped section, its header and colour table, and a
 * palette handle. CreateDIB fills an empty store and FreeDIB empties it again, with a null Bits
 * marking the empty state. Adopt instead takes over an image built elsewhere, section included.
 * Header and pixels travel together in DIBInfos, while Width and Height repeat the size without
 * the sign that gives the row order.
 */
#include <cstdlib>
#include <cstring>

#include "pixdrop/image/PxDIB.h"
#include "pixdrop/image/SizeMath.h"
#include "pixdrop/platform/SectionMemory.h"

namespace px {

// An ordinary function, so its condition is evaluated in every build; ReleaseFileMap relies on
// that, as its calls sit inside the condition.
void DIBAssert(bool condition, const char* message) {
    if (!condition) throw EPxDIBAssert(message);
}

void GetFileMap(std::int32_t size, HANDLE& fileMap, std::uint8_t*& bits) {
    // A size of zero or less takes the same exit as a failed allocation.
    fileMap = size > 0 ? CreateSection(static_cast<std::uint64_t>(size)) : 0;
    if (fileMap == 0) throw EOutOfResources("GetFileMap: Cannot Make File Mapping Object");
    bits = static_cast<std::uint8_t*>(MapSection(fileMap));
    if (bits == nullptr) {
        // The caller gets no usable view, so the section is closed here or it would leak.
        CloseSection(fileMap);
        throw EOutOfResources("GetFileMap: Cannot Make View of File Map");
    }
}

void ReleaseFileMap(HANDLE fileMap, void* bits) {
    DIBAssert(UnmapSectionView(bits), "ReleaseFileMap: Failed To Unmap View of File map");
    DIBAssert(CloseSection(fileMap), "ReleaseFileMap: Failed To Close File Map");
}

TPxInternalDIB::TPxInternalDIB() { CreateDIB(1, 1, 8, 2); }

// The constructor makes its 1 x 1 image first and FreeDIB drops it. Width, Height and the header
// still describe that pixel until the caller fills them.
std::unique_ptr<TPxInternalDIB> TPxInternalDIB::NewEmpty() {
    auto store = std::make_unique<TPxInternalDIB>();
    store->FreeDIB();
    return store;
}

TPxInternalDIB::~TPxInternalDIB() {
    try {
        FreeDIB();
    } catch (...) {  // a destructor cannot report; the section table keeps its own books
    }
}

void TPxInternalDIB::CreateDIB(std::int32_t width, std::int32_t height, std::int32_t bitCount,
                               std::int32_t colorCount) {
    if (width <= 0 || height == 0 || colorCount < 0 || colorCount > kPxMaxColors || !IsStoredBitCount(bitCount))
        throw EPxDIBInvalidDIBPara("TPxInternalDIB.CreateDIB: Invalid Parameters");
    const auto size = ImageBytes(width, height, bitCount);
    if (!size) throw EPxDIBInvalidDIB("TPxInternalDIB.CreateDIB: Image is Too Large");

    // Section memory comes zero-filled: the blank image needs no further clearing.
    HANDLE fileMap = 0;
    std::uint8_t* bits = nullptr;
    // Mapped into locals, so a failure leaves the store's fields untouched.
    GetFileMap(*size, fileMap, bits);
    DIBInfos.FileMap = fileMap;
    DIBInfos.Bits = bits;
    DIBInfos.BitsSize = *size;
    // Overwritten without deletion, like the section fields above; on a store still holding an
    // image, the old handles would be lost.
    Palette = 0;
    Width = width;
    Height = static_cast<std::int32_t>(std::llabs(height));

    BITMAPINFOHEADER& h = DIBInfos.BitmapInfo.bmiHeader;
    h.biSize = kInfoHeaderBytes;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<std::uint16_t>(bitCount);
    h.biCompression = BI_RGB;
    h.biXPelsPerMeter = 0;
    h.biYPelsPerMeter = 0;
    h.biClrUsed = static_cast<std::uint32_t>(colorCount);
    h.biClrImportant = 0;
    // Clears all 256 entries, not just colorCount, so no colours of an earlier image remain.
    std::memset(DIBInfos.BitmapInfo.bmiColors, 0, kPxMaxColors * sizeof(RGBQUAD));
    PaletteModified = true;
}

// Can be repeated: without pixels only the palette is looked at, and that handle is zeroed once
// deleted.
void TPxInternalDIB::FreeDIB() {
    if (DIBInfos.Bits != nullptr) {
        ReleaseFileMap(DIBInfos.FileMap, DIBInfos.Bits);
        DIBInfos.BitsSize = 0;
        DIBInfos.FileMap = 0;
        DIBInfos.Bits = nullptr;
    }
    ReleasePalette();
}

void TPxInternalDIB::ReleasePalette() {
    if (Palette != 0) DeleteObject(Palette);
    Palette = 0;
}

// Drops the palette made from the old colours and raises the flag that TPxDIB later collects.
void TPxInternalDIB::UpdatePalette() {
    DIBAssert(RefCount == 1, "TPxInternalDIB.UpdatePalette: RefCount Must be 1");
    ReleasePalette();
    PaletteModified = true;
}

void TPxInternalDIB::Adopt(const TPxDIBInfos& infos) {
    // UpdatePalette first: it refuses a shared store before anything is given up, so that such a
    // store is never half replaced.
    UpdatePalette();
    FreeDIB();
    // Copies the section handle and pointer, not the pixels, so the store now owns them and the
    // caller must not release them.
    DIBInfos = infos;
    Width = infos.BitmapInfo.bmiHeader.biWidth;
    Height = static_cast<std::int32_t>(std::llabs(infos.BitmapInfo.bmiHeader.biHeight));
}

// Depth and compression decide together: 8 bits with BI_RLE8 gives pxPf8BitRLE, while 24 bits with
// the same code is refused.
TPxPixelFormat TPxInternalDIB::GetPixelFormat() const {
    const BITMAPINFOHEADER& h = DIBInfos.BitmapInfo.bmiHeader;
    switch (h.biBitCount) {
        case 1:
            if (h.biCompression == BI_RGB) return pxPf1Bit;
            throw EPxDIBInvalidDIB("TPxInternalDIB.GetPixelFormat: Invalid DIB(1Bit)");
        case 4:
            if (h.biCompression == BI_RGB) return pxPf4Bit;
            if (h.biCompression == BI_RLE4) return pxPf4BitRLE;
            throw EPxDIBInvalidDIB("TPxInternalDIB.GetPixelFormat: Invalid DIB(4Bit)");
        case 8:
            if (h.biCompression == BI_RGB) return pxPf8Bit;
            if (h.biCompression == BI_RLE8) return pxPf8BitRLE;
            throw EPxDIBInvalidDIB("TPxInternalDIB.GetPixelFormat: Invalid DIB(8Bit)");
        case 24:
            if (h.biCompression == BI_RGB) return pxPf24Bit;
            throw EPxDIBInvalidDIB("TPxInternalDIB.GetPixelFormat: Invalid DIB(24Bit)");
        default:
            throw EPxDIBInvalidDIB("TPxInternalDIB.GetPixelFormat: Invalid DIB(Illegal BitCount)");
    }
}

}  // namespace px
