// pxdib's clipboard commands: copy serves a picture on the desktop's clipboard, paste writes the
// one there to a file.

#include "app/PxDibClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <exception>
#include <memory>
#include <string>

#include "app/Messages.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/qt/Desktop.h"
#include "pixdrop/platform/qt/QtClipboard.h"

namespace pixdrop {

namespace {

// The desktop's clipboard needs a display; without one pxdib ends with status 2.
std::unique_ptr<QGuiApplication> DesktopSession(int& argc, char** argv) {
    auto session = px::OpenDisplay<QGuiApplication>("pxdib", argc, argv);
    px::InstallQtClipboardBackend();
    return session;
}

}  // namespace

int CopyToClipboard(const std::string& in, const PictureFiles& files, bool /*foreground*/, int& argc, char** argv) {
    try {
        px::TPxDIB dib;
        files.Load(dib, in);
        const auto session = DesktopSession(argc, argv);
        px::Clipboard().Assign(&dib);
        // Serve the picture until another program owns the clipboard.
        QClipboard* clipboard = QGuiApplication::clipboard();
        QObject::connect(clipboard, &QClipboard::dataChanged, [clipboard] {
            if (!clipboard->ownsClipboard()) QGuiApplication::quit();
        });
        QGuiApplication::exec();
    } catch (const std::exception& e) {
        pixdrop::Report("pxdib", in, e.what());
        return 1;
    }
    return 0;
}

int PasteFromClipboard(const std::string& out, const PictureFiles& files, int& argc, char** argv) {
    try {
        const auto session = DesktopSession(argc, argv);
        px::TPxDIB dib;
        {
            // Below Qt's own 5 s per request, so that a stalled owner is named as such.
            constexpr unsigned kSeconds = 4;
            const px::TDeadline deadline(kSeconds, "pxdib: the clipboard's owner did not answer within " +
                                                       std::to_string(kSeconds) + " seconds");
            dib.Assign(&px::Clipboard());
        }
        files.Save(dib, out);
    } catch (const std::exception& e) {
        pixdrop::Report("pxdib", out, e.what());
        return 1;
    }
    return 0;
}

}  // namespace pixdrop
