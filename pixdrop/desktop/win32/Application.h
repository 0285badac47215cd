#pragma once

// The application object: one per program, it owns the forms, runs the message loop and shows
// exceptions to the user in message boxes.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "pixdrop/desktop/win32/Forms.h"
#include "pixdrop/platform/ExceptionDisplay.h"

namespace px {

class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}
    void SetTitle(const std::string& title) { title_ = title; }
    const std::string& GetTitle() const { return title_; }

    // Creates a form; the first becomes the main form, shown by Run.
    template <class TFormClass>
    void CreateForm(TFormClass*& reference) {
        auto form = std::make_unique<TFormClass>();
        reference = form.get();
        forms_.push_back(std::move(form));
    }

    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Shows the main form and handles messages until it is closed.
    void Run();

    // A modal message box over the main form: the title as caption, the error icon, OK, and the
    // message.
    void ShowException(const std::exception& error);
    // The same box with a text of the caller's.
    void ShowError(const std::string& text);
    // What a message handler lets escape: shown, unless it is the silent EAbort.
    void HandleException(const std::exception_ptr& error);
    // While one of those boxes is up: its loop hands on the window's messages, and the forms take no
    // drops from it.
    bool ShowingMessage() const { return messages_ > 0; }

private:
    std::string title_;
    int messages_ = 0;
    std::vector<std::unique_ptr<TForm>> forms_;
};

extern TApplication* Application;

// Runs a message handler's work; what it throws goes to the exception display.
template <class Work>
void Guarded(Work&& work) {
    try {
        work();
    } catch (...) {
        if (Application != nullptr) Application->HandleException(std::current_exception());
    }
}

}  // namespace px
