// Runs a program in a console of its own, as a command prompt would, and tells on standard output
// what the console was left as.
//   pxconsolehost run|interrupt FOLDER PROGRAM [ARGUMENT...]
// The program runs in FOLDER with the console as its standard output and error. With interrupt,
// its standard input is a pipe held open, and Ctrl+C is pressed once the program has changed the
// console's code page. The report:
//   code page BEFORE AFTER
//   mode BEFORE AFTER          (the console's output mode, in hexadecimal)
//   status STATUS
//   interrupted yes|no         (with interrupt: whether Ctrl+C ended it)
//   screen
//   ...                        (each line written, without its trailing blanks; characters outside
//                               ASCII as \uXXXX)

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

// Far from UTF-8, and from the code page a new console starts in.
constexpr UINT kCodePage = 850;
constexpr DWORD kMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

HANDLE report;

void Say(const std::string& text) {
    DWORD wrote = 0;
    ::WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

int Fail(const std::string& what) {
    Say("pxconsolehost: " + what + " failed, error " + std::to_string(::GetLastError()) + "\n");
    return 3;
}

// As the C runtime splits it back.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    return quoted.append(backslashes * 2, L'\\') + L"\"";
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
    return text;
}

std::string Shown(const wchar_t* text, std::size_t length) {
    while (length > 0 && text[length - 1] == L' ') --length;
    std::string shown;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] >= 0x20 && text[i] < 0x7F) {
            shown += static_cast<char>(text[i]);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(text[i]));
            shown += escape;
        }
    }
    return shown;
}

BOOL WINAPI Survive(DWORD /*event*/) { return TRUE; }

}  // namespace

int wmain() {
    report = ::GetStdHandle(STD_OUTPUT_HANDLE);
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr || count < 4) {
        Say("usage: pxconsolehost run|interrupt FOLDER PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const bool interrupt = std::wstring(argv[1]) == L"interrupt";
    std::wstring commandLine;
    for (int i = 3; i < count; ++i) commandLine += (i == 3 ? L"" : L" ") + Quoted(argv[i]);

    ::FreeConsole();
    if (!::AllocConsole()) return Fail("AllocConsole");
    if (!::SetConsoleOutputCP(kCodePage)) return Fail("SetConsoleOutputCP (Wine's console needs a display)");
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE keyboard = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherited, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE) return Fail("opening the console");
    if (!::SetConsoleMode(screen, kMode)) return Fail("SetConsoleMode");
    DWORD modeBefore = 0;
    ::GetConsoleMode(screen, &modeBefore);
    const UINT codePageBefore = ::GetConsoleOutputCP();

    HANDLE input = keyboard;
    HANDLE held = nullptr;
    if (interrupt) {
        if (!::CreatePipe(&input, &held, &inherited, 0)) return Fail("CreatePipe");
        ::SetHandleInformation(held, HANDLE_FLAG_INHERIT, 0);
        // Ctrl+C reaches every process of the console, this one too.
        ::SetConsoleCtrlHandler(Survive, TRUE);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(argv[3], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, argv[2], &startup, &process))
        return Fail("CreateProcessW");
    ::CloseHandle(process.hThread);

    bool interrupted = false;
    if (interrupt) {
        ::CloseHandle(input);
        // Until it has readied the console, and a minute at most.
        for (int wait = 0; wait < 6000 && ::GetConsoleOutputCP() == codePageBefore; ++wait) {
            if (::WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
        }
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        interrupted = ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
        // Its input ends, so that it ends now in any case.
        ::CloseHandle(held);
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    DWORD modeAfter = 0;
    ::GetConsoleMode(screen, &modeAfter);

    std::string text = "code page " + std::to_string(codePageBefore) + " " + std::to_string(::GetConsoleOutputCP()) +
                       "\nmode " + Hex(modeBefore) + " " + Hex(modeAfter) + "\nstatus " + std::to_string(status) + "\n";
    if (interrupt) text += std::string("interrupted ") + (interrupted ? "yes" : "no") + "\n";
    text += "screen\n";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(screen, &info);
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    const SHORT rows = static_cast<SHORT>(info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0 ? 1 : 0));
    for (SHORT y = 0; y < rows; ++y) {
        DWORD got = 0;
        ::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &got);
        text += Shown(row.data(), got) + "\n";
    }
    Say(text);
    return 0;
}
