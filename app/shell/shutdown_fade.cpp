#include "shell/shutdown_fade.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace qm::shell {

ShutdownFading& ShutdownFading::instance() {
    static ShutdownFading flag;
    return flag;
}

void ShutdownFading::set() {
    if (value_) return;
    value_ = true;
    Q_EMIT changed();
}

void fadeToBlackForShutdown(std::function<void()> done, QObject* context) {
    ShutdownFading::instance().set();
    QTimer::singleShot(kFadeWaitMs, Qt::PreciseTimer, context, std::move(done));
}

ShutdownFade::ShutdownFade(QWidget* parent) : QWidget(parent) {
    setObjectName("shutdown-fade");
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(kFadeMs);
    animation_.setEasingCurve(QEasingCurve::InCubic);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toDouble();
        update();
    });
    connect(&ShutdownFading::instance(), &ShutdownFading::changed, this, &ShutdownFade::start);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
    if (ShutdownFading::instance().value()) start();
}

void ShutdownFade::start() {
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    raise();
    if (animation_.state() != QAbstractAnimation::Running && opacity_ < 1.0) animation_.start();
}

bool ShutdownFade::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return false;
}

void ShutdownFade::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(opacity_ * 255)));
}

}  // namespace qm::shell
