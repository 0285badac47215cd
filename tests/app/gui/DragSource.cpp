// A second program for the window tests.
//   pxdragsource FILE...               a window at (600, 400) that drags FILE as file URLs when pressed
//   pxdragsource --screenshot ID PNG   saves a picture of the X window ID
//   pxdragsource --ink ID              prints LEFT TOP RIGHT BOTTOM, the box around the dark pixels
//                                      of the X window ID inside its outermost ring (a panel's
//                                      bevel); fails when there are none

#include <QApplication>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle("drag source");
        setGeometry(600, 400, 100, 100);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls_);
        drag->setMimeData(mime);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("drop action %d\n", static_cast<int>(action));
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

int PrintInk(WId window) {
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    QRect ink;
    for (int y = 1; y < picture.height() - 1; ++y) {
        for (int x = 1; x < picture.width() - 1; ++x) {
            if (qGray(picture.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
        }
    }
    if (ink.isNull()) {
        std::fprintf(stderr, "no ink in a %dx%d picture\n", picture.width(), picture.height());
        return 1;
    }
    std::printf("%d %d %d %d\n", ink.left(), ink.top(), ink.right(), ink.bottom());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.size() == 3 && args[0] == "--screenshot") {
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(args[1].toULongLong(nullptr, 0));
        return picture.save(args[2], "PNG") ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "--ink") return PrintInk(args[1].toULongLong(nullptr, 0));
    QList<QUrl> urls;
    for (const QString& path : args) urls.push_back(QUrl::fromLocalFile(path));
    DragSource source(urls);
    source.show();
    return QApplication::exec();
}
