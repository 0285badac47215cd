// pixdrop's window: BMP files dropped on it become PPM files beside them.

#include <exception>

#include "app/MainForm.h"
#include "pixdrop/platform/qt/Application.h"

int main(int argc, char** argv) {
    px::TApplication application(argc, argv);
    try {
        application.Initialize();
        application.SetTitle("pixdrop");
        pixdrop::TMainForm* mainForm = nullptr;
        application.CreateForm(mainForm);
        QApplication::setWindowIcon(mainForm->windowIcon());
        application.Run();
    } catch (const std::exception& e) {
        application.ShowException(e);
    }
    return 0;
}
