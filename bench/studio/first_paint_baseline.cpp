// The baseline of the studio's start-up benchmark: the least a Qt widget program does between
// its application object and its first painted frame. Prints the milliseconds.

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
class Window : public QWidget {
public:
    explicit Window(QElapsedTimer& clock) : clock_(clock) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(0xFF1E1F22));
        if (done_) return;
        done_ = true;
        // Stamped once the paint has been handed on, as the studio's "first_frame" is.
        QTimer::singleShot(0, [this] {
            std::printf("%.3f\n", clock_.nsecsElapsed() / 1e6);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    }

private:
    QElapsedTimer& clock_;
    bool done_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    Window window(clock);
    window.setWindowTitle("baseline");
    window.setGeometry(10, 10, 1280, 720);
    window.show();
    return app.exec();
}
