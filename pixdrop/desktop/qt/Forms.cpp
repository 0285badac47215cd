/*
 * Turns Qt drag, drop and show events into the window messages and callbacks the forms work with.
 * A drag may enter only if it carries local files; a drop's paths go through FilesDropped, which
 * wraps them in a drop handle and passes WM_DROPFILES to Dispatch. Drags and drops are refused
 * while the application's message box is up.
 */
#include "pixdrop/desktop/qt/Forms.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "pixdrop/desktop/qt/Application.h"
#include "pixdrop/platform/ShellDrop.h"

namespace px {

namespace {

std::vector<std::string> LocalPaths(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (mime == nullptr) return paths;
    for (const QUrl& url : mime->urls()) {
        // Web links and other remote URLs are skipped; a mixed drop keeps just its local files.
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    return paths;
}

// Drops that come while the application's message box is up arrive through the box's own loop;
// they are refused rather than handled there.
bool RefusingDrops() { return Application != nullptr && Application->ShowingMessage(); }

}  // namespace

TForm::TForm(QWidget* parent) : QWidget(parent) {}

void TForm::Dispatch(TMessage& /*message*/) {}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs on every show event, not just the first, and passes null as its argument.
    if (OnShow) Guarded([&] { OnShow(nullptr); });
}

void TForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!RefusingDrops() && !LocalPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm::dragMoveEvent(QDragMoveEvent* event) {
    if (RefusingDrops())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TForm::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths = LocalPaths(event->mimeData());
    // Tested again here because a message box may have opened after the drag entered.
    if (paths.empty() || RefusingDrops()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    FilesDropped(std::move(paths));
}

void TForm::FilesDropped(std::vector<std::string> paths) {
    if (RefusingDrops()) return;
    TMessage message{WM_DROPFILES, CreateDropHandle(std::move(paths)), 0, 0};
    Guarded([&] { Dispatch(message); });
}

TPanel::TPanel(QWidget* parent) : QLabel(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Button);
    // Without this the Button role would not be painted, as a plain child widget lets its parent's
    // background show through.
    setAutoFillBackground(true);
}

void DragAcceptFiles(HWND window, bool accept) {
    if (window != nullptr) window->setAcceptDrops(accept);
}

}  // namespace px
