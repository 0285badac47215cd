#pragma once

// The running program as the system sees it: its arguments, its standard streams, the folders it
// is given, and the programs it starts in its place.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pixdrop/platform/Streams.h"

namespace px {

// The program's arguments in UTF-8, the first its own name, as main's argc and argv.
class TProgramArguments {
public:
    explicit TProgramArguments(std::vector<std::string> values) : values_(std::move(values)) {
        for (std::string& value : values_) pointers_.push_back(value.data());
        pointers_.push_back(nullptr);
    }
    TProgramArguments(const TProgramArguments&) = delete;
    TProgramArguments& operator=(const TProgramArguments&) = delete;

    int& Count() { return count_; }
    char** Values() { return pointers_.data(); }

private:
    std::vector<std::string> values_;
    std::vector<char*> pointers_;
    int count_ = static_cast<int>(values_.size());
};

// Also readies the standard streams: bytes go out as they are written (no line-end translation),
// and text in UTF-8. What this changes in a console is put back when the program ends.
TProgramArguments ProgramArguments(int argc, char** argv);

// The running program's file; empty when the system cannot say.
std::string ProgramFile();
bool IsProgramFile(const std::string& path);
// Runs program with arguments (the first its name) in this one's place: on success this process
// ends with it. Returns the reason it could not.
std::string ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments);

bool IsFolder(const std::string& path);
// Why path is no folder to write into ("No such file or directory", "Not a directory"), or empty.
std::string FolderProblem(const std::string& path);

// Standard input as a stream of bytes.
std::unique_ptr<TStream> StandardInput();

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;
bool IsTerminal(int stream);
// Writes every byte to a standard stream, past any buffer; returns why it could not, or "".
std::string WriteStream(int stream, const void* data, std::size_t size);
// The terminal's width in columns; 0 when the stream is no terminal or the width is unknown.
int TerminalColumns(int stream);
// Writes text to stdout or stderr after what the stream holds. A console on Windows is given the
// text as the system's characters, so that a name shows as the system spells it.
void PrintText(std::FILE* stream, std::string_view text);

// How many files the program may hold open at once.
std::size_t OpenFilesAllowed();

// While one lives, the calling thread holds off the signals that would end the program and that
// a program may hold (interrupt, terminate, hang-up, quit, file too large): they act when the last
// one ends. Threads started meanwhile never take them, so that they reach the thread that holds
// them off while it gives a finished file its name.
class TTerminationHold {
public:
    TTerminationHold();
    ~TTerminationHold();
    TTerminationHold(const TTerminationHold&) = delete;
    TTerminationHold& operator=(const TTerminationHold&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace px
