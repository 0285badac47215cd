#pragma once

// Windows of the converter: a form that receives its window messages through Dispatch, and a
// panel. Handles are the system's window handles.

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

using HWND = std::uintptr_t;  // 0 is always "none"

// A top-level window. Every message it receives goes to Dispatch, whose default is the system's
// handling; no exception leaves a handler: each goes to the application's exception display.
// Dropped files arrive as WM_DROPFILES with the shell's drop handle, once the window accepts them
// (DragAcceptFiles); the handler owns the handle.
class TForm : public TObject {
public:
    TForm() = default;
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;
    std::string ClassName() const override { return "TForm"; }

    virtual void Dispatch(TMessage& message);
    HWND Handle() const { return handle_; }
    void Show();
    // Hands paths to Dispatch as a WM_DROPFILES of their own, as if they had been dropped.
    void FilesDropped(std::vector<std::string> paths);

    // Runs when the window is about to become visible.
    TNotifyEvent OnShow;

protected:
    // Makes the window: a frame of the styles given around a client area of exactly the size given,
    // placed by the system.
    void CreateHandle(const std::string& caption, std::uint32_t style, std::uint32_t exStyle, int clientWidth,
                      int clientHeight);
    // The font of the form and of its children that take their parent's, by name, height (negative
    // for the height of the characters, in pixels) and character set. The form owns it. A face that
    // is not installed gives way to one that is: for Japanese, a Japanese face Windows ships; else
    // one of the character set; last, the system's default GUI face.
    void SetFont(const std::string& name, int height, std::uint8_t charset);

private:
    friend struct TFormWindow;
    HWND handle_ = 0;
    std::uintptr_t font_ = 0;
};

// A raised panel filling its form's client area, in the face colour of a button, with its caption
// centred in the form's font, or in a smaller size of it when the caption would not fit whole
// with a margin on either side.
class TPanel : public TObject {
public:
    TPanel(TForm& owner, const std::string& caption);
    ~TPanel() override;
    TPanel(const TPanel&) = delete;
    TPanel& operator=(const TPanel&) = delete;
    std::string ClassName() const override { return "TPanel"; }

    HWND Handle() const { return handle_; }
    const std::string& Caption() const { return caption_; }

private:
    HWND handle_ = 0;
    std::string caption_;
};

void DragAcceptFiles(HWND window, bool accept);

}  // namespace px
