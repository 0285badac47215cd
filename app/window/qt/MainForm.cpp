#include "app/window/qt/MainForm.h"

#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <utility>

#include "app/drop/DropConversion.h"
#include "pixdrop/desktop/qt/Application.h"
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
    std::string text;
    {
        const WaitCursor wait;
        text = HandleDrop(static_cast<px::HDROP>(message.WParam));
    }
    if (!text.empty()) px::Application->ShowError(text);
}

}  // namespace pixdrop
