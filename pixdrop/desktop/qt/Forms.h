#pragma once

// Windows of the converter: a form that receives window messages through Dispatch, and a panel.

#include <QLabel>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "pixdrop/platform/Graphics.h"

namespace px {

struct TMessage {
    std::uint32_t Msg;
    std::uintptr_t WParam;
    std::intptr_t LParam;
    std::intptr_t Result;
};

inline constexpr std::uint32_t WM_DROPFILES = 0x0233;

using HWND = QWidget*;

// A top-level window. Dropped local files arrive as WM_DROPFILES with a drop handle, once the
// window accepts them (DragAcceptFiles); the handler owns the handle. No exception leaves an
// event handler: each goes to the application's exception display.
class TForm : public QWidget {
public:
    explicit TForm(QWidget* parent = nullptr);

    virtual void Dispatch(TMessage& message);
    HWND Handle() { return this; }
    // Hands local files dropped on the window to Dispatch as WM_DROPFILES.
    void FilesDropped(std::vector<std::string> paths);

    TNotifyEvent OnShow;

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// A raised panel with a centred caption in the face colour of a button.
class TPanel : public QLabel {
public:
    explicit TPanel(QWidget* parent = nullptr);
};

void DragAcceptFiles(HWND window, bool accept);

}  // namespace px
