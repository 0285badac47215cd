// pixdrop's window: BMP files dropped on it become PPM files beside them.
// pixdrop-window [--] [FILE...]: the FILEs are converted as one drop once the window is up, as if
// they had been dropped on it.

#include <exception>
#include <string>
#include <vector>

#include "app/window/qt/MainForm.h"
#include "pixdrop/desktop/qt/Application.h"

int main(int argc, char** argv) {
    // Every argument is a file. Qt is given none of them, or it would take a file named -style or
    // -display for its own option; a first "--" is allowed for launchers that end their options.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (!files.empty() && files.front() == "--") files.erase(files.begin());
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};

    px::TApplication application(qtArgc, qtArgv);
    try {
        application.Initialize();
        application.SetTitle("pixdrop");
        pixdrop::TMainForm* mainForm = nullptr;
        application.CreateForm(mainForm);
        QApplication::setWindowIcon(mainForm->windowIcon());
        mainForm->DropWhenShown(std::move(files));
        application.Run();
    } catch (const std::exception& e) {
        application.ShowException(e);
    }
    return 0;
}
