/*
 * Runs a program to its end on Windows and returns its exit status with what it wrote to standard
 * output and standard error. RunCommand gives the child one named pipe per output, then waits on
 * the child and on the pipes' events together, reading as data arrives. Once the child has ended,
 * each Output is drained into its string in the outcome.
 */
#include "support/Command.h"

#include <atomic>
#include <stdexcept>

#include "pixdrop/platform/win32/Windows.h"

namespace pxtest {

namespace {

// Owns one handle and closes it once. Null and INVALID_HANDLE_VALUE both count as empty, because
// CreateEventW reports failure with the first and CreateFileW with the second.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    HANDLE* Out() { return &handle_; }
    void Close() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + " failed, error " + std::to_string(::GetLastError()));
}

// One output of the child: a named pipe read with overlapped I/O, so that reading can stop when the
// child has ended even if a process it started (Wine's desktop, say) still holds the write end.
class Output {
public:
    Output(const std::wstring& name, std::string& into)
        : into_(into),
          event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          pipe_(::CreateNamedPipeW(name.c_str(),
                                   PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                   sizeof buffer_, 0, nullptr)) {
        if (pipe_.Get() == INVALID_HANDLE_VALUE || event_.Get() == nullptr) Fail("CreateNamedPipeW");
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        *childEnd_.Out() = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
        if (childEnd_.Get() == INVALID_HANDLE_VALUE) Fail("opening a pipe");
    }

    HANDLE ChildEnd() const { return childEnd_.Get(); }
    void CloseChildEnd() { childEnd_.Close(); }
    bool Open() const { return open_; }
    HANDLE Event() const { return event_.Get(); }

    // Reads until a read has to wait, or the pipe has ended.
    void Read() {
        while (open_) {
            if (pending_) {
                if (!Finish(false)) return;
                continue;
            }
            overlapped_ = OVERLAPPED{};
            overlapped_.hEvent = event_.Get();
            if (!::ReadFile(pipe_.Get(), buffer_, sizeof buffer_, nullptr, &overlapped_) &&
                ::GetLastError() != ERROR_IO_PENDING) {
                open_ = false;
                return;
            }
            // A read that finished at once is marked pending too, so that Finish is the one place
            // that collects bytes.
            pending_ = true;
        }
    }

    // After the child has ended: what is left in the pipe, then no more.
    void Drain() {
        Read();
        DWORD available = 0;
        while (open_ && ::PeekNamedPipe(pipe_.Get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            Finish(true);
            Read();
        }
        if (open_ && pending_) {
            ::CancelIo(pipe_.Get());
            // The cancelled read must still be waited for: until it settles, the system may write
            // to buffer_ and overlapped_, which die with this object.
            Finish(true);
        }
        open_ = false;
    }

private:
    // Completes the pending read; false while it is still waiting.
    bool Finish(bool wait) {
        // A completed read appends its bytes, ERROR_IO_INCOMPLETE leaves it pending, and any other
        // error, such as a broken pipe, ends the output.
        DWORD got = 0;
        if (::GetOverlappedResult(pipe_.Get(), &overlapped_, &got, wait ? TRUE : FALSE)) {
            into_.append(buffer_, got);
        } else if (::GetLastError() == ERROR_IO_INCOMPLETE) {
            return false;
        } else {
            open_ = false;
        }
        pending_ = false;
        return true;
    }

    std::string& into_;
    Handle event_;
    Handle pipe_;
    Handle childEnd_;
    OVERLAPPED overlapped_{};
    bool open_ = true;
    bool pending_ = false;
    char buffer_[65536];
};

std::wstring PipeName() {
    // The process id keeps test programs running side by side apart, and the counter separates the
    // pipes within one: process 4120 gets names ending in 4120-1, then 4120-2.
    static std::atomic<unsigned> count{0};
    return L"\\\\.\\pipe\\pxtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
}

}  // namespace

CommandOutcome RunCommand(const std::string& program, const std::vector<std::string>& args, const TempDir&,
                          const std::string& input) {
    std::vector<std::string> arguments = {program};
    arguments.insert(arguments.end(), args.begin(), args.end());
    // Kept in a writable string, since CreateProcessW may change the command line it is given.
    std::wstring commandLine = px::CommandLine(arguments);

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const std::wstring inputPath = input.empty() ? L"NUL" : px::Widen(input);
    Handle in(::CreateFileW(inputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (in.Get() == INVALID_HANDLE_VALUE) Fail("opening " + input);
    CommandOutcome outcome{-1, {}, {}};
    // Both objects append to strings inside outcome, so outcome is declared first and outlives
    // them.
    Output out(PipeName(), outcome.out);
    Output err(PipeName(), outcome.err);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.Get();
    startup.hStdOutput = out.ChildEnd();
    startup.hStdError = err.ChildEnd();
    PROCESS_INFORMATION process{};
    const std::wstring application = px::Widen(program);
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        Fail("starting " + program);
    Handle child(process.hProcess);
    ::CloseHandle(process.hThread);
    in.Close();
    // As long as this process held a write end, the pipe would not report its end, even with the
    // child gone.
    out.CloseChildEnd();
    err.CloseChildEnd();

    // Both pipes are read while the child runs, so that it cannot stall on a full one.
    out.Read();
    err.Read();
    for (;;) {
        // The child comes first because the lowest signalled index is returned: WAIT_OBJECT_0
        // means it has ended, even if a pipe is ready as well.
        HANDLE waits[3] = {child.Get()};
        DWORD count = 1;
        // An ended pipe is left out, as its event can stay signalled and spin the loop; with only
        // err ended, count is 2.
        for (Output* output : {&out, &err})
            if (output->Open()) waits[count++] = output->Event();
        const DWORD which = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) break;
        if (which == WAIT_FAILED) Fail("WaitForMultipleObjects");
        out.Read();
        err.Read();
    }
    out.Drain();
    err.Drain();

    // Standard error is a text stream here: the C runtime ends its lines with CRLF.
    for (std::size_t at = 0; (at = outcome.err.find("\r\n", at)) != std::string::npos;) outcome.err.erase(at, 1);
    DWORD status = 0;
    // The status is unsigned, so a crash code such as 0xC0000005 comes out negative, as
    // -1073741819. If it cannot be read, the initial -1 stays.
    if (::GetExitCodeProcess(child.Get(), &status)) outcome.status = static_cast<int>(status);
    return outcome;
}

}  // namespace pxtest
