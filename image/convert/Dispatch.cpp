#include "image/PxDIB.h"

namespace px {

void TPxInternalDIB::SetPixelsFormat(TPxPixelFormat newFormat, TPxConvertMode /*convertMode*/, TColor /*monoRGB*/,
                                     const TNotifyEvent& /*progress*/) {
    if (newFormat == GetPixelFormat()) return;
    throw EPxDIBBadDIBType("TPxInternalDIB.SetPixelsFormat: Conversion is not Available");
}

}  // namespace px
