#pragma once

// Connects the process's clipboard to the desktop's through Qt. CF_DIB goes out as "image/bmp", a
// whole BMP file, so that pictures go both ways between this program and others, and as
// "image/png" of the same pixels for programs that take only that. CF_DIB comes in from a BMP file
// ("image/bmp", "image/x-bmp", "image/x-MS-bmp"), which keeps its depth and palette and which the
// library alone judges, or else from a PNG or any other image type Qt reads, as 24 bits. A picture
// Qt's decoder finds damaged or cut short is refused with EInvalidGraphic, never filled in. A picture
// the desktop does not take raises EClipboardException. When another program puts data there, the
// process forgets what it held. Needs a QGuiApplication.

namespace px {

void InstallQtClipboardBackend();

}  // namespace px
