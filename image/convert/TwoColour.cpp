// Placeholder until this family is built: its routes fail with a clear message.

#include "image/convert/Conversions.h"
#include "image/convert/Routine.h"

namespace px {

void ConvertTrueColorTo1BitRGB(const TPxDIBInfos&, TPxDIBInfos&, TColor) { NotAvailable("ConvertTrueColorTo1BitRGB"); }
void Convert8BitTo1BitRGB(const TPxDIBInfos&, TPxDIBInfos&, TColor) { NotAvailable("Convert8BitTo1BitRGB"); }
void Convert4BitRGBTo1BitRGB(const TPxDIBInfos&, TPxDIBInfos&, TColor) { NotAvailable("Convert4BitRGBTo1BitRGB"); }

}  // namespace px
