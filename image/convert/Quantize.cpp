// Placeholder until this family is built: its routes fail with a clear message.

#include "image/convert/Conversions.h"
#include "image/convert/Routine.h"

namespace px {

// ByMode in the dispatcher picks the Low routine for pxCmLow and the High one for pxCmHigh;
// another mode is refused before the route starts.
void ConvertTrueColorTo8BitRGBLow(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) { NotAvailable("ConvertTrueColorTo8BitRGBLow"); }
void ConvertTrueColorTo4BitRGBLow(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) { NotAvailable("ConvertTrueColorTo4BitRGBLow"); }
void ConvertTrueColorTo8BitRGBHigh(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) { NotAvailable("ConvertTrueColorTo8BitRGBHigh"); }
void ConvertTrueColorTo4BitRGBHigh(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) { NotAvailable("ConvertTrueColorTo4BitRGBHigh"); }
// Takes no part in that choice: its routes are built with R, not Quantised, so the convert mode is
// ignored.
void Convert8BitRGBTo4BitRGB(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) { NotAvailable("Convert8BitRGBTo4BitRGB"); }

}  // namespace px
