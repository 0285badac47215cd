#include "app/MainForm.h"

#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <utility>

#include "app/DropConversion.h"
#include "pixdrop/platform/qt/Application.h"
#include "ui_MainForm.h"

// The icon lives in a static library, whose resources the linker would otherwise drop.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace pixdrop {

namespace {

constexpr int kClientWidth = 242;
constexpr int kClientHeight = 101;

// A proportional Japanese gothic at 12 pixels, whatever the display's resolution. The first two
// names have no fontconfig alias, so the free face is named too; without it the prompt would be
// set in a Latin fallback and overflow the window.
QFont PromptFont() {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

// Shows the wait cursor for as long as a drop is handled.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Releases a drop handle when its handling ends, however it ends.
class DropRelease {
public:
    explicit DropRelease(px::HDROP drop) : drop_(drop) {}
    ~DropRelease() { px::DragFinish(drop_); }
    DropRelease(const DropRelease&) = delete;
    DropRelease& operator=(const DropRelease&) = delete;

private:
    px::HDROP drop_;
};

std::string FailedOutputsText(const std::vector<OutputFailure>& failures) {
    std::string text = "These files could not be written:";
    for (const OutputFailure& failure : failures) text += "\n" + failure.OutputPath + ": " + failure.Reason;
    return text;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent) : px::TForm(parent), ui_(std::make_unique<Ui::MainForm>()) {
    InitResources();
    ui_->setupUi(this);
    Panel1 = ui_->Panel1;
    setFont(PromptFont());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    OnShow = [this](px::TObject* sender) { FormShow(sender); };
}

TMainForm::~TMainForm() = default;

void TMainForm::Dispatch(px::TMessage& message) {
    if (message.Msg == px::WM_DROPFILES)
        WMDropFiles(message);
    else
        px::TForm::Dispatch(message);
}

void TMainForm::FormShow(px::TObject* /*sender*/) {
    px::DragAcceptFiles(Handle(), true);
    // Posted, so that the window is up before a message box comes over it.
    if (!startPaths_.empty())
        QMetaObject::invokeMethod(
            this, [this, paths = std::exchange(startPaths_, {})]() mutable { FilesDropped(std::move(paths)); },
            Qt::QueuedConnection);
}

void TMainForm::DropWhenShown(std::vector<std::string> paths) { startPaths_ = std::move(paths); }

void TMainForm::WMDropFiles(px::TMessage& message) {
    DropOutcome outcome;
    {
        const DropRelease release(static_cast<px::HDROP>(message.WParam));
        const WaitCursor wait;
        outcome = ConvertDrop(DropPaths(static_cast<px::HDROP>(message.WParam)));
    }
    // One drop, one box: the error that ended it, then the outputs that could not be written.
    std::string text = outcome.Error ? px::ExceptionDisplayText(outcome.Error) : "";
    if (!outcome.FailedOutputs.empty()) text += (text.empty() ? "" : "\n\n") + FailedOutputsText(outcome.FailedOutputs);
    if (!text.empty()) px::Application->ShowError(text);
}

}  // namespace pixdrop
