/*
 * Wraps the POSIX calls behind the program's view of its own path, folders, streams, terminal
 * width and termination signals. FolderProblem and WriteStream hand back the system's error text,
 * empty on success, while the yes-or-no checks drop the reason. The free functions keep no state
 * between calls.
 */
#include "pixdrop/platform/Process.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pixdrop/platform/FileNames.h"
#include "pixdrop/platform/FileSystemPath.h"

namespace px {

const char* const kPathDelimiters = "/";

TProgramArguments ProgramArguments(int argc, char** argv) { return TProgramArguments({argv, argv + argc}); }

std::string ProgramFile() {
    std::string exe(4096, '\0');
    // readlink writes no terminator and returns the length, so the string is cut to that; an error
    // yields an empty string.
    const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (length <= 0) return {};
    exe.resize(static_cast<std::size_t>(length));
    return exe;
}

bool IsProgramFile(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The pointers borrow from arguments, which outlives the call. execv needs the closing null
    // and returns only on failure, so errno is then set.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return std::strerror(errno);
}

std::filesystem::path FileSystemPath(const std::string& path) { return path; }

std::string PathText(const std::filesystem::path& path) { return path.native(); }

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FolderProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return std::strerror(ENOTDIR);
    return {};
}

std::unique_ptr<TStream> StandardInput() {
    return std::make_unique<TFileStream>("/dev/stdin", TFileStream::fmOpenRead);
}

bool IsTerminal(int stream) { return ::isatty(stream) == 1; }

std::string WriteStream(int stream, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        // A write may take only part of the data, so the loop goes on from done. With at most 1
        // GiB a call, 2.5 GiB needs at least three.
        const ssize_t wrote = ::write(stream, bytes + done, std::min<std::size_t>(size - done, 1u << 30));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return std::strerror(wrote < 0 ? errno : EIO);
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

int TerminalColumns(int stream) {
    winsize size{};
    if (::ioctl(stream, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void PrintText(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

std::size_t OpenFilesAllowed() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

struct TTerminationHold::Saved {
    sigset_t mask;
};

// Blocks the signals for the calling thread only, so the hold must end on the thread that began
// it. Since the destructor restores the saved mask, holds can nest: an inner one leaves the outer
// one's signals blocked.
TTerminationHold::TTerminationHold() : saved_(std::make_unique<Saved>()) {
    sigset_t hold;
    sigemptyset(&hold);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) sigaddset(&hold, signal);
    ::pthread_sigmask(SIG_BLOCK, &hold, &saved_->mask);
}

// A signal that came meanwhile acts here.
TTerminationHold::~TTerminationHold() { ::pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr); }

}  // namespace px
