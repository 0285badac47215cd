// A program that stays on the desktop and uses the image library's clipboard on request, so that the
// clipboard test can change the clipboard from other programs between two of its readings.
//   pxclipboardsession     reads commands, one a line, from standard input until it ends:
//     copy IN.bmp          puts the picture on the clipboard
//     paste OUT.bmp        writes the picture on the clipboard as a BMP file
//   and answers each with one line: "ok", or "error: MESSAGE".
// Between commands it serves the clipboard and hears of its changes, as a window program would.

#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "pixdrop/desktop/qt/QtClipboard.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Clipboard.h"

namespace {

void Run(const std::string& line) {
    const std::size_t blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string path = blank == std::string::npos ? "" : line.substr(blank + 1);
    px::TPxDIB dib;
    if (command == "copy") {
        dib.LoadFromFile(path);
        px::Clipboard().Assign(&dib);
    } else if (command == "paste") {
        dib.Assign(&px::Clipboard());
        dib.SaveToFile(path);
    } else {
        throw std::runtime_error("unknown command " + command);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    px::InstallQtClipboardBackend();
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QGuiApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            try {
                Run(pending.substr(0, end));
                std::puts("ok");
            } catch (const std::exception& e) {
                std::printf("error: %s\n", e.what());
            }
            std::fflush(stdout);
        }
    });
    return QGuiApplication::exec();
}
