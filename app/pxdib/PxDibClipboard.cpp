// pxdib's clipboard commands: copy serves a picture on the desktop's clipboard, paste writes the
// one there to a file.

#include "app/pxdib/PxDibClipboard.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/drop/Messages.h"
#include "pixdrop/desktop/qt/Desktop.h"
#include "pixdrop/desktop/qt/QtClipboard.h"
#include "pixdrop/image/PxDIB.h"
#include "pixdrop/platform/Clipboard.h"

namespace pixdrop {

namespace {

// The desktop's clipboard needs a display; without one pxdib ends with status 2.
std::unique_ptr<QGuiApplication> DesktopSession(int& argc, char** argv) {
    auto session = px::OpenDisplay<QGuiApplication>("pxdib", argc, argv);
    px::InstallQtClipboardBackend();
    return session;
}

// Puts the picture on the clipboard, calls owned once it is there, and serves it until another
// program owns the clipboard. Returns the exit status.
int Serve(const std::string& in, px::TPxDIB& dib, int& argc, char** argv, const std::function<void()>& owned) {
    try {
        const auto session = DesktopSession(argc, argv);
        px::Clipboard().Assign(&dib);
        owned();
        QClipboard* clipboard = QGuiApplication::clipboard();
        QObject::connect(clipboard, &QClipboard::dataChanged, [clipboard] {
            if (!clipboard->ownsClipboard()) QGuiApplication::quit();
        });
        QGuiApplication::exec();
    } catch (const std::exception& e) {
        Report("pxdib", in, e.what());
        return 1;
    }
    return 0;
}

// Sent by the serving process once it owns the clipboard; what comes before it is what it said on
// standard error.
constexpr char kOwned = '\0';

// The serving process lets the terminal go: a session of its own, so that closing the terminal
// leaves it be, no hold on the working folder, standard input and output on /dev/null, and
// standard error on the channel until the clipboard is ours. Returns the channel, moved clear of
// the standard streams. Descriptors inherited beyond those are closed: a reader of one of them
// (a shell's command substitution, a test runner) would wait for its end as long as we serve.
int LeaveTerminal(int channel) {
    ::setsid();
    // The picture is loaded: no path is used from here on.
    const int moved = ::chdir("/");
    static_cast<void>(moved);
    channel = ::fcntl(channel, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int nowhere = ::open("/dev/null", O_RDWR);
    ::dup2(nowhere, STDIN_FILENO);
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(channel, STDERR_FILENO);
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(channel) - 1, 0);
    ::close_range(static_cast<unsigned>(channel) + 1, ~0U, 0);
    return channel;
}

// Passes on what the serving process says until it owns the clipboard or ends; returns copy's status.
int AwaitOwner(const std::string& in, pid_t server, int channel) {
    std::string said;
    bool owned = false;
    char buffer[4096];
    while (!owned) {
        const ssize_t got = ::read(channel, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::string_view part(buffer, static_cast<std::size_t>(got));
        const std::size_t end = part.find(kOwned);
        owned = end != std::string_view::npos;
        said.append(part.substr(0, end));
    }
    ::close(channel);
    std::fwrite(said.data(), 1, said.size(), stderr);
    if (owned) return 0;
    int status = 0;
    while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
    }
    // It has said why (the display, its own errors) and ends with the status to give.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
    Report("pxdib", in, "the process serving the clipboard ended before it owned it");
    return 1;
}

// Returns once the clipboard is ours, leaving a process of its own to serve it.
int ServeInBackground(const std::string& in, px::TPxDIB& dib, int& argc, char** argv) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        Report("pxdib", in, std::string("cannot serve the clipboard: ") + std::strerror(errno));
        return 1;
    }
    // So that the exit status of the serving process can be had, whatever this one inherited.
    std::signal(SIGCHLD, SIG_DFL);
    std::fflush(nullptr);
    const pid_t server = ::fork();
    if (server < 0) {
        Report("pxdib", in, std::string("cannot serve the clipboard: ") + std::strerror(errno));
        ::close(channel[0]);
        ::close(channel[1]);
        return 1;
    }
    if (server > 0) {
        ::close(channel[1]);
        return AwaitOwner(in, server, channel[0]);
    }
    ::close(channel[0]);
    const int told = LeaveTerminal(channel[1]);
    return Serve(in, dib, argc, argv, [told] {
        const ssize_t sent = ::write(told, &kOwned, 1);
        static_cast<void>(sent);
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::close(told);
    });
}

}  // namespace

int CopyToClipboard(const std::string& in, const PictureFiles& files, bool foreground, int& argc, char** argv) {
    // A file that cannot be loaded is said before anything leaves the terminal.
    px::TPxDIB dib;
    try {
        files.Load(dib, in);
    } catch (const std::exception& e) {
        Report("pxdib", in, e.what());
        return 1;
    }
    if (foreground) return Serve(in, dib, argc, argv, [] {});
    return ServeInBackground(in, dib, argc, argv);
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
        Report("pxdib", out, e.what());
        return 1;
    }
    return 0;
}

}  // namespace pixdrop
