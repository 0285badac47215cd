// Placeholder until this family is built: its routes fail with a clear message.

#include "image/convert/Conversions.h"
#include "image/convert/Routine.h"

namespace px {

void ConvertToHalfTone(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("ConvertToHalfTone"); }
void ConvertToHalfToneBW(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("ConvertToHalfToneBW"); }

}  // namespace px
