#include "app/window/win32/MainForm.h"

#include <utility>

#include "app/drop/DropConversion.h"
#include "pixdrop/desktop/win32/Application.h"
#include "pixdrop/platform/win32/Windows.h"

namespace pixdrop {

namespace {

constexpr int kClientWidth = 242;
constexpr int kClientHeight = 101;
// A fixed frame with a system menu and close box, and no minimise or maximise button.
constexpr std::uint32_t kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
// Posted by FormShow: the files the program was started with, handled once the window is up.
constexpr std::uint32_t kDropStartPaths = WM_APP + 1;

// Shows the wait cursor for as long as a drop is handled.
class WaitCursor {
public:
    WaitCursor() : previous_(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { ::SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    ::HCURSOR previous_;
};

}  // namespace

TMainForm::TMainForm() {
    CreateHandle("pixdrop", kStyle, 0, kClientWidth, kClientHeight);
    SetFont("ＭＳ Ｐゴシック", -12, SHIFTJIS_CHARSET);
    panel_ = std::make_unique<px::TPanel>(*this, "ここにBMPファイルをドロップしてください");
    Panel1 = panel_.get();
    OnShow = [this](px::TObject* sender) { FormShow(sender); };
}

TMainForm::~TMainForm() = default;

void TMainForm::Dispatch(px::TMessage& message) {
    // The system's macro names px::WM_DROPFILES here.
    if (message.Msg == WM_DROPFILES)
        WMDropFiles(message);
    else if (message.Msg == kDropStartPaths)
        FilesDropped(std::exchange(startPaths_, {}));
    else
        px::TForm::Dispatch(message);
}

void TMainForm::FormShow(px::TObject* /*sender*/) {
    px::DragAcceptFiles(Handle(), true);
    // Posted, so that the window is up before a message box comes over it.
    if (!startPaths_.empty()) ::PostMessageW(px::FromHandle<::HWND>(Handle()), kDropStartPaths, 0, 0);
}

void TMainForm::DropWhenShown(std::vector<std::string> paths) { startPaths_ = std::move(paths); }

void TMainForm::WMDropFiles(px::TMessage& message) {
    std::string text;
    {
        const WaitCursor wait;
        text = HandleDrop(static_cast<px::HDROP>(message.WParam));
    }
    if (!text.empty()) px::Application->ShowError(text);
}

}  // namespace pixdrop
