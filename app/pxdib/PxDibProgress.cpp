/*
 * Puts pxdib's work into words and draws them as a single line that rewrites itself on a terminal.
 * The free functions only build text; TerminalProgress owns the line and a helper thread that
 * redraws it every tick. The caller's thread and the helper share the words, the percentage, the
 * tick and the last line shown, all under one mutex. A percentage below zero selects the spinner
 * line, and the first Report switches to the bar for good. Whichever ending comes first, success,
 * failure or destruction, stops the helper and writes the last line.
 */
#include "app/pxdib/PxDibProgress.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "pixdrop/platform/Process.h"

namespace pixdrop {

namespace {

constexpr int kFallbackColumns = 80;
constexpr std::size_t kShortestBar = 10;
constexpr auto kTick = std::chrono::milliseconds(125);
constexpr std::string_view kEraseToEnd = "\033[K";

// The formats not listed count as 24 bits; FormatChangeWords deals with the halftone targets
// before it asks for a depth.
int Depth(px::TPxPixelFormat format) {
    switch (format) {
        case px::pxPf1Bit:
            return 1;
        case px::pxPf4Bit:
        case px::pxPf4BitRLE:
            return 4;
        case px::pxPf8Bit:
        case px::pxPf8BitRLE:
            return 8;
        default:
            return 24;
    }
}

std::string_view RleName(px::TPxPixelFormat format) {
    return format == px::pxPf4BitRLE ? "RLE4" : format == px::pxPf8BitRLE ? "RLE8" : "";
}

std::string Reduction(int depth) {
    switch (depth) {
        case 1:
            return "reducing to black and white";
        case 4:
            return "reducing to 16 colours";
        default:
            return "reducing to 256 colours";
    }
}

// "A", "A and b", "A, b and c".
std::string Sentence(const std::vector<std::string>& steps) {
    std::string text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i != 0) text += i + 1 == steps.size() ? " and " : ", ";
        text += steps[i];
    }
    // The arithmetic needs a first letter from a to z, so each step's text has to start with a
    // lower-case word.
    if (!text.empty()) text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The names the library gives the formats in its progress messages.
constexpr std::array<std::pair<std::string_view, px::TPxPixelFormat>, 8> kLibraryNames = {{
    {"1Bit", px::pxPf1Bit},
    {"4Bit", px::pxPf4Bit},
    {"4BitRLE", px::pxPf4BitRLE},
    {"8Bit", px::pxPf8Bit},
    {"8BitRLE", px::pxPf8BitRLE},
    {"24Bit", px::pxPf24Bit},
    {"Halftone", px::pxPfHalftone},
    {"HalftoneBW", px::pxPfHalftoneBW},
}};

const px::TPxPixelFormat* LibraryFormat(std::string_view name) {
    for (const auto& [text, format] : kLibraryNames)
        if (text == name) return &format;
    return nullptr;
}

}  // namespace

int TerminalColumns(int fd) {
    const int columns = px::TerminalColumns(fd);
    return columns > 0 ? columns : kFallbackColumns;
}

std::string FormatChangeWords(px::TPxPixelFormat from, px::TPxPixelFormat to) {
    std::vector<std::string> steps;
    if (!RleName(from).empty()) steps.push_back("decoding " + std::string(RleName(from)));
    if (to == px::pxPfHalftone) {
        steps.emplace_back("halftoning onto 215 colours");
    } else if (to == px::pxPfHalftoneBW) {
        steps.emplace_back("halftoning in black and white");
    } else {
        // Equal depths add no step of their own: 8BitRLE to 8Bit gives just "Decoding RLE8", and
        // 8Bit to 8Bit gives no step at all, hence "Converting".
        const int source = Depth(from);
        const int target = Depth(to);
        if (target > source) steps.push_back("expanding to " + std::to_string(target) + " bits");
        if (target < source) steps.push_back(Reduction(target));
        if (!RleName(to).empty()) steps.push_back("compressing (" + std::string(RleName(to)) + ")");
    }
    return steps.empty() ? "Converting" : Sentence(steps);
}

std::string ProgressWords(std::string_view message) {
    constexpr std::string_view kPrefix = "PixelFormat ";
    constexpr std::string_view kArrow = " -> ";
    const std::size_t arrow = message.find(kArrow);
    if (message.substr(0, kPrefix.size()) != kPrefix || arrow == std::string_view::npos) return std::string(message);
    const px::TPxPixelFormat* from = LibraryFormat(message.substr(kPrefix.size(), arrow - kPrefix.size()));
    const px::TPxPixelFormat* to = LibraryFormat(message.substr(arrow + kArrow.size()));
    return from != nullptr && to != nullptr ? FormatChangeWords(*from, *to) : std::string(message);
}

std::string ResizeWords(std::int32_t width, std::int32_t height, px::TPxHalftoneMode mode) {
    std::string words = "Resizing to " + std::to_string(width) + "x" + std::to_string(height);
    if (mode == px::pxHtHalftone) words += " and halftoning onto 215 colours";
    if (mode == px::pxHtHalftoneBW) words += " and halftoning in black and white";
    return words;
}

// For 80 columns, 23 characters of words and 42%: room is 79, the fixed part 8, free 71, so the
// words fit their 61, the bar gets 48 and 20 of it are filled. 23 + 2 + 48 + 2 + 4 is 79 again.
std::string BarLine(std::string_view words, int percent, int columns) {
    const int shownPercent = std::clamp(percent, 0, 100);
    char number[8];
    // The clamped number is padded to four characters, so the bar keeps its length from 0% to
    // 100%.
    std::snprintf(number, sizeof number, "%3d%%", shownPercent);
    const std::string_view percentText = number;
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    // " [", "] " and the percentage.
    const std::size_t fixed = 4 + percentText.size();
    // With no room for a bar even the percentage is cut, down to nothing at one column.
    if (room <= fixed) return std::string(percentText.substr(0, room));
    const std::size_t free = room - fixed;
    const std::size_t wordRoom = free > kShortestBar ? free - kShortestBar : 0;
    if (words.size() > wordRoom) {
        // Cut at a word where one ends in time.
        const std::size_t space = words.rfind(' ', wordRoom);
        // With no space to cut at, or only a leading one, the words are cut in mid-word.
        words = words.substr(0, space != std::string_view::npos && space != 0 ? space : wordRoom);
    }
    const std::size_t bar = free - words.size();
    const std::size_t filled = bar * static_cast<std::size_t>(shownPercent) / 100;
    std::string line(words);
    line.append(" [").append(filled, '#').append(bar - filled, ' ').append("] ").append(percentText);
    return line;
}

std::string WorkingLine(std::string_view words, int tick, long seconds, int columns) {
    static constexpr std::string_view kSpinner = "|/-\\";
    std::string line(words);
    // The tick goes round the four signs: tick 5 shows '/'.
    line.append("... ").append(1, kSpinner[static_cast<std::size_t>(tick) % kSpinner.size()]);
    if (seconds > 0) line.append(" ").append(std::to_string(seconds)).append(" s");
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    if (line.size() > room) line.resize(room);
    return line;
}

TerminalProgress::TerminalProgress(int fd, std::string words)
    : fd_(fd), start_(std::chrono::steady_clock::now()), words_(std::move(words)) {
    {
        const std::lock_guard lock(mutex_);
        Redraw();
    }
    ticker_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // The predicate is never true, so the wait gives false after a tick and on a stop request
        // alike, and the check inside tells them apart. The mutex is free during the wait, which
        // lets Report in.
        while (!wake_.wait_for(lock, stop, kTick, [] { return false; })) {
            if (stop.stop_requested()) return;
            ++tick_;
            Redraw();
        }
    });
}

TerminalProgress::~TerminalProgress() { Finish(false); }

void TerminalProgress::Report(std::string words, int percent) {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    words_ = std::move(words);
    // The lower bound of 0 also keeps a negative percentage from bringing the spinner back.
    percent_ = std::clamp(percent, 0, 99);
    Redraw();
}

void TerminalProgress::Succeeded() { Finish(true); }

void TerminalProgress::Failed() { Finish(false); }

// Erasing after the text removes the tail of a longer line drawn before. Callers hold mutex_, so
// that two lines never mix.
void TerminalProgress::Draw(const std::string& line, bool endLine) {
    std::string text = "\r" + line;
    text += kEraseToEnd;
    if (endLine) text += '\n';
    // A terminal that cannot be written to loses its progress line, nothing more.
    px::WriteStream(fd_, text.data(), text.size());
}

void TerminalProgress::Redraw() {
    // The width is asked for at each redraw, so the line follows a resized terminal.
    const int columns = TerminalColumns(fd_);
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count());
    std::string line = percent_ < 0 ? WorkingLine(words_, tick_, seconds, columns) : BarLine(words_, percent_, columns);
    // Once a bar is shown, most ticks change nothing and so write nothing.
    if (line == shown_) return;
    Draw(line);
    shown_ = std::move(line);
}

void TerminalProgress::Finish(bool succeeded) {
    {
        const std::lock_guard lock(mutex_);
        // The first ending wins: after Succeeded the destructor's call returns here and leaves the
        // finished bar alone.
        if (finished_) return;
        finished_ = true;
    }
    // The mutex has to be free here: the helper takes it again before it can leave its wait, and a
    // join under the lock would never end.
    ticker_.request_stop();
    if (ticker_.joinable()) ticker_.join();
    const std::lock_guard lock(mutex_);
    if (succeeded && percent_ >= 0) {
        Draw(BarLine(words_, 100, TerminalColumns(fd_)), true);
    } else {
        Draw("");
    }
}

}  // namespace pixdrop
