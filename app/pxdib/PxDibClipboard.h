#pragma once

// pxdib's clipboard commands, on the desktop's clipboard (through Qt on Linux, the system's own on
// Windows).

#include <functional>
#include <string>

namespace px {
class TPxDIB;
}

namespace pixdrop {

// How the commands read and write picture files, so that they follow the rest of pxdib.
struct PictureFiles {
    std::function<void(px::TPxDIB&, const std::string&)> Load;
    std::function<void(px::TPxDIB&, const std::string&)> Save;
};

// Puts the picture in file in on the clipboard and serves it until another program takes the
// clipboard over: in the foreground, returning only then; otherwise returning once the clipboard is
// ours, while a process of its own serves it. Returns the exit status; errors are reported on
// standard error.
int CopyToClipboard(const std::string& in, const PictureFiles& files, bool foreground, int& argc, char** argv);
// Writes the picture on the clipboard to out.
int PasteFromClipboard(const std::string& out, const PictureFiles& files, int& argc, char** argv);

}  // namespace pixdrop
