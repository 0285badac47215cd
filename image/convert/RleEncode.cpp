// Placeholder until this family is built: its routes fail with a clear message.

#include "image/convert/Conversions.h"
#include "image/convert/Routine.h"

namespace px {

void Convert8BitRGBTo8BitRLE(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("Convert8BitRGBTo8BitRLE"); }
void Convert4BitRGBTo4BitRLE(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("Convert4BitRGBTo4BitRLE"); }

}  // namespace px
