// Bytes as a packed DIB in a global block, through the clipboard reader; what it takes must
// convert and write back as a packed DIB that reads again.

#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "pixdrop/platform/GlobalMemory.h"

namespace {

// The block goes back on every exit.
struct Block {
    px::HGLOBAL handle;
    ~Block() {
        if (handle != 0) px::GlobalFree(handle);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty block is still a block: its reader must refuse it.
    Block block{px::GlobalAlloc(px::GMEM_MOVEABLE, size)};
    if (block.handle == 0) return 0;
    if (size != 0) std::memcpy(px::GlobalLock(block.handle), data, size);
    px::GlobalUnlock(block.handle);

    std::unique_ptr<px::TPxInternalDIB> store = px::TPxInternalDIB::NewEmpty();
    if (pxfuzz::Refused([&] { store->LoadFromClipboardFormat(block.handle); })) return 0;

    Block copy{0};
    store->SaveToClipboardFormat(copy.handle);
    std::unique_ptr<px::TPxInternalDIB> again = px::TPxInternalDIB::NewEmpty();
    if (pxfuzz::Refused([&] { again->LoadFromClipboardFormat(copy.handle); }))
        pxfuzz::Fail("a packed DIB the library wrote does not read back");
    if (again->Width != store->Width || again->Height != store->Height) pxfuzz::Fail("size changed on the way back");

    px::TPxDIB image;
    image.ReleaseInternalDIB();
    image.InternalDIB = store.release();
    if (!pxfuzz::SmallEnough(image)) return 0;
    pxfuzz::CheckAsPpm(image);
    return 0;
}
