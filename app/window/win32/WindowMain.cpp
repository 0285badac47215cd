// pixdrop's window: BMP files dropped on it become PPM files beside them.
// pixdrop [--] [FILE...]: the FILEs are converted as one drop once the window is up, as if they
// had been dropped on it.

#include <exception>
#include <string>
#include <vector>

#include "app/window/win32/MainForm.h"
#include "pixdrop/desktop/win32/Application.h"
#include "pixdrop/platform/win32/Windows.h"

namespace {

// The arguments after the program's name, in UTF-8; a first "--" is allowed for launchers that end
// their options.
std::vector<std::string> FileArguments() {
    std::vector<std::string> files = px::CommandLineArguments();
    if (!files.empty()) files.erase(files.begin());
    if (!files.empty() && files.front() == "--") files.erase(files.begin());
    return files;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
    px::TApplication application;
    try {
        application.Initialize();
        application.SetTitle("pixdrop");
        pixdrop::TMainForm* mainForm = nullptr;
        application.CreateForm(mainForm);
        mainForm->DropWhenShown(FileArguments());
        application.Run();
    } catch (const std::exception& e) {
        application.ShowException(e);
    }
    return 0;
}
