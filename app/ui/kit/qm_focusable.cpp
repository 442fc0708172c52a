#include "ui/kit/qm_focusable.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/kit_accessibility.h"

namespace {
const QColor kRing = QColor::fromRgba(0xFF5AA9E6);

// Whether the user's last input came from the keyboard: focus that arrives without a reason
// of its own (a window activated, a dialog opened) shows the ring only then.
class InputModeTracker : public QObject {
 public:
  static InputModeTracker &instance() {
    static InputModeTracker *tracker = [] {
      auto *t = new InputModeTracker;
      qApp->installEventFilter(t);
      return t;
    }();
    return *tracker;
  }
  bool keyboard = false;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    switch (event->type()) {
      case QEvent::KeyPress: keyboard = true; break;
      case QEvent::MouseButtonPress:
      case QEvent::TouchBegin: keyboard = false; break;
      default: break;
    }
    return false;
  }
};
}  // namespace

QmFocusable::QmFocusable(QWidget *parent) : QWidget(parent) {
  InputModeTracker::instance();
  installQmAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover, true);
}

void QmFocusable::setControlEnabled(bool enabled) {
  setEnabled(enabled);
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (!enabled && hasFocus()) clearFocus();
}

void QmFocusable::activate() {
  if (isEnabled() && _onActivate) _onActivate();
}

void QmFocusable::keyPressEvent(QKeyEvent *event) {
  const int k = event->key();
  if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) {
    if (!event->isAutoRepeat()) activate();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QmFocusable::focusInEvent(QFocusEvent *event) {
  switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: _focusHighlight = true; break;
    case Qt::MouseFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason: _focusHighlight = false; break;
    default: _focusHighlight = InputModeTracker::instance().keyboard;
  }
  update();
  QWidget::focusInEvent(event);
}

void QmFocusable::focusOutEvent(QFocusEvent *event) {
  _focusHighlight = false;
  update();
  QWidget::focusOutEvent(event);
}

void QmFocusable::mousePressEvent(QMouseEvent *event) {
  if (_focusHighlight) {  // the pointer took over from the keyboard
    _focusHighlight = false;
    update();
  }
  QWidget::mousePressEvent(event);
}

void QmFocusable::showEvent(QShowEvent *event) {
  QWidget *w = window();
  if (w != _watchedWindow && w != this) {
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    _watchedWindow->installEventFilter(this);
  }
  QWidget::showEvent(event);
}

bool QmFocusable::eventFilter(QObject *watched, QEvent *event) {
  if (watched == _watchedWindow && event->type() == QEvent::Resize) windowWidthChanged();
  return QWidget::eventFilter(watched, event);
}

void QmFocusable::paintFocusRing(QPainter &p) const {
  if (!_focusHighlight) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(1.0);
  p.setPen(QPen(kRing, 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), _ringRadius, _ringRadius);
  p.restore();
}

namespace {
// Paints the tap target's ring above its content.
class RingOverlay : public QWidget {
 public:
  RingOverlay(QmTap *owner) : QWidget(owner), _owner(owner) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent *) override {
    if (!_owner->focusHighlight()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kRing, 2));
    const double r = _owner->ringRadius();
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
  }

 private:
  QmTap *_owner;
};
}  // namespace

QmTap::QmTap(Props props, QWidget *child, QWidget *parent) : QmFocusable(parent), _child(child) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (_child) layout->addWidget(_child);
  _ring = new RingOverlay(this);
  setProps(std::move(props));
}

void QmTap::setProps(Props props) {
  _props = std::move(props);
  setControlEnabled(bool(_props.onTap));
  setOnActivate(_props.onTap);
  setRingRadius(_props.radius);
  if (_child) {
    // An opaque target takes every press itself; the others let the content see them.
    const bool own = _props.behavior == QmHitBehavior::opaque;
    for (QWidget *w : _child->findChildren<QWidget *>()) w->setAttribute(Qt::WA_TransparentForMouseEvents, own);
    _child->setAttribute(Qt::WA_TransparentForMouseEvents, own);
  }
}

void QmTap::mousePressEvent(QMouseEvent *event) {
  QmFocusable::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  _pressed = true;
  if (_props.onTapDown) _props.onTapDown();
  event->accept();
}

void QmTap::mouseReleaseEvent(QMouseEvent *event) {
  if (!_pressed || event->button() != Qt::LeftButton) return;
  _pressed = false;
  if (rect().contains(event->position().toPoint())) {
    if (_props.onTapUp) _props.onTapUp();
    if (_props.onTap) _props.onTap();
  } else if (_props.onTapCancel) {
    _props.onTapCancel();
  }
}

void QmTap::paintEvent(QPaintEvent *) {}

void QmTap::resizeEvent(QResizeEvent *event) {
  _ring->setGeometry(rect());
  _ring->raise();
  QmFocusable::resizeEvent(event);
}

void QmTap::focusInEvent(QFocusEvent *event) {
  QmFocusable::focusInEvent(event);
  _ring->update();
}

void QmTap::focusOutEvent(QFocusEvent *event) {
  QmFocusable::focusOutEvent(event);
  _ring->update();
}
