/*
 * Controls how the program ends when Qt cannot open its display or a wait lasts too long.
 * TDisplayOpening installs Hold as Qt's message handler, which queues messages under a lock and
 * turns a fatal one into a single line and exit status 2; its destructor restores the earlier
 * handler and replays the queue. TDeadline arms SIGALRM with a line prepared in advance. Both keep
 * their state in process-wide variables, so one of each may live at a time.
 */
#include "pixdrop/desktop/qt/Desktop.h"

#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace px {

namespace {

// Owns copies of the strings, because the pointers in a QMessageLogContext need not outlive the
// handler call.
struct HeldMessage {
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

// Qt's message handler is a plain function: what it needs lives here. The xcb plugin reads
// events on a thread of its own, which may log too.
struct Opening {
    std::mutex lock;
    std::string program;
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
};

Opening& CurrentOpening() {
    static Opening opening;
    return opening;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The only fatal message while the application object is made is Qt's finding no platform it can start.
std::string FailureLine(const std::string& program) {
    const std::string platform = Variable("QT_QPA_PLATFORM");
    // Just the start is compared, so a value such as "xcb:option" also counts as xcb and gets a
    // DISPLAY line.
    if (!platform.empty() && platform.rfind("xcb", 0) != 0)
        return program + ": cannot start Qt's platform " + platform + "\n";
    const std::string display = Variable("DISPLAY");
    if (display.empty()) return program + ": cannot open a display: DISPLAY is not set\n";
    return program + ": cannot open display " + display + "\n";
}

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Opening& opening = CurrentOpening();
    std::lock_guard guard(opening.lock);
    if (type == QtFatalMsg) {
        std::fputs(FailureLine(opening.program).c_str(), stderr);
        std::fflush(stderr);
        ::_exit(2);
    }
    opening.held.push_back({type, context.file, context.line, context.function, context.category, text});
}

// A null string must come back as null, not as "", so that the earlier handler sees the context as
// Qt gave it.
const char* OrNull(const QByteArray& text) { return text.isNull() ? nullptr : text.constData(); }

// Written by the SIGALRM handler, so kept ready in plain memory.
char deadlineLine[1024];
std::size_t deadlineLength = 0;
struct sigaction previousAlarm {};

void Expire(int) {
    // A signal handler may call only async-signal-safe functions, which write and _exit are.
    const ssize_t written = ::write(STDERR_FILENO, deadlineLine, deadlineLength);
    static_cast<void>(written);
    ::_exit(1);
}

}  // namespace

TDisplayOpening::TDisplayOpening(const std::string& program) {
    Opening& opening = CurrentOpening();
    {
        std::lock_guard guard(opening.lock);
        opening.program = program;
    }
    opening.previous = qInstallMessageHandler(Hold);
}

TDisplayOpening::~TDisplayOpening() {
    Opening& opening = CurrentOpening();
    qInstallMessageHandler(opening.previous);
    std::vector<HeldMessage> held;
    {
        std::lock_guard guard(opening.lock);
        // The queue is taken under the lock but replayed outside it, so a slow handler does not
        // block a thread still in Hold.
        held.swap(opening.held);
    }
    if (opening.previous == nullptr) return;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(OrNull(message.file), message.line, OrNull(message.function),
                                         OrNull(message.category));
        opening.previous(message.type, context, message.text);
    }
}

TDeadline::TDeadline(unsigned seconds, const std::string& message) {
    // Cuts the message to 1023 bytes, leaving the last of the 1024 for the newline.
    deadlineLength = std::min(message.size(), sizeof deadlineLine - 1);
    std::memcpy(deadlineLine, message.data(), deadlineLength);
    deadlineLine[deadlineLength++] = '\n';
    struct sigaction action {};
    action.sa_handler = Expire;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previousAlarm);
    alarm(seconds);
}

TDeadline::~TDeadline() {
    // Cancelled first: a late alarm would otherwise reach the restored handler, and the default
    // action for SIGALRM ends the process.
    alarm(0);
    sigaction(SIGALRM, &previousAlarm, nullptr);
}

}  // namespace px
