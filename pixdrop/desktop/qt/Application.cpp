/*
 * Holds the Qt application object and the program's forms, runs the event loop and shows errors in
 * message boxes. The constructor opens the display and then publishes the object through the
 * global Application pointer; exceptions are turned into text that ends up in ShowError.
 */
#include "pixdrop/desktop/qt/Application.h"

#include <QMessageBox>
#include <QWidget>

#include "pixdrop/desktop/qt/Desktop.h"
#include "pixdrop/platform/Exceptions.h"

namespace px {

TApplication* Application = nullptr;

namespace {

// The window program is started under its launcher's name, the one its user knows.
std::string ProgramName(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return "pixdrop";
    const std::string path = argv[0];
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
    // kept; /usr/bin/pix gives pix.
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : qt_(OpenDisplay<QApplication>(ProgramName(argc, argv), argc, argv)) {
    Application = this;
}

TApplication::~TApplication() {
    // The forms go before qt_, since Qt widgets must not outlive the application object.
    forms_.clear();
    if (Application == this) Application = nullptr;
}

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(title));
}

void TApplication::Run() {
    if (QWidget* main = MainForm()) {
        main->show();
        QApplication::exec();
    }
}

void TApplication::ShowException(const std::exception& error) { ShowError(ExceptionText(error.what())); }

void TApplication::ShowError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_), QString::fromStdString(text),
                    QMessageBox::Ok, MainForm());
    // Counted rather than flagged because exec runs a nested event loop, from which another box
    // may open.
    ++messages_;
    box.exec();
    --messages_;
}

void TApplication::HandleException(const std::exception_ptr& error) {
    const std::string text = ExceptionDisplayText(error);
    if (!text.empty()) ShowError(text);
}

}  // namespace px
