#include "pixdrop/desktop/win32/Forms.h"

#include <algorithm>
#include <cstdlib>

#include "pixdrop/desktop/win32/Application.h"
#include "pixdrop/platform/Exceptions.h"
#include "pixdrop/platform/ShellDrop.h"
#include "pixdrop/platform/win32/Windows.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace px {

namespace {

constexpr const wchar_t* kFormClass = L"TForm";
constexpr const wchar_t* kPanelClass = L"TPanel";

::HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

void Register(const wchar_t* name, ::WNDPROC procedure, ::HICON icon) {
    WNDCLASSEXW windowClass{};
    if (::GetClassInfoExW(Instance(), name, &windowClass)) return;
    windowClass.cbSize = sizeof windowClass;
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

// Drops that come while the application's message box is up arrive through the box's own loop;
// they are refused rather than handled there, each released unread.
bool RefusingDrops() { return Application != nullptr && Application->ShowingMessage(); }

// Faces Windows ships for Japanese text, tried in turn when the one a form names is not installed:
// the proportional gothic under its Latin name, then the faces of the system's own Japanese text.
constexpr const wchar_t* kJapaneseFaces[] = {L"MS PGothic", L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic",
                                             L"Yu Gothic",  L"Meiryo",       L"MS Gothic"};

// What EnumFontFamiliesExW has found so far: a proportional face wins over one of fixed pitch.
struct FaceSearch {
    std::wstring face;
    bool proportional = false;
};

int CALLBACK FaceFound(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD /*type*/, LPARAM data) {
    auto& search = *reinterpret_cast<FaceSearch*>(data);
    // Faces for vertical writing.
    if (font->lfFaceName[0] == L'@') return 1;
    // The bit is set for faces whose pitch is not fixed.
    const bool proportional = (metrics->tmPitchAndFamily & TMPF_FIXED_PITCH) != 0;
    if (search.face.empty() || (proportional && !search.proportional)) {
        search.face = font->lfFaceName;
        search.proportional = proportional;
    }
    return search.proportional ? 0 : 1;
}

// An installed face of that name with that character set, as the system names it; with no name,
// the first of any name, a proportional one before the others. Empty when there is none.
std::wstring InstalledFace(::HDC dc, const std::wstring& name, BYTE charset) {
    LOGFONTW wanted{};
    wanted.lfCharSet = charset;
    if (name.size() >= LF_FACESIZE) return {};
    name.copy(wanted.lfFaceName, name.size());
    FaceSearch search;
    ::EnumFontFamiliesExW(dc, &wanted, &FaceFound, reinterpret_cast<LPARAM>(&search), 0);
    return search.face;
}

::HFONT FontOf(const std::wstring& face, int height, BYTE charset) {
    return ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// The face named when it is installed; else a Japanese one that Windows ships, for a form in that
// character set, or any face of the set; else the system's default GUI face. Left to itself, the
// system's stand-in for a missing face has drawn Japanese too wide and without its Latin letters.
::HFONT InstalledFont(::HWND window, const std::wstring& name, int height, BYTE charset) {
    const ::HDC dc = ::GetDC(window);
    std::wstring face = InstalledFace(dc, name, charset).empty() ? std::wstring() : name;
    if (face.empty() && charset == SHIFTJIS_CHARSET) {
        for (const wchar_t* japanese : kJapaneseFaces) {
            face = InstalledFace(dc, japanese, charset);
            if (!face.empty()) break;
        }
    }
    if (face.empty() && charset != DEFAULT_CHARSET) face = InstalledFace(dc, L"", charset);
    ::ReleaseDC(window, dc);
    if (!face.empty()) return FontOf(face, height, charset);
    LOGFONTW gui;
    if (::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui) != sizeof gui) return nullptr;
    gui.lfHeight = height;
    return ::CreateFontIndirectW(&gui);
}

// The blank kept between a panel's caption and either side of the panel, and the least height a
// caption is made smaller to.
constexpr int kCaptionMargin = 8;
constexpr int kSmallestCaption = 6;

int TextWidth(::HDC dc, ::HFONT font, const std::wstring& text) {
    const ::HGDIOBJ previous = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, previous);
    return size.cx;
}

// A smaller size of font in which text is at most width pixels wide on dc, for the caller to delete;
// none when text fits in font itself. The smallest size tried is used when none fits.
::HFONT SmallerToFit(::HDC dc, ::HFONT font, const std::wstring& text, int width) {
    const int natural = TextWidth(dc, font, text);
    LOGFONTW smaller;
    if (natural <= width || ::GetObjectW(font, sizeof smaller, &smaller) != sizeof smaller) return nullptr;
    // The height in proportion first, then less until it fits; the sign keeps what the height means.
    const int sign = smaller.lfHeight < 0 ? -1 : 1;
    ::HFONT fitted = nullptr;
    const int proportional = std::abs(smaller.lfHeight) * width / natural;
    for (int height = std::max(proportional, kSmallestCaption); height >= kSmallestCaption; --height) {
        smaller.lfHeight = sign * height;
        const ::HFONT candidate = ::CreateFontIndirectW(&smaller);
        if (candidate == nullptr) break;
        if (fitted != nullptr) ::DeleteObject(fitted);
        fitted = candidate;
        if (TextWidth(dc, fitted, text) <= width) break;
    }
    return fitted;
}

LRESULT CALLBACK PanelProcedure(::HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto* panel = reinterpret_cast<const TPanel*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        panel = static_cast<const TPanel*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(panel));
    }
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const ::HDC dc = ::BeginPaint(window, &paint);
            RECT rect;
            ::GetClientRect(window, &rect);
            const int width = rect.right - rect.left;
            ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
            ::DrawEdge(dc, &rect, BDR_RAISEDOUTER, BF_RECT | BF_ADJUST);
            if (panel != nullptr) {
                const auto font = reinterpret_cast<::HFONT>(::SendMessageW(::GetParent(window), WM_GETFONT, 0, 0));
                const std::wstring caption = Widen(panel->Caption());
                const ::HFONT smaller =
                    font != nullptr ? SmallerToFit(dc, font, caption, width - 2 * kCaptionMargin) : nullptr;
                const ::HGDIOBJ previous =
                    font != nullptr ? ::SelectObject(dc, smaller != nullptr ? smaller : font) : nullptr;
                ::SetBkMode(dc, TRANSPARENT);
                ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
                ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &rect,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_EXPANDTABS);
                if (previous != nullptr) ::SelectObject(dc, previous);
                if (smaller != nullptr) ::DeleteObject(smaller);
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
            form->handle_ = ToHandle(window);
        }
        // The few messages that come before WM_NCCREATE.
        if (form == nullptr) return ::DefWindowProcW(window, msg, wParam, lParam);
        if (msg == WM_DROPFILES && RefusingDrops()) {
            px::DragFinish(static_cast<px::HDROP>(wParam));
            return 0;
        }
        TMessage message{msg, wParam, lParam, 0};
        Guarded([&] { form->Dispatch(message); });
        if (msg == WM_NCDESTROY) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            form->handle_ = 0;
        }
        return message.Result;
    }
};

TForm::~TForm() {
    if (handle_ != 0) ::DestroyWindow(FromHandle<::HWND>(handle_));
    if (font_ != 0) ::DeleteObject(FromHandle<::HFONT>(font_));
}

void TForm::Dispatch(TMessage& message) {
    switch (message.Msg) {
        case WM_SHOWWINDOW:
            if (message.WParam != 0 && OnShow) OnShow(this);
            break;
        case WM_GETFONT:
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

void TForm::FilesDropped(std::vector<std::string> paths) {
    if (RefusingDrops()) return;
    TMessage message{WM_DROPFILES, CreateDropHandle(std::move(paths)), 0, 0};
    Guarded([&] { Dispatch(message); });
}

void TForm::CreateHandle(const std::string& caption, std::uint32_t style, std::uint32_t exStyle, int clientWidth,
                         int clientHeight) {
    Register(kFormClass, &TFormWindow::Procedure, ProgramIcon());
    RECT frame{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const ::HWND window =
        ::CreateWindowExW(exStyle, kFormClass, Widen(caption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, Instance(), this);
    if (window == nullptr) throw EOutOfResources("Error creating window");
}

void TForm::SetFont(const std::string& name, int height, std::uint8_t charset) {
    const ::HFONT font = InstalledFont(FromHandle<::HWND>(handle_), Widen(name), height, charset);
    if (font == nullptr) throw EOutOfResources("Error creating font");
    if (font_ != 0) ::DeleteObject(FromHandle<::HFONT>(font_));
    font_ = ToHandle(font);
    if (handle_ != 0) ::InvalidateRect(FromHandle<::HWND>(handle_), nullptr, TRUE);
}

TPanel::TPanel(TForm& owner, const std::string& caption) : caption_(caption) {
    Register(kPanelClass, &PanelProcedure, nullptr);
    const auto parent = FromHandle<::HWND>(owner.Handle());
    RECT client;
    ::GetClientRect(parent, &client);
    const ::HWND window = ::CreateWindowExW(0, kPanelClass, Widen(caption).c_str(), WS_CHILD | WS_VISIBLE, 0, 0,
                                            client.right, client.bottom, parent, nullptr, Instance(), this);
    if (window == nullptr) throw EOutOfResources("Error creating window");
    handle_ = ToHandle(window);
}

TPanel::~TPanel() {
    if (handle_ != 0 && ::IsWindow(FromHandle<::HWND>(handle_))) ::DestroyWindow(FromHandle<::HWND>(handle_));
}

void DragAcceptFiles(HWND window, bool accept) {
    if (window != 0) ::DragAcceptFiles(FromHandle<::HWND>(window), accept ? TRUE : FALSE);
}

}  // namespace px
