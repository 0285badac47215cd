#pragma once

// What pxdib shows on a terminal while it works: a bar where the library counts its steps, and a
// line that shows that work goes on where it does not.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pixdrop/image/PxDIB.h"

namespace pixdrop {

// The columns of the terminal at fd; 80 when it cannot tell.
int TerminalColumns(int fd);

// What a change of pixel format does, in the user's words: "Reducing to 256 colours and
// compressing (RLE8)".
std::string FormatChangeWords(px::TPxPixelFormat from, px::TPxPixelFormat to);
// The same for the message the library passes with its progress ("PixelFormat 24Bit -> 8Bit");
// a message it does not know is shown as it is.
std::string ProgressWords(std::string_view message);
// "Resizing to 6000x4000", and how it is halftoned.
std::string ResizeWords(std::int32_t width, std::int32_t height, px::TPxHalftoneMode mode);

// "words [####      ]  42%" filling columns - 1 characters (the last column would wrap the line); the
// words are cut when the bar would be shorter than ten.
std::string BarLine(std::string_view words, int percent, int columns);
// "words... |" with a turning spinner, and the seconds gone once there is one: "words... / 3 s".
std::string WorkingLine(std::string_view words, int tick, long seconds, int columns);

// One line on a terminal for one step of work. It shows the working line at once and keeps it
// turning from a helper thread until the library reports progress, which turns it into a bar. Only
// a step that succeeded is shown complete: the bar at 100%; a working line is cleared, as is any
// line of a step that failed.
class TerminalProgress {
public:
    TerminalProgress(int fd, std::string words);
    // Clears the line when the step was not finished: an exception is on its way.
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Shown below 100 however far the library counts: the step may still fail.
    void Report(std::string words, int percent);
    void Succeeded();
    void Failed();

private:
    void Draw(const std::string& line, bool endLine = false);
    void Redraw();
    void Finish(bool succeeded);

    const int fd_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::string words_;
    int percent_ = -1;  // -1 while no bar is shown
    int tick_ = 0;
    bool finished_ = false;
    std::string shown_;
    std::jthread ticker_;
};

}  // namespace pixdrop
