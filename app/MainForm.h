#pragma once

// The converter's window: one fixed-size frame whose whole client area is a panel with the drop
// prompt. Files dropped on it are converted as one drop.

#include <memory>

#include "pixdrop/platform/qt/Forms.h"

namespace Ui {
class MainForm;
}

namespace pixdrop {

class TMainForm : public px::TForm {
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void Dispatch(px::TMessage& message) override;
    void FormShow(px::TObject* sender);
    void WMDropFiles(px::TMessage& message);

    px::TPanel* Panel1;

private:
    std::unique_ptr<Ui::MainForm> ui_;
};

}  // namespace pixdrop
