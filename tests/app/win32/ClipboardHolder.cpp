// Another program on the system's clipboard, for the clipboard test.
//   pxclipboardholder hold TEXT RELEASE  puts TEXT there, says "held" on standard output and keeps
//                                        the clipboard open until the file RELEASE exists (two
//                                        minutes at most: a test that failed does not keep it)
//   pxclipboardholder show               writes the text the clipboard holds
// Status 1 when the clipboard cannot be had.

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
    int waited = 0;
    while (::GetFileAttributesA(release.c_str()) == INVALID_FILE_ATTRIBUTES && waited < 120'000) {
        ::Sleep(20);
        waited += 20;
    }
    ::CloseClipboard();
    return waited < 120'000 ? 0 : 1;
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
    if (argc == 2 && std::strcmp(argv[1], "show") == 0) return Show();
    std::fputs("usage: pxclipboardholder hold TEXT RELEASE | show\n", stderr);
    return 2;
}
