// pxdib's clipboard commands on the system's clipboard: copy leaves a picture there, paste writes
// the one there to a file.

#include "app/pxdib/PxDibClipboard.h"

#include <exception>
#include <string>

#include "app/drop/Messages.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Clipboard.h"

namespace pixdrop {

// The system keeps what is put on its clipboard after the program ends: nothing is left to serve
// it, in the foreground or otherwise.
int CopyToClipboard(const std::string& in, const PictureFiles& files, bool /*foreground*/, int& /*argc*/,
                    char** /*argv*/) {
    try {
        px::TPxDIB dib;
        files.Load(dib, in);
        px::Clipboard().Assign(&dib);
    } catch (const std::exception& e) {
        Report("pxdib", in, e.what());
        return 1;
    }
    return 0;
}

int PasteFromClipboard(const std::string& out, const PictureFiles& files, int& /*argc*/, char** /*argv*/) {
    try {
        px::TPxDIB dib;
        dib.Assign(&px::Clipboard());
        files.Save(dib, out);
    } catch (const std::exception& e) {
        Report("pxdib", out, e.what());
        return 1;
    }
    return 0;
}

}  // namespace pixdrop
