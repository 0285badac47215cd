/*
 * Pumps the thread's messages for the main form and reports errors in modal boxes. Guarded reaches
 * HandleException through the global pointer, and both exception paths end in ShowError. A form
 * must exist before Run, which otherwise returns at once.
 */
#include "pixdrop/desktop/win32/Application.h"

#include "pixdrop/platform/win32/Windows.h"

namespace px {

TApplication* Application = nullptr;

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
    // Forms go while the global pointer is still set, so a handler failing during their
    // destruction can still report through Guarded.
    forms_.clear();
    if (Application == this) Application = nullptr;
}

void TApplication::Run() {
    TForm* main = MainForm();
    if (main == nullptr || main->Handle() == 0) return;
    main->Show();
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on failure; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void TApplication::ShowException(const std::exception& error) { ShowError(ExceptionText(error.what())); }

void TApplication::ShowError(const std::string& text) {
    // Owned by the main form while it is up, so that the box stays over it and it waits for the box.
    const TForm* main = MainForm();
    const auto owner = main != nullptr ? FromHandle<::HWND>(main->Handle()) : nullptr;
    // A count, not a flag: the box's own loop dispatches messages, so a failing handler can open a
    // second box, taking it to 2, and closing that one leaves 1.
    ++messages_;
    ::MessageBoxW(owner != nullptr && ::IsWindow(owner) ? owner : nullptr, Widen(text).c_str(), Widen(title_).c_str(),
                  MB_OK | MB_ICONERROR);
    --messages_;
}

void TApplication::HandleException(const std::exception_ptr& error) {
    const std::string text = ExceptionDisplayText(error);
    if (!text.empty()) ShowError(text);
}

}  // namespace px
