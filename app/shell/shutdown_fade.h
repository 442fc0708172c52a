#pragma once
// The fade to black that the exit road runs before the engine stops: 280 ms with an ease-in
// curve over the whole window, after which the layer absorbs all input. It is never undone.

#include <QObject>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace qm::shell {

// The process-wide flag: false at start, set once.
class ShutdownFading : public QObject {
    Q_OBJECT
public:
    static ShutdownFading& instance();
    bool value() const { return value_; }
    void set();
    // Tests start each case from a fresh flag.
    void resetForTest() { value_ = false; }
Q_SIGNALS:
    void changed();

private:
    bool value_ = false;
};

static constexpr int kFadeMs = 280;
static constexpr int kFadeWaitMs = 340;

// Sets the flag and calls done 340 ms later.
void fadeToBlackForShutdown(std::function<void()> done, QObject* context);

// The black layer over the child; a child widget of the window's root, kept on top.
class ShutdownFade : public QWidget {
    Q_OBJECT
public:
    explicit ShutdownFade(QWidget* parent);
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    QVariantAnimation animation_;
    double opacity_ = 0;
};

}  // namespace qm::shell
