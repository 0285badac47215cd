#pragma once

// Joining the desktop, and waiting on its other programs, for programs that would rather end with
// one clear line than with Qt's abort or its long waits.

#include <memory>
#include <string>

namespace px {

// While one lives, Qt's messages are held back. Where Qt cannot open the display it would print its
// plugin diagnostics and abort; instead the program ends with one line on standard error,
// "PROGRAM: cannot open display NAME" (or that DISPLAY is not set), and status 2. Held messages are
// passed on when it goes.
class TDisplayOpening {
public:
    explicit TDisplayOpening(const std::string& program);
    ~TDisplayOpening();
    TDisplayOpening(const TDisplayOpening&) = delete;
    TDisplayOpening& operator=(const TDisplayOpening&) = delete;
};

// The Qt application object (QGuiApplication, QApplication) of the program named, on its display.
template <class TQtApplication>
std::unique_ptr<TQtApplication> OpenDisplay(const std::string& program, int& argc, char** argv) {
    const TDisplayOpening opening(program);
    return std::make_unique<TQtApplication>(argc, argv);
}

// Unless destroyed within seconds, ends the program with message (a line) on standard error and
// status 1: Qt's waits on another program cannot be interrupted. One at a time (it takes SIGALRM).
class TDeadline {
public:
    TDeadline(unsigned seconds, const std::string& message);
    ~TDeadline();
    TDeadline(const TDeadline&) = delete;
    TDeadline& operator=(const TDeadline&) = delete;
};

}  // namespace px
