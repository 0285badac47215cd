#include "pixdrop/platform/Process.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "pixdrop/platform/FileNames.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

// The first is the one the system writes.
const char* const kPathDelimiters = "\\/";

namespace {

DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(SystemPath(path).c_str()); }

::HANDLE StreamHandle(int stream) {
    return ::GetStdHandle(stream == kStandardInput    ? STD_INPUT_HANDLE
                          : stream == kStandardOutput ? STD_OUTPUT_HANDLE
                                                      : STD_ERROR_HANDLE);
}

// One argument as the C runtime splits a command line back into arguments.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

}  // namespace

std::wstring CommandLine(const std::vector<std::string>& arguments) {
    std::wstring line;
    for (const std::string& argument : arguments) line += (line.empty() ? L"" : L" ") + Quoted(Widen(argument));
    return line;
}

std::vector<std::string> CommandLineArguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

TProgramArguments ProgramArguments(int /*argc*/, char** /*argv*/) {
    // The C runtime's argv is in the system's code page, which cannot spell every name.
    std::vector<std::string> arguments = CommandLineArguments();
    // Pictures pass through the standard streams byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    // The progress line is redrawn with the terminal's control sequences.
    DWORD mode = 0;
    if (::GetConsoleMode(StreamHandle(kStandardError), &mode))
        ::SetConsoleMode(StreamHandle(kStandardError), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return TProgramArguments(std::move(arguments));
}

std::string ProgramFile() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return Narrow(path);
}

bool IsProgramFile(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A program of the window subsystem goes on by itself: this process ends once it has started.
std::string ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring commandLine = CommandLine(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return SystemReason(::GetLastError());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    std::fflush(nullptr);
    ::ExitProcess(0);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string FolderProblem(const std::string& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return SystemReason(::GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "Not a directory";
    return {};
}

// Read whole: a pipe cannot seek, and the picture is held whole once it is read anyway.
std::unique_ptr<TStream> StandardInput() {
    const ::HANDLE input = StreamHandle(kStandardInput);
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[1 << 16];
    DWORD got = 0;
    while (::ReadFile(input, block, sizeof block, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), block, block + got);
    return std::make_unique<TMemoryStream>(bytes);
}

bool IsTerminal(int stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

std::string WriteStream(int stream, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        DWORD wrote = 0;
        const DWORD block = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        if (!::WriteFile(StreamHandle(stream), bytes + done, block, &wrote, nullptr))
            return SystemReason(::GetLastError());
        if (wrote == 0) return "Nothing was written";
        done += wrote;
    }
    return {};
}

int TerminalColumns(int stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Handles, not the C runtime's descriptors: the system sets no small limit.
std::size_t OpenFilesAllowed() { return 1 << 16; }

// The console's interrupt reaches a thread of the system's own, not the program's.
struct TTerminationHold::Saved {};
TTerminationHold::TTerminationHold() = default;
TTerminationHold::~TTerminationHold() = default;

}  // namespace px
