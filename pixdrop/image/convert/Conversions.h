#pragma once

// The pixel-format conversion routines. Each reads Source and fills Dest with a new image in a
// buffer of its own: Dest starts as a copy of Source (header and colour area) and takes the new
// buffer, bit count and compression. Source is never changed or released; on failure the new
// buffer is released and Dest means nothing.
//
// Every routine makes its checks before it allocates, and refuses a result too large for the model
// from Source's header alone, before it reads a pixel.

#include <cstdint>
#include <span>

#include "pixdrop/format/DibRle.h"
#include "pixdrop/image/PxDIB.h"

namespace px {

// RLE decoding. The codes are checked whole before the result is made; the Check functions raise
// what the routine would raise for Source and make nothing.
void Convert8BitRLETo8BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Convert4BitRLETo4BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Check8BitRLETo8BitRGB(const TPxDIBInfos& Source);
void Check4BitRLETo4BitRGB(const TPxDIBInfos& Source);
// The Check functions' work, which also notes in Starts where the codes of each row begin (Starts has
// one entry a row), so that rows can be read straight from the codes instead of a decoded picture.
void Index8BitRLERows(const TPxDIBInfos& Source, std::span<RleRowStart> Starts);
void Index4BitRLERows(const TPxDIBInfos& Source, std::span<RleRowStart> Starts);

// Depth expansion: indices are kept, or replaced by their colours at 24 bits.
void Convert1BitRGBTo4BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Convert1BitRGBTo8BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Convert4BitRGBTo8BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Convert1BitRGBToTrueColor(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Convert4BitRGBToTrueColor(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Convert8BitRGBToTrueColor(const TPxDIBInfos& Source, TPxDIBInfos& Dest);

// RLE encoding.
void Convert8BitRGBTo8BitRLE(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void Convert4BitRGBTo4BitRLE(const TPxDIBInfos& Source, TPxDIBInfos& Dest);

// Colour quantisation; Progress is called once per colour of the result (256 or 16 times).
void ConvertTrueColorTo8BitRGBLow(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress);
void ConvertTrueColorTo4BitRGBLow(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress);
void ConvertTrueColorTo8BitRGBHigh(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress);
void ConvertTrueColorTo4BitRGBHigh(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress);
void Convert8BitRGBTo4BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, const TNotifyEvent& Progress);

// Reduction to two colours: pixels of exactly MonoRGB become index 1.
void ConvertTrueColorTo1BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, TColor MonoRGB);
void Convert8BitTo1BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, TColor MonoRGB);
void Convert4BitRGBTo1BitRGB(const TPxDIBInfos& Source, TPxDIBInfos& Dest, TColor MonoRGB);

// Halftoning by error diffusion.
void ConvertToHalfTone(const TPxDIBInfos& Source, TPxDIBInfos& Dest);
void ConvertToHalfToneBW(const TPxDIBInfos& Source, TPxDIBInfos& Dest);

}  // namespace px
