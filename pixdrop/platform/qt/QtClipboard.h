#pragma once

// Connects the process's clipboard to the desktop's through Qt. CF_DIB travels as "image/bmp", a
// whole BMP file, so that pictures go both ways between this program and others; a picture
// offered only in another image type Qt reads is taken as CF_DIB too. When another program puts data
// there, the process forgets what it held. Needs a QGuiApplication.

namespace px {

void InstallQtClipboardBackend();

}  // namespace px
