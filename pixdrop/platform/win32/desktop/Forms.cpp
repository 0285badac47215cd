/*
 * Puts forms and panels on the system's windows. A form's window is created with the form's
 * address, which the window procedure stores with the window at WM_NCCREATE; from then on its
 * messages are packed into a TMessage and go to Dispatch, which hands on to the system's default
 * handling what it does not answer itself. A panel is a child window that paints itself and
 * borrows its parent's font through WM_GETFONT. The form's window must exist before a panel is
 * made on it.
 */
#include "pixdrop/platform/win32/desktop/Forms.h"

#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/ShellDrop.h"
#include "pixdrop/platform/win32/Windows.h"
#include "pixdrop/platform/win32/desktop/Application.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace px {

namespace {

constexpr const wchar_t* kFormClass = L"TForm";
constexpr const wchar_t* kPanelClass = L"TPanel";

::HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

void Register(const wchar_t* name, ::WNDPROC procedure, ::HICON icon) {
    WNDCLASSEXW windowClass{};
    // A class name can be registered once, so a second form or panel stops here and shares the
    // procedure and icon given first.
    if (::GetClassInfoExW(Instance(), name, &windowClass)) return;
    windowClass.cbSize = sizeof windowClass;
    // Any change of size repaints the whole client area, which a centred caption and an edge
    // around it need.
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = Instance();
    windowClass.hIcon = icon;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = name;
    if (::RegisterClassExW(&windowClass) == 0) throw EOutOfResources("Error creating window class");
}

// The program's icon, when its resources hold one.
::HICON ProgramIcon() { return ::LoadIconW(Instance(), L"MAINICON"); }

LRESULT CALLBACK PanelProcedure(::HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto* panel = reinterpret_cast<const TPanel*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The panel's address arrives with this message. It still goes on to the default handling,
    // whose non-zero answer lets the creation continue.
    if (msg == WM_NCCREATE) {
        panel = static_cast<const TPanel*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(panel));
    }
    switch (msg) {
        case WM_ERASEBKGND:
            // WM_PAINT fills the whole client area itself, so erasing before it would only
            // flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const ::HDC dc = ::BeginPaint(window, &paint);
            RECT rect;
            ::GetClientRect(window, &rect);
            ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
            ::DrawEdge(dc, &rect, BDR_RAISEDOUTER, BF_RECT | BF_ADJUST);
            if (panel != nullptr) {
                // The font stays the parent's: it is selected for this drawing and taken out again
                // before EndPaint. With none, the DC's own font is used. BF_ADJUST has shrunk rect
                // by now, so the caption is centred inside the edge.
                const auto font = reinterpret_cast<::HFONT>(::SendMessageW(::GetParent(window), WM_GETFONT, 0, 0));
                const ::HGDIOBJ previous = font != nullptr ? ::SelectObject(dc, font) : nullptr;
                ::SetBkMode(dc, TRANSPARENT);
                ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
                const std::wstring caption = Widen(panel->Caption());
                ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &rect,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_EXPANDTABS);
                if (previous != nullptr) ::SelectObject(dc, previous);
            }
            ::EndPaint(window, &paint);
            return 0;
        }
        default:
            return ::DefWindowProcW(window, msg, wParam, lParam);
    }
}

}  // namespace

// Routes the system's messages for a form to its Dispatch.
struct TFormWindow {
    static LRESULT CALLBACK Procedure(::HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* form = reinterpret_cast<TForm*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (msg == WM_NCCREATE) {
            form = static_cast<TForm*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
            // Set here and not from CreateWindowExW's result, because Dispatch passes handle_ to
            // DefWindowProcW while the creation is still running.
            form->handle_ = ToHandle(window);
        }
        // The few messages that come before WM_NCCREATE.
        if (form == nullptr) return ::DefWindowProcW(window, msg, wParam, lParam);
        TMessage message{msg, wParam, lParam, 0};
        Guarded([&] { form->Dispatch(message); });
        // The window's last message. handle_ is cleared after Dispatch, which still needs it, and
        // a window closed by the user is then not destroyed again by the destructor.
        if (msg == WM_NCDESTROY) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            form->handle_ = 0;
        }
        return message.Result;
    }
};

// Destroying the window sends its last messages while this destructor runs, so they reach TForm's
// own Dispatch and no derived class's. The font goes after the window that hands it out.
TForm::~TForm() {
    if (handle_ != 0) ::DestroyWindow(FromHandle<::HWND>(handle_));
    if (font_ != 0) ::DeleteObject(FromHandle<::HFONT>(font_));
}

void TForm::Dispatch(TMessage& message) {
    switch (message.Msg) {
        case WM_SHOWWINDOW:
            // WParam is 0 when the window is being hidden, so OnShow runs at each showing and not
            // just the first.
            if (message.WParam != 0 && OnShow) OnShow(this);
            break;
        case WM_GETFONT:
            // Returns at once, as the default handling below would overwrite Result with an answer
            // that knows nothing of font_.
            message.Result = static_cast<std::intptr_t>(font_);
            return;
        case WM_DESTROY:
            // Closing the main form ends the program.
            if (Application != nullptr && Application->MainForm() == this) ::PostQuitMessage(0);
            break;
        default:
            break;
    }
    message.Result = ::DefWindowProcW(FromHandle<::HWND>(handle_), message.Msg, message.WParam, message.LParam);
}

void TForm::Show() {
    const auto window = FromHandle<::HWND>(handle_);
    ::ShowWindow(window, SW_SHOWDEFAULT);
    ::UpdateWindow(window);
}

// Takes the path a real drop takes, but straight into Dispatch without the message queue. If no
// drop handle could be made, the message carries 0, for which DragQueryFile answers 0 and
// DragFinish does nothing.
void TForm::FilesDropped(std::vector<std::string> paths) {
    TMessage message{WM_DROPFILES, CreateDropHandle(std::move(paths)), 0, 0};
    Guarded([&] { Dispatch(message); });
}

void TForm::CreateHandle(const std::string& caption, std::uint32_t style, std::uint32_t exStyle, int clientWidth,
                         int clientHeight) {
    Register(kFormClass, &TFormWindow::Procedure, ProgramIcon());
    // The caller gives the client area, the system wants the outer size. With borders of 8 and a
    // top of 31, a client of 400 by 300 becomes -8, -31, 408, 308, and so a window of 416 by 339.
    RECT frame{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const ::HWND window =
        ::CreateWindowExW(exStyle, kFormClass, Widen(caption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, Instance(), this);
    if (window == nullptr) throw EOutOfResources("Error creating window");
}

void TForm::SetFont(const std::string& name, int height, std::uint8_t charset) {
    const ::HFONT font =
        ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Widen(name).c_str());
    if (font == nullptr) throw EOutOfResources("Error creating font");
    // The old font is deleted only once the new one exists, so a failure above leaves the form
    // with the font it had.
    if (font_ != 0) ::DeleteObject(FromHandle<::HFONT>(font_));
    font_ = ToHandle(font);
    if (handle_ != 0) ::InvalidateRect(FromHandle<::HWND>(handle_), nullptr, TRUE);
}

TPanel::TPanel(TForm& owner, const std::string& caption) : caption_(caption) {
    Register(kPanelClass, &PanelProcedure, nullptr);
    // The panel covers the client area as it is now, so the owner must already have its window.
    const auto parent = FromHandle<::HWND>(owner.Handle());
    RECT client;
    ::GetClientRect(parent, &client);
    const ::HWND window = ::CreateWindowExW(0, kPanelClass, Widen(caption).c_str(), WS_CHILD | WS_VISIBLE, 0, 0,
                                            client.right, client.bottom, parent, nullptr, Instance(), this);
    if (window == nullptr) throw EOutOfResources("Error creating window");
    handle_ = ToHandle(window);
}

TPanel::~TPanel() {
    // The parent's window destroys its children with it, and nothing in PanelProcedure clears
    // handle_, so the window may be gone already.
    if (handle_ != 0 && ::IsWindow(FromHandle<::HWND>(handle_))) ::DestroyWindow(FromHandle<::HWND>(handle_));
}

void DragAcceptFiles(HWND window, bool accept) {
    if (window != 0) ::DragAcceptFiles(FromHandle<::HWND>(window), accept ? TRUE : FALSE);
}

}  // namespace px
