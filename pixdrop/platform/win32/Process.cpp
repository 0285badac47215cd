#include "pixdrop/platform/Process.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "pixdrop/platform/FileNames.h"
#include "pixdrop/platform/FileSystemPath.h"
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

namespace {

struct TArgument {
    std::wstring text;
    bool quoted = false;
};

// The inverse of Quoted: 2n backslashes and a quote are n backslashes and a quote that opens or
// closes, 2n+1 are n and a literal quote, other backslashes stand for themselves, and "" inside
// quotes is a literal quote. The program's name takes no escapes.
std::vector<TArgument> SplitArguments(const std::wstring& line) {
    std::vector<TArgument> arguments(1);
    const wchar_t* p = line.c_str();
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    bool inQuotes = false;
    for (; *p != L'\0' && (inQuotes || !blank(*p)); ++p) {
        if (*p == L'"')
            inQuotes = !inQuotes;
        else
            arguments[0].text += *p;
    }
    for (;;) {
        while (blank(*p)) ++p;
        if (*p == L'\0') break;
        TArgument& argument = arguments.emplace_back();
        inQuotes = false;
        for (;;) {
            std::size_t backslashes = 0;
            for (; *p == L'\\'; ++p) ++backslashes;
            bool literal = true;
            if (*p == L'"') {
                if (backslashes % 2 == 0) {
                    if (inQuotes && p[1] == L'"') {
                        ++p;
                    } else {
                        literal = false;
                        inQuotes = !inQuotes;
                        argument.quoted = true;
                    }
                }
                backslashes /= 2;
            }
            argument.text.append(backslashes, L'\\');
            if (*p == L'\0' || (!inQuotes && blank(*p))) break;
            if (literal) argument.text += *p;
            ++p;
        }
    }
    return arguments;
}

bool HasWildcard(std::wstring_view text) { return text.find_first_of(L"*?") != std::wstring_view::npos; }

// The system matches wildcards in a path's last component only; a folder part with one matches
// nothing, as it would for the C runtime.
std::vector<std::wstring> Matches(const std::wstring& pattern) {
    const std::size_t separator = pattern.find_last_of(L"\\/");
    std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    if (nameStart == 0 && pattern.size() >= 2 && pattern[1] == L':') nameStart = 2;
    const std::wstring folder = pattern.substr(0, nameStart);
    const std::wstring_view longForm = L"\\\\?\\";
    if (HasWildcard(std::wstring_view(folder).substr(folder.starts_with(longForm) ? longForm.size() : 0))) return {};
    WIN32_FIND_DATAW found{};
    const ::HANDLE find = ::FindFirstFileExW(SystemPath(Narrow(pattern)).c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (find == kInvalidHandleValue) return {};
    std::vector<std::wstring> names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    for (std::wstring& name : names) name.insert(0, folder);
    return names;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::wstring& line, TWildcards wildcards) {
    const std::vector<TArgument> split = SplitArguments(line);
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < split.size(); ++i) {
        const TArgument& argument = split[i];
        // Options never hold * or ?, so only file names are expanded.
        if (i > 0 && wildcards == TWildcards::wcExpand && !argument.quoted && HasWildcard(argument.text)) {
            const std::vector<std::wstring> names = Matches(argument.text);
            for (const std::wstring& name : names) arguments.push_back(Narrow(name));
            if (!names.empty()) continue;
        }
        arguments.push_back(Narrow(argument.text));
    }
    return arguments;
}

std::vector<std::string> CommandLineArguments(TWildcards wildcards) {
    return SplitCommandLine(::GetCommandLineW(), wildcards);
}

namespace {

// The console is the user's, shared with the shell and whatever runs after: what the program
// changes in it is put back when it ends, at its end or on an interrupt. Set once, before the
// handler that reads it is installed.
struct TConsoleFound {
    UINT codePage = 0;  // 0: no console
    ::HANDLE error = nullptr;
    DWORD errorMode = 0;
    bool errorIsConsole = false;
};
TConsoleFound consoleFound;

void RestoreConsole() {
    if (consoleFound.codePage != 0) ::SetConsoleOutputCP(consoleFound.codePage);
    if (consoleFound.errorIsConsole) ::SetConsoleMode(consoleFound.error, consoleFound.errorMode);
}

void RestoreConsoleAtExit() {
    // What is still buffered is written in the code page it was written for.
    std::fflush(nullptr);
    RestoreConsole();
}

// Runs on a thread of its own while the program's may be writing: no C runtime streams here.
// FALSE passes the event on to the system's handler, which ends the process as it would have.
BOOL WINAPI RestoreConsoleOnInterrupt(DWORD /*event*/) {
    RestoreConsole();
    return FALSE;
}

}  // namespace

TProgramArguments ProgramArguments(int /*argc*/, char** /*argv*/) {
    // The C runtime's argv is in the system's code page, which cannot spell every name.
    // Windows' shells leave wildcards to the program.
    std::vector<std::string> arguments = CommandLineArguments(TWildcards::wcExpand);
    // Pictures pass through the standard streams byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    consoleFound.codePage = ::GetConsoleOutputCP();
    consoleFound.error = StreamHandle(kStandardError);
    consoleFound.errorIsConsole = ::GetConsoleMode(consoleFound.error, &consoleFound.errorMode) != 0;
    if (consoleFound.codePage != 0 || consoleFound.errorIsConsole) {
        ::SetConsoleCtrlHandler(RestoreConsoleOnInterrupt, TRUE);
        std::atexit(RestoreConsoleAtExit);
    }
    if (consoleFound.codePage != 0) ::SetConsoleOutputCP(CP_UTF8);
    // The progress line is redrawn with the terminal's control sequences.
    if (consoleFound.errorIsConsole)
        ::SetConsoleMode(consoleFound.error, consoleFound.errorMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return TProgramArguments(std::move(arguments));
}

void PrintText(std::FILE* stream, std::string_view text) {
    if (text.empty()) return;
    const auto handle = reinterpret_cast<::HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != kInvalidHandleValue && ::GetConsoleMode(handle, &mode)) {
        // The console is given the system's units, so that a name shows as the system has it: a
        // surrogate without its partner, which the console's UTF-8 cannot carry, too. Its lines
        // end as the C runtime's text streams end them.
        std::wstring wide;
        for (const wchar_t c : Widen(std::string(text))) {
            if (c == L'\n') wide += L'\r';
            wide += c;
        }
        std::fflush(stream);
        const wchar_t* next = wide.data();
        std::size_t left = wide.size();
        DWORD wrote = 0;
        while (
            left > 0 &&
            ::WriteConsoleW(handle, next, static_cast<DWORD>(std::min<std::size_t>(left, 1 << 14)), &wrote, nullptr) &&
            wrote > 0) {
            next += wrote;
            left -= wrote;
        }
        // A console that took none of it may still take the bytes.
        if (left < wide.size()) return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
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
    // ExitProcess runs no atexit functions.
    RestoreConsoleAtExit();
    ::ExitProcess(0);
}

std::filesystem::path FileSystemPath(const std::string& path) { return Widen(path); }

std::string PathText(const std::filesystem::path& path) { return Narrow(path.native()); }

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
