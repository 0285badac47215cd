#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/window/qt/MainForm.h"
#include "pixdrop/desktop/qt/Application.h"
#include "pixdrop/image/LiveCounts.h"
#include "pixdrop/platform/ShellDrop.h"
#include "support/BmpBuilder.h"
#include "support/Skips.h"
#include "support/TempDir.h"

namespace pixdrop {
namespace {

const char* const kPrompt = "ここにBMPファイルをドロップしてください";

struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Closes every message box that the code under test opens, and remembers what it showed. whileUp,
// when given, runs once inside the first box's loop before it is closed, from a timer of its own:
// Qt does not fire a timer again while its handler runs, so a box that whileUp opens is closed too.
class MessageBoxWatcher {
public:
    MessageBoxWatcher() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (whileUp) {
                    QTimer::singleShot(0, std::exchange(whileUp, nullptr));
                    return;
                }
                boxes.push_back({box->windowTitle(), box->text(), box->icon()});
                box->accept();
            }
        });
        timer_.start();
    }
    std::vector<ShownBox> boxes;
    std::function<void()> whileUp;

private:
    QTimer timer_;
};

// Qt delivers drop events only during a real drag, which the tests on a virtual X server make;
// here the paths enter where the drop event hands them on.
void Drop(px::TForm& target, const std::vector<std::string>& paths) { target.FilesDropped(paths); }

// Makes a folder the current one for as long as it lives.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_;
};

pxtest::Bytes WhitePixel() { return pxtest::BuildBmp({.pixels = pxtest::Rows(24, {{0xFFFFFF}})}); }

TEST(MainWindow, IsAFixedFrameFilledByItsPanel) {
    TMainForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "pixdrop");
    EXPECT_EQ(form.size(), QSize(242, 101));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 242, 101));
    EXPECT_EQ(form.Panel1->text(), kPrompt);
    EXPECT_EQ(form.windowIcon().availableSizes().value(0), QSize(32, 32));
}

// Run once more with QT_SCALE_FACTOR=2: on a high-DPI desktop the window keeps its layout in
// device-independent pixels and the desktop's scale makes it bigger.
TEST(MainWindow, ScalesWithTheDesktopWithoutReflowing) {
    TMainForm form;
    form.show();
    const double scale =
        qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1;
    EXPECT_EQ(form.devicePixelRatioF(), scale);
    EXPECT_EQ(form.size(), QSize(242, 101));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 242, 101));
    EXPECT_EQ(QFontInfo(form.Panel1->font()).pixelSize(), 12);
}

TEST(MainWindow, PromptIsSetInAJapaneseGothicAndFits) {
    TMainForm form;
    const QFontInfo font(form.Panel1->font());
    if (font.family() != "IPAPGothic")
        PXTEST_SKIP_FOR_WANT_OF("IPAPGothic is not installed; got " << font.family().toStdString());
    EXPECT_EQ(font.pixelSize(), 12);
    const int frame = 2 * form.Panel1->frameWidth();
    EXPECT_LE(QFontMetrics(form.Panel1->font()).horizontalAdvance(kPrompt), 242 - frame);
}

TEST(MainWindow, AcceptsDropsOnceShown) {
    TMainForm form;
    EXPECT_FALSE(form.acceptDrops());
    form.show();
    EXPECT_TRUE(form.acceptDrops());
}

TEST(MainWindow, DroppedBitmapsBecomePixmaps) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", WhitePixel());
    std::filesystem::create_directory(dir / "日本 語");
    pxtest::WriteFileBytes(dir / "日本 語/b.BMP", WhitePixel());
    TMainForm form;
    form.show();
    MessageBoxWatcher watcher;
    Drop(form, {dir / "a.bmp", dir / "日本 語/b.BMP", dir / "notes.txt"});
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "a.ppm").size(), 14u);
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "日本 語/b.ppm").size(), 14u);
    EXPECT_EQ(px::OpenDropCount(), 0u);
}

TEST(MainWindow, AFailedDropShowsOneMessageBoxAndTheNextDropWorks) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", WhitePixel());
    pxtest::WriteFileBytes(dir / "bad.bmp", pxtest::BuildBmp({.pixels = {0, 0, 0, 0}, .signature = "XX"}));
    pxtest::WriteFileBytes(dir / "c.bmp", WhitePixel());
    TMainForm form;
    form.show();
    MessageBoxWatcher watcher;

    Drop(form, {dir / "a.bmp", dir / "bad.bmp", dir / "c.bmp"});
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "pixdrop");
    EXPECT_EQ(watcher.boxes[0].text, "TPxInternalDIB.LoadFromFile: File type is invalid.");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(std::filesystem::exists(dir / "a.ppm"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.ppm"));
    EXPECT_EQ(px::OpenDropCount(), 0u);

    Drop(form, {dir / "c.bmp"});
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "c.ppm"));
}

// A drag that reaches the window while its message box is up comes through the box's own loop: it
// is refused there, converting nothing and stacking no second box, and once the box is closed the
// window takes drops again.
TEST(MainWindow, RefusesDropsWhileItsMessageBoxIsUp) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "bad.bmp", pxtest::BuildBmp({.pixels = {0, 0, 0, 0}, .signature = "XX"}));
    pxtest::WriteFileBytes(dir / "d.bmp", WhitePixel());
    TMainForm form;
    form.show();
    MessageBoxWatcher watcher;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / "d.bmp")),
                   QUrl::fromLocalFile(QString::fromStdString(dir / "bad.bmp"))});
    bool entered = true;
    bool dropped = true;
    watcher.whileUp = [&] {
        const QPoint middle = form.rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        entered = enter.isAccepted();
        QDropEvent drop(middle, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        dropped = drop.isAccepted();
    };

    Drop(form, {dir / "bad.bmp"});
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_FALSE(entered);
    EXPECT_FALSE(dropped);
    EXPECT_FALSE(std::filesystem::exists(dir / "d.ppm"));
    EXPECT_EQ(px::OpenDropCount(), 0u);

    Drop(form, {dir / "d.bmp"});
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir / "d.ppm"));
}

// The files the program was started with, as a desktop opens them: one drop of the paths as given,
// relative ones from the current folder, once the window is up, and only once.
TEST(MainWindow, FilesItStartsWithAreDroppedOnceItIsShown) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "good.bmp", WhitePixel());
    pxtest::WriteFileBytes(dir / "bad.bmp", pxtest::BuildBmp({.pixels = {0, 0, 0, 0}, .signature = "XX"}));
    pxtest::WriteFileBytes(dir / "other.bmp", WhitePixel());
    const InFolder inDir(dir.Path());
    TMainForm form;
    form.DropWhenShown({"good.bmp", "bad.bmp", "other.bmp"});
    MessageBoxWatcher watcher;

    form.show();
    EXPECT_FALSE(std::filesystem::exists(dir / "good.ppm")) << "converted before the window was up";
    QCoreApplication::processEvents();
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].title, "pixdrop");
    EXPECT_EQ(watcher.boxes[0].text, "TPxInternalDIB.LoadFromFile: File type is invalid.");
    EXPECT_EQ(pxtest::ReadFileBytes(dir / "good.ppm").size(), 14u);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.ppm"));
    EXPECT_EQ(px::OpenDropCount(), 0u);

    std::filesystem::remove(dir / "good.ppm");
    form.hide();
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(watcher.boxes.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "good.ppm")) << "dropped again when shown again";

    Drop(form, {dir / "other.bmp"});
    EXPECT_TRUE(std::filesystem::exists(dir / "other.ppm"));
}

TEST(MainWindow, OutputsThatCannotBeWrittenAreReportedTogether) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", WhitePixel());
    pxtest::WriteFileBytes(dir / "b.bmp", WhitePixel());
    pxtest::WriteFileBytes(dir / "a.BMP", WhitePixel());
    std::filesystem::create_directory(dir / "b.ppm");
    TMainForm form;
    form.show();
    MessageBoxWatcher watcher;
    Drop(form, {dir / "a.bmp", dir / "b.bmp", dir / "a.BMP"});
    ASSERT_EQ(watcher.boxes.size(), 1u);
    const std::string text = watcher.boxes[0].text.toStdString();
    EXPECT_NE(text.find(dir / "b.ppm" + ": Is a directory"), std::string::npos) << text;
    EXPECT_NE(text.find(dir / "a.ppm" + ": Already written from " + (dir / "a.bmp") + "; not overwritten"),
              std::string::npos)
        << text;
}

TEST(MainWindow, ADropThatFailsTwiceShowsBothInOneBox) {
    pxtest::TempDir dir;
    pxtest::WriteFileBytes(dir / "a.bmp", WhitePixel());
    pxtest::WriteFileBytes(dir / "bad.bmp", pxtest::BuildBmp({.pixels = {0, 0, 0, 0}, .signature = "XX"}));
    std::filesystem::create_directory(dir / "a.ppm");
    TMainForm form;
    form.show();
    MessageBoxWatcher watcher;
    Drop(form, {dir / "a.bmp", dir / "bad.bmp"});
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text.toStdString(),
              "TPxInternalDIB.LoadFromFile: File type is invalid.\n\n"
              "These files could not be written:\n" +
                  (dir / "a.ppm") + ": Is a directory");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
}

TEST(ExceptionDisplay, AddsAFullStopAfterLettersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"File type is invalid", "File type is invalid."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Bad RLE Data 4", "Bad RLE Data 4."},  // '4' sorts after '.'
        {"Really!", "Really!"},                 // '!' sorts before '.'
        {"", ""},
        {"日本", "日本."},
    };
    for (const auto& [message, shown] : cases) EXPECT_EQ(px::ExceptionText(message), shown) << message;
}

}  // namespace
}  // namespace pixdrop
