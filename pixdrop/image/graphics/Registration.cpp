// Start-up and shut-down of the library: registration with the picture registry.

#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Picture.h"

namespace px {

namespace {

// Start-ups not yet matched by shut-downs, as a negative count: a start-up counts down, a shut-down up.
constinit int gPxGraphCounter = 0;
constinit int gPxDIBCounter = 0;

}  // namespace

void PxGraphStartUp() { --gPxGraphCounter; }

void PxGraphShutDown() { ++gPxGraphCounter; }

void PxDIBStartUp() {
    if (gPxDIBCounter-- != 0) return;
    // The device table must outlive the palettes that the last shut-down deletes, so it is made
    // before this start-up ends and is therefore destroyed after the last shut-down.
    EnsureGdiTable();
    TPicture::RegisterClipboardFormat(CF_DIB, GraphicClassOf<TPxDIB>("TPxDIB"));
    TPicture::RegisterFileFormat("dib", "Device Independent Bitmap", GraphicClassOf<TPxDIB>("TPxDIB"));
}

void PxDIBShutDown() {
    if (++gPxDIBCounter != 0) return;
    ReleaseHalftonePalettes();
    TPicture::UnregisterGraphicClass(typeid(TPxDIB));
}

int PxDIBStartUps() { return -gPxDIBCounter; }

}  // namespace px
