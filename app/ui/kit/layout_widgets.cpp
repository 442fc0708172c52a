#include "ui/kit/layout_widgets.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

#include "ui/kit/kit_accessibility.h"
#include "ui/kit/viewport_layout.h"
#include "ui/theme/platform_prefs.h"

namespace {
const QColor kIdle = QColor::fromRgba(0xFF3A3B3E);
const QColor kActive = QColor::fromRgba(0xFF5A8FD8);
constexpr double kSlop = 3;  // pixels along the axis before a press becomes a drag
}  // namespace

SplitterHandle::SplitterHandle(Props props, QWidget *parent) : QWidget(parent), _color(kIdle) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover, true);
  installQmAccessibility();
  _anim = new QVariantAnimation(this);
  _anim->setDuration(80);
  connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    _color = v.value<QColor>();
    update();
  });
  setProps(std::move(props));
}

void SplitterHandle::setProps(Props props) {
  _props = std::move(props);
  setCursor(_props.axis == Qt::Horizontal ? Qt::SplitHCursor : Qt::SplitVCursor);
  if (_props.axis == Qt::Horizontal) {
    setFixedWidth(int(_props.thickness));
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  } else {
    setFixedHeight(int(_props.thickness));
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  setAccessibleName(_props.semanticLabel);
  setAccessibleDescription(_props.semanticValue);
  update();
}

QSize SplitterHandle::sizeHint() const {
  const int t = int(_props.thickness);
  return _props.axis == Qt::Horizontal ? QSize(t, 100) : QSize(100, t);
}

void SplitterHandle::refreshColor() {
  const QColor target = (_hovered || _dragging || hasFocus()) ? kActive : kIdle;
  if (QmPlatformPrefs::reducedMotion()) {
    _anim->stop();
    _color = target;
    update();
    return;
  }
  if (_anim->state() == QAbstractAnimation::Running && _anim->endValue().value<QColor>() == target) return;
  _anim->stop();
  _anim->setStartValue(_color);
  _anim->setEndValue(target);
  _anim->start();
}

void SplitterHandle::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), _color);
}

void SplitterHandle::enterEvent(QEnterEvent *event) {
  _hovered = true;
  refreshColor();
  QWidget::enterEvent(event);
}

void SplitterHandle::leaveEvent(QEvent *event) {
  _hovered = false;
  refreshColor();
  QWidget::leaveEvent(event);
}

void SplitterHandle::focusInEvent(QFocusEvent *event) {
  refreshColor();
  QWidget::focusInEvent(event);
}

void SplitterHandle::focusOutEvent(QFocusEvent *event) {
  refreshColor();
  QWidget::focusOutEvent(event);
}

void SplitterHandle::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  _pressed = true;
  _pressPos = event->position();
  _lastAlong = 0;
}

void SplitterHandle::mouseMoveEvent(QMouseEvent *event) {
  if (!_pressed) return;
  const QPointF d = event->position() - _pressPos;
  const double along = _props.axis == Qt::Horizontal ? d.x() : d.y();
  const double across = _props.axis == Qt::Horizontal ? d.y() : d.x();
  if (!_dragging) {
    // Only a drag along the axis counts; a drag across it is ignored.
    if (std::abs(along) < kSlop || std::abs(along) < std::abs(across)) return;
    _dragging = true;
    _accumulated = 0;
    _lastAlong = 0;
    refreshColor();
    if (_props.onStart) _props.onStart();
  }
  _accumulated += along - _lastAlong;
  _lastAlong = along;
  if (_props.onDrag) _props.onDrag(_accumulated);
}

void SplitterHandle::mouseReleaseEvent(QMouseEvent *) {
  _pressed = false;
  endDrag();
}

void SplitterHandle::cancelDrag() {
  _pressed = false;
  endDrag();
}

void SplitterHandle::endDrag() {
  if (!_dragging) return;
  _dragging = false;
  refreshColor();
  if (_props.onEnd) _props.onEnd();
}

bool SplitterHandle::event(QEvent *event) {
  // A lost pointer grab (a popup, the window losing the mouse) cancels the drag.
  if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate) cancelDrag();
  return QWidget::event(event);
}

void SplitterHandle::mouseDoubleClickEvent(QMouseEvent *) {
  _pressed = false;
  if (_props.onDoubleTap) _props.onDoubleTap();
}

void SplitterHandle::keyPressEvent(QKeyEvent *event) {
  const double step = (event->modifiers() & Qt::ShiftModifier) ? 5 : 1;
  double delta = 0;
  if (_props.axis == Qt::Vertical) {
    if (event->key() == Qt::Key_Down) delta = 8 * step;
    if (event->key() == Qt::Key_Up) delta = -8 * step;
  } else {
    if (event->key() == Qt::Key_Right) delta = 8 * step;
    if (event->key() == Qt::Key_Left) delta = -8 * step;
  }
  if (delta == 0) {
    event->ignore();  // other keys pass on
    return;
  }
  if (_props.onNudge) _props.onNudge(delta);
  event->accept();
}

void SplitterHandle::increase() {
  if (_props.onNudge) _props.onNudge(16);
}

void SplitterHandle::decrease() {
  if (_props.onNudge) _props.onNudge(-16);
}

// ---------------------------------------------------------------------------------------------

MinWindowViewport::MinWindowViewport(QWidget *child, QWidget *parent) : QWidget(parent), _child(child) {
  setLayoutDirection(Qt::LeftToRight);
  if (_child) _child->setParent(this);
  _h = new QScrollBar(Qt::Horizontal, this);
  _v = new QScrollBar(Qt::Vertical, this);
  connect(_h, &QScrollBar::valueChanged, this, [this] { relayout(); });
  connect(_v, &QScrollBar::valueChanged, this, [this] { relayout(); });
  relayout();
}

void MinWindowViewport::relayout() {
  const MinViewportLayout l = minViewportLayout(width(), height());
  const int cw = int(std::ceil(l.childSize.width())), ch = int(std::ceil(l.childSize.height()));
  _h->setVisible(l.scrolls);
  _v->setVisible(l.scrolls);
  if (l.scrolls) {
    const int barH = _h->sizeHint().height(), barW = _v->sizeHint().width();
    _h->setGeometry(0, height() - barH, width() - barW, barH);
    _v->setGeometry(width() - barW, 0, barW, height() - barH);
    _h->setRange(0, std::max(0, cw - width()));
    _h->setPageStep(width());
    _v->setRange(0, std::max(0, ch - height()));
    _v->setPageStep(height());
    _h->raise();
    _v->raise();
  } else {
    _h->setRange(0, 0);
    _v->setRange(0, 0);
  }
  if (_child) _child->setGeometry(-_h->value(), -_v->value(), cw, ch);
}

void MinWindowViewport::resizeEvent(QResizeEvent *event) {
  relayout();
  QWidget::resizeEvent(event);
}

void MinWindowViewport::wheelEvent(QWheelEvent *event) {
  const int dy = event->angleDelta().y(), dx = event->angleDelta().x();
  if (event->modifiers() & Qt::ShiftModifier || (dx != 0 && dy == 0)) _h->setValue(_h->value() - (dx ? dx : dy) / 2);
  else _v->setValue(_v->value() - dy / 2);
  event->accept();
}

// ---------------------------------------------------------------------------------------------

void QmScrollController::attach(QScrollBar *bar) {
  if (!bar || _bars.contains(bar)) return;
  _bars.append(bar);
  _connections.append(QObject::connect(bar, &QScrollBar::valueChanged, bar, [this] {
    if (_listener) _listener();
  }));
}

void QmScrollController::detach(QScrollBar *bar) {
  const qsizetype i = _bars.indexOf(bar);
  if (i < 0) return;
  QObject::disconnect(_connections.takeAt(i));
  _bars.removeAt(i);
}

QScrollBar *QmScrollController::single() const {
  QScrollBar *only = nullptr;
  int live = 0;
  for (const auto &b : _bars) {
    if (b) {
      only = b;
      ++live;
    }
  }
  return live == 1 ? only : nullptr;
}

LinkedScrollPair::LinkedScrollPair() {
  _a._listener = [this] { mirror(_a, _b); };
  _b._listener = [this] { mirror(_b, _a); };
}

LinkedScrollPair::~LinkedScrollPair() { dispose(); }

void LinkedScrollPair::mirror(QmScrollController &source, QmScrollController &target) {
  if (_syncing) return;
  QScrollBar *s = source.single();
  QScrollBar *t = target.single();
  if (!s || !t) return;
  const int offset = std::clamp(s->value(), t->minimum(), t->maximum());
  if (std::abs(offset - t->value()) < 0.01) return;
  _syncing = true;
  struct Reset {
    bool &flag;
    ~Reset() { flag = false; }  // also when the jump throws
  } reset{_syncing};
  t->setValue(offset);
}

void LinkedScrollPair::dispose() {
  for (QmScrollController *c : {&_a, &_b}) {
    for (const auto &conn : c->_connections) QObject::disconnect(conn);
    c->_connections.clear();
    c->_bars.clear();
    c->_listener = nullptr;
  }
}
