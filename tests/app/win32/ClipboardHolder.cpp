// Another program on the system's clipboard, for the clipboard test.
//   pxclipboardholder hold TEXT RELEASE  puts TEXT there, says "held" on standard output and keeps
//                                        the clipboard open until the file RELEASE exists (two
//                                        minutes at most: a test that failed does not keep it)
//   pxclipboardholder keep RELEASE       opens Wine's desktop, says "kept" once the desktop's
//                                        clipboard manager has started, and keeps the desktop open
//                                        until the file RELEASE exists (ten minutes at most)
//   pxclipboardholder show               writes the text the clipboard holds
// Status 1 when the clipboard or the desktop cannot be had.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The clipboard's owner: emptied by a clipboard opened without a window, it would refuse the text.
HWND Owner() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"pxclipboardholder";
    ::RegisterClassW(&windowClass);
    return ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             windowClass.hInstance, nullptr);
}

int Fail(const char* what) {
    std::fprintf(stderr, "pxclipboardholder: %s failed, error %lu\n", what, ::GetLastError());
    return 1;
}

// Whether done() came true within limit milliseconds.
template <typename Done>
bool Within(int limit, Done done) {
    for (int waited = 0; !done(); waited += 20) {
        if (waited >= limit) return false;
        ::Sleep(20);
    }
    return true;
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int Hold(const std::string& text, const std::string& release) {
    if (!::OpenClipboard(Owner())) return Fail("OpenClipboard");
    if (!::EmptyClipboard()) return Fail("EmptyClipboard");
    const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (block == nullptr) return Fail("GlobalAlloc");
    std::memcpy(::GlobalLock(block), text.c_str(), text.size() + 1);
    ::GlobalUnlock(block);
    if (::SetClipboardData(CF_TEXT, block) == nullptr) return Fail("SetClipboardData");
    std::puts("held");
    std::fflush(stdout);
    const bool released = Within(120'000, [&] { return Exists(release); });
    ::CloseClipboard();
    return released ? 0 : 1;
}

// Wine closes its desktop (and soon its server) a second after the last program ends, and the
// clipboard manager of the desktop started next empties the clipboard: what one program copies
// reaches the next only while some program runs, as one always does in a session. A window opens
// the desktop; the manager's first emptying makes it the clipboard's owner.
int Keep(const std::string& release) {
    if (Owner() == nullptr) return Fail("CreateWindowEx");
    if (!Within(60'000, [] { return ::GetClipboardOwner() != nullptr; })) {
        std::fputs("pxclipboardholder: the desktop's clipboard manager did not start\n", stderr);
        return 1;
    }
    std::puts("kept");
    std::fflush(stdout);
    return Within(600'000, [&] { return Exists(release); }) ? 0 : 1;
}

int Show() {
    if (!::OpenClipboard(nullptr)) return Fail("OpenClipboard");
    const HANDLE block = ::GetClipboardData(CF_TEXT);
    if (block != nullptr) std::fputs(static_cast<const char*>(::GlobalLock(block)), stdout);
    if (block != nullptr) ::GlobalUnlock(block);
    ::CloseClipboard();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "keep") == 0) return Keep(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "show") == 0) return Show();
    std::fputs("usage: pxclipboardholder hold TEXT RELEASE | keep RELEASE | show\n", stderr);
    return 2;
}
