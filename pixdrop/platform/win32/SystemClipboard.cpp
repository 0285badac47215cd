// The clipboard calls over the system's clipboard. The system's clipboard is opened once for the
// outermost of nested openings, by a hidden window of the process: opened without a window, the
// clipboard would have no owner after it is emptied, and refuse new data.

#include <chrono>
#include <mutex>
#include <thread>

#include "pixdrop/platform/Clipboard.h"
#include "pixdrop/platform/Gdi.h"
#include "pixdrop/platform/win32/Windows.h"

namespace px {

namespace {

struct ClipboardState {
    std::mutex lock;
    int opened = 0;
};

ClipboardState& State() {
    static ClipboardState state;
    return state;
}

HWND Owner() {
    static const HWND window = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = ::DefWindowProcW;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"pixdropClipboardOwner";
        ::RegisterClassW(&windowClass);
        return ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
    }();
    return window;
}

// Another program may hold the clipboard for a moment; it is asked again for about a second.
bool OpenSystemClipboard() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::OpenClipboard(Owner())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

bool OpenClipboard() {
    ClipboardState& state = State();
    const std::lock_guard guard(state.lock);
    if (state.opened == 0 && !OpenSystemClipboard()) return false;
    ++state.opened;
    return true;
}

bool CloseClipboard() {
    ClipboardState& state = State();
    const std::lock_guard guard(state.lock);
    if (state.opened == 0) return false;
    if (--state.opened == 0) ::CloseClipboard();
    return true;
}

bool EmptyClipboard() { return ::EmptyClipboard() != 0; }

HANDLE GetClipboardData(std::uint16_t format) { return ToHandle(::GetClipboardData(format)); }

// The system cannot take a format away on its own; 0 leaves what is there. What it refuses stays
// ours to free.
HANDLE SetClipboardData(std::uint16_t format, HANDLE handle) {
    if (handle == 0) return 0;
    if (::SetClipboardData(format, FromHandle<::HANDLE>(handle)) != nullptr) return handle;
    if (format == CF_PALETTE)
        px::DeleteObject(handle);
    else
        px::GlobalFree(handle);
    return 0;
}

}  // namespace px
