// Routines whose families are not built yet: their routes fail with a clear message.

#include <string>

#include "image/convert/Conversions.h"

namespace px {

namespace {

// Throws before source or destination is touched, so the destination stays as the caller passed
// it; the message reads, for example, "Convert8BitTo1BitRGB: Conversion is not Available".
[[noreturn]] void NotAvailable(const char* routine) {
    throw EPxDIBBadDIBType(std::string(routine) + ": Conversion is not Available");
}

}  // namespace

// An encoder is the last stage of its route, so from pxPf1Bit the widening to 4 or 8 bits has
// already run when this throws. SetPixelsFormat then leaves before Adopt, and StageResults
// releases the intermediate result.
void Convert8BitRGBTo8BitRLE(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("Convert8BitRGBTo8BitRLE"); }
void Convert4BitRGBTo4BitRLE(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("Convert4BitRGBTo4BitRLE"); }

void ConvertTrueColorTo8BitRGBLow(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) {
    NotAvailable("ConvertTrueColorTo8BitRGBLow");
}
void ConvertTrueColorTo4BitRGBLow(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) {
    NotAvailable("ConvertTrueColorTo4BitRGBLow");
}
void ConvertTrueColorTo8BitRGBHigh(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) {
    NotAvailable("ConvertTrueColorTo8BitRGBHigh");
}
void ConvertTrueColorTo4BitRGBHigh(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) {
    NotAvailable("ConvertTrueColorTo4BitRGBHigh");
}
// Also the middle stage of the pxPf8BitRLE to pxPf4BitRLE route, so that request ends here after
// decoding and the encoder is not reached.
void Convert8BitRGBTo4BitRGB(const TPxDIBInfos&, TPxDIBInfos&, const TNotifyEvent&) {
    NotAvailable("Convert8BitRGBTo4BitRGB");
}

void ConvertTrueColorTo1BitRGB(const TPxDIBInfos&, TPxDIBInfos&, TColor) { NotAvailable("ConvertTrueColorTo1BitRGB"); }
void Convert8BitTo1BitRGB(const TPxDIBInfos&, TPxDIBInfos&, TColor) { NotAvailable("Convert8BitTo1BitRGB"); }
void Convert4BitRGBTo1BitRGB(const TPxDIBInfos&, TPxDIBInfos&, TColor) { NotAvailable("Convert4BitRGBTo1BitRGB"); }

void ConvertToHalfTone(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("ConvertToHalfTone"); }
void ConvertToHalfToneBW(const TPxDIBInfos&, TPxDIBInfos&) { NotAvailable("ConvertToHalfToneBW"); }

}  // namespace px
