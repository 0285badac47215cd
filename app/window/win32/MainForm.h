#pragma once

// The converter's window: one fixed-size frame whose whole client area is a panel with the drop
// prompt. Files dropped on it are converted as one drop.

#include <memory>
#include <string>
#include <vector>

#include "pixdrop/desktop/win32/Forms.h"

namespace pixdrop {

class TMainForm : public px::TForm {
public:
    TMainForm();
    ~TMainForm() override;
    std::string ClassName() const override { return "TMainForm"; }

    void Dispatch(px::TMessage& message) override;
    void FormShow(px::TObject* sender);
    void WMDropFiles(px::TMessage& message);
    // Files the program was started with: once the window is first shown, they are handled as a
    // drop of those paths, as given.
    void DropWhenShown(std::vector<std::string> paths);

    px::TPanel* Panel1 = nullptr;

private:
    std::unique_ptr<px::TPanel> panel_;
    std::vector<std::string> startPaths_;
};

}  // namespace pixdrop
