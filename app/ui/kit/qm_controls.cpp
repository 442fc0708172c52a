#include "ui/kit/qm_controls.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/kit/breakpoints.h"
#include "ui/theme/qm_fonts.h"
#include "ui/theme/qm_radii.h"
#include "ui/theme/qm_surface.h"

namespace {
QColor argb(QRgb v) { return QColor::fromRgba(v); }
constexpr double kDisabledOpacity = 0.45;
}  // namespace

// ---------------------------------------------------------------------------------------------
// QmButton

QmButton::QmButton(Props props, QWidget *parent) : QmFocusable(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setProps(std::move(props));
}

void QmButton::setProps(Props props) {
  _props = std::move(props);
  setControlEnabled(bool(_props.onPressed));
  setOnActivate(_props.onPressed);
  setRingRadius(_props.kind == QmButtonKind::dialog ? 5 : 3);
  setToolTip(_props.tooltip.value_or(QString()));
  setAccessibleName(_props.label);
  updateGeometry();
  update();
}

QmControlColors QmButton::colors(QmButtonKind kind, bool selected, bool hovered, bool enabled) {
  QmControlColors c;
  switch (kind) {
    case QmButtonKind::normal: c = {argb(0xFF33333D), argb(0xFF46464F)}; break;
    case QmButtonKind::primary: c = {argb(0xFF2F5F8A), argb(0xFF3D78AD)}; break;
    case QmButtonKind::danger: c = {argb(0xFF33333D), argb(0xFF6B2F34)}; break;
    case QmButtonKind::dialog: c = {argb(0xFF343A44), argb(0xFF535B68)}; break;
  }
  if (selected) c = {argb(0xFF2F668F), argb(0xFF5AA9E6)};
  if (hovered && enabled) {
    c = kind == QmButtonKind::dialog ? QmControlColors{argb(0xFF484E59), argb(0xFF8995A8)}
                                     : QmControlColors{argb(0xFF2F668F), argb(0xFF5AA9E6)};
  }
  return c;
}

double QmButton::minimumControlHeight() const {
  const double h = _props.height.value_or(largeMetrics() ? 36 : 22);
  return qmTouchHeight(this, h);
}

QFont QmButton::captionFont() const {
  if (_props.kind == QmButtonKind::dialog) return QmFonts::theme(13);
  return QmFonts::arial(largeMetrics() ? 13 : 11);
}

QSize QmButton::sizeHint() const {
  const bool lg = largeMetrics();
  const double padH = lg ? 14 : 10, padV = lg ? 7 : 4;
  const QFontMetricsF fm(captionFont());
  double content = fm.horizontalAdvance(_props.label);
  if (_props.icon) content += QFontMetricsF(QmFonts::theme(11)).horizontalAdvance(*_props.icon) + 6;
  double lineHeight = fm.height();
  if (!lg && _props.height) lineHeight = 11 * 1.15;
  const double h = std::max(minimumControlHeight(), lineHeight + 2 * padV);
  return QSize(int(std::ceil(content + 2 * padH)), int(std::ceil(h)));
}

QSize QmButton::minimumSizeHint() const {
  const bool lg = largeMetrics();
  return QSize(int(2 * (lg ? 14 : 10) + 12), sizeHint().height());
}

void QmButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  const bool enabled = isEnabled();
  p.setOpacity(enabled ? 1.0 : kDisabledOpacity);
  const bool lg = largeMetrics();
  const QmControlColors c = colors(_props.kind, _props.selected, _hovered, enabled);
  const double radius = lg ? QmRadii::rButton : QmRadii::rSm;
  // Inset by one pixel at the bottom so the 1-pixel drop shadow stays inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -1);
  QmSurface::paintDecoration(p, box, QmSurface::control(c.fill, c.border, radius));

  const double padH = lg ? 14 : 10;
  const QRectF inner = box.adjusted(padH, 0, -padH, 0);
  const QFont font = captionFont();
  const QFontMetricsF fm(font);
  double iconWidth = 0;
  QFont iconFont = QmFonts::theme(11);
  if (_props.icon) iconWidth = QFontMetricsF(iconFont).horizontalAdvance(*_props.icon) + 6;
  const QString caption = fm.elidedText(_props.label, Qt::ElideRight, std::max(0.0, inner.width() - iconWidth));
  const double total = iconWidth + fm.horizontalAdvance(caption);
  double x = inner.left() + std::max(0.0, (inner.width() - total) / 2);
  if (_props.icon) {
    p.setFont(iconFont);
    p.setPen(argb(0xFFEEEEEE));
    p.drawText(QRectF(x, box.top(), iconWidth, box.height()), Qt::AlignVCenter | Qt::AlignLeft, *_props.icon);
    x += iconWidth;
  }
  p.setFont(font);
  p.setPen(_props.kind == QmButtonKind::dialog ? argb(0xFFEEF1F6) : argb(0xFFEEEEEE));
  p.drawText(QRectF(x, box.top(), inner.right() - x, box.height()), Qt::AlignVCenter | Qt::AlignLeft, caption);
  paintFocusRing(p);
}

void QmButton::enterEvent(QEnterEvent *event) {
  _hovered = true;
  update();
  QmFocusable::enterEvent(event);
}

void QmButton::leaveEvent(QEvent *event) {
  _hovered = false;
  update();
  QmFocusable::leaveEvent(event);
}

void QmButton::mousePressEvent(QMouseEvent *event) {
  QmFocusable::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) _pressed = true;
  event->accept();
}

void QmButton::mouseReleaseEvent(QMouseEvent *event) {
  const bool tapped = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  _pressed = false;
  if (tapped && isEnabled() && _props.onPressed) {
    auto action = _props.onPressed;  // the owner may rebuild this button inside the action
    action();
  }
}

// ---------------------------------------------------------------------------------------------
// QmToggle

QmToggle::QmToggle(Props props, QWidget *parent) : QmFocusable(parent), _checked(props.value) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setRingRadius(3);
  _props.value = props.value;
  setProps(std::move(props));
  setOnActivate([this] { tap(); });
}

void QmToggle::setProps(Props props) {
  if (props.value != _props.value) _checked = props.value;
  _props = std::move(props);
  setControlEnabled(_props.enabled);
  setToolTip(_props.tooltip.value_or(QString()));
  setAccessibleName(_props.label);
  updateGeometry();
  update();
}

QmControlColors QmToggle::colors(bool checked, bool hovered, bool enabled) {
  if (checked) return {argb(0xFF2F668F), argb(0xFF5AA9E6)};
  if (hovered && enabled) return {argb(0xFF484E59), argb(0xFF8995A8)};
  return {argb(0xFF33333D), argb(0xFF46464F)};
}

QSize QmToggle::sizeHint() const {
  const QFontMetricsF fm(QmFonts::arial(11));
  double w = fm.horizontalAdvance(_props.label) + 10;
  w = std::max(w, _props.minWidth);
  if (qmIsPhone(this)) w = std::max(w, 32.0);
  const double h = std::max(qmTouchHeight(this, 20), 11 * 1.1 + 6);
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void QmToggle::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
  const QmControlColors c = colors(_checked, _hovered, isEnabled());
  const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -1);
  QmSurface::paintDecoration(p, box, QmSurface::control(c.fill, c.border, QmRadii::rSm, _checked));
  const QFont font = QmFonts::arial(11);
  p.setFont(font);
  p.setPen(_checked ? QColor(Qt::white) : argb(0xFFEEEEEE));
  const QRectF inner = box.adjusted(5, 0, -5, 0);
  p.drawText(inner, Qt::AlignCenter, QFontMetricsF(font).elidedText(_props.label, Qt::ElideRight, inner.width()));
  paintFocusRing(p);
}

void QmToggle::enterEvent(QEnterEvent *event) {
  _hovered = true;
  update();
  QmFocusable::enterEvent(event);
}

void QmToggle::leaveEvent(QEvent *event) {
  _hovered = false;
  update();
  QmFocusable::leaveEvent(event);
}

void QmToggle::mousePressEvent(QMouseEvent *event) {
  QmFocusable::mousePressEvent(event);
  _pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void QmToggle::mouseReleaseEvent(QMouseEvent *event) {
  if (_pressed && rect().contains(event->position().toPoint())) tap();
  _pressed = false;
}

void QmToggle::tap() {
  if (!_props.enabled) return;
  _checked = !_checked;
  update();
  if (_props.onChanged) {
    auto cb = _props.onChanged;
    cb(_checked);
  }
}

// ---------------------------------------------------------------------------------------------
// QmSlider

namespace {
constexpr double kGap = 6;
constexpr double kThumb = 7;
}  // namespace

QmSlider::QmSlider(Props props, QWidget *parent) : QmFocusable(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setProps(std::move(props));
}

void QmSlider::setProps(Props props) {
  _props = std::move(props);
  _model.min = _props.min;
  _model.max = _props.max;
  _model.step = _props.step;
  _model.onChanged = _props.onChanged;
  _model.onChangeEnd = _props.onChangeEnd;
  _model.setOwnerValue(_props.value);
  setAccessibleName(_props.label);
  update();
}

QString QmSlider::readout() const {
  return _props.format ? _props.format(_model.value()) : QString::number(_model.value(), 'f', 2);
}

QSize QmSlider::sizeHint() const { return QSize(int(_props.labelWidth + _props.valueWidth + 120), 28); }
QSize QmSlider::minimumSizeHint() const { return QSize(int(_props.valueWidth + 60), 28); }

QRectF QmSlider::trackRect() const {
  const QFontMetricsF fm(QmFonts::theme(12));
  const double labelW = std::min(_props.labelWidth, fm.horizontalAdvance(_props.label));
  const double valueW = std::max(_props.valueWidth, fm.horizontalAdvance(readout()));
  const double left = labelW + kGap + kThumb;
  const double right = width() - valueW - kGap - kThumb;
  return QRectF(left, height() / 2.0 - 1.5, std::max(1.0, right - left), 3);
}

double QmSlider::valueAtX(double x) const {
  const QRectF t = trackRect();
  const double f = std::clamp((x - t.left()) / t.width(), 0.0, 1.0);
  return _props.min + f * (_props.max - _props.min);
}

void QmSlider::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(isEnabled() ? 1.0 : kDisabledOpacity);
  const QFont font = QmFonts::theme(12);
  const QFontMetricsF fm(font);
  p.setFont(font);
  const double labelW = std::min(_props.labelWidth, fm.horizontalAdvance(_props.label));
  p.setPen(argb(0xFFB7B7C0));
  p.drawText(QRectF(0, 0, labelW, height()), Qt::AlignVCenter | Qt::AlignLeft,
             fm.elidedText(_props.label, Qt::ElideRight, _props.labelWidth));
  const QString value = readout();
  const double valueW = std::max(_props.valueWidth, fm.horizontalAdvance(value));
  p.setPen(argb(0xFFDDDDDD));
  p.drawText(QRectF(width() - valueW, 0, valueW, height()), Qt::AlignVCenter | Qt::AlignRight, value);

  const QRectF t = trackRect();
  const double span = _props.max - _props.min;
  const double f = span > 0 ? std::clamp((_model.value() - _props.min) / span, 0.0, 1.0) : 0.0;
  const double x = t.left() + f * t.width();
  p.setPen(Qt::NoPen);
  p.setBrush(argb(0xFF3A3A42));
  p.drawRoundedRect(t, 1.5, 1.5);
  p.setBrush(argb(0xFF4C8BC4));
  p.drawRoundedRect(QRectF(t.left(), t.top(), x - t.left(), t.height()), 1.5, 1.5);
  if (_model.dragging()) {
    p.setBrush(QColor(0x4C, 0x8B, 0xC4, 40));
    p.drawEllipse(QPointF(x, t.center().y()), 2 * kThumb, 2 * kThumb);
  }
  // Elevation: a soft shadow under the thumb, deeper while pressed.
  p.setBrush(QColor(0, 0, 0, _model.dragging() ? 90 : 60));
  p.drawEllipse(QPointF(x, t.center().y() + (_model.dragging() ? 2 : 1)), kThumb, kThumb);
  p.setBrush(argb(0xFF4C8BC4));
  p.drawEllipse(QPointF(x, t.center().y()), kThumb, kThumb);
  paintFocusRing(p);
}

void QmSlider::mousePressEvent(QMouseEvent *event) {
  QmFocusable::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  _model.gestureStart();
  _model.change(valueAtX(event->position().x()));
  update();
}

void QmSlider::mouseMoveEvent(QMouseEvent *event) {
  if (!_model.dragging()) return;
  _model.change(valueAtX(event->position().x()));
  update();
}

void QmSlider::mouseReleaseEvent(QMouseEvent *event) {
  if (!_model.dragging()) return;
  // The release position is a change of its own before the gesture ends.
  const double v = valueAtX(event->position().x());
  if (_model.snap(v) != _model.value()) _model.change(v);
  _model.gestureEnd(v);
  update();
}

void QmSlider::setValueFromAssistive(double v) {
  if (!isEnabled()) return;
  _model.change(_model.clamp(v));
  update();
}

void QmSlider::stepBy(int steps) {
  const double unit = _props.step > 0 ? _props.step : (_props.max - _props.min) / 100.0;
  setValueFromAssistive(_model.value() + steps * unit);
}

void QmSlider::keyPressEvent(QKeyEvent *event) {
  const double span = _props.max - _props.min;
  const double unit = _props.step > 0 ? _props.step : span / 100.0;
  double target = _model.value();
  switch (event->key()) {
    case Qt::Key_Left: case Qt::Key_Down: target -= unit; break;
    case Qt::Key_Right: case Qt::Key_Up: target += unit; break;
    case Qt::Key_PageDown: target -= span / 10.0; break;
    case Qt::Key_PageUp: target += span / 10.0; break;
    case Qt::Key_Home: target = _props.min; break;
    case Qt::Key_End: target = _props.max; break;
    default: QmFocusable::keyPressEvent(event); return;
  }
  // A keyboard change comes without a gesture, so it commits at once.
  _model.change(_model.clamp(target));
  update();
  event->accept();
}

// ---------------------------------------------------------------------------------------------
// QmPhoneTouch

QmPhoneTouch::QmPhoneTouch(QWidget *child, QWidget *parent) : QWidget(parent), _child(child) {
  if (_child) _child->setParent(this);
}

QSize QmPhoneTouch::sizeHint() const {
  QSize s = _child ? _child->sizeHint() : QSize();
  if (qmIsPhone(this)) s.setHeight(std::max(s.height(), 32));
  return s;
}

void QmPhoneTouch::resizeEvent(QResizeEvent *event) {
  if (_child) {
    const QSize cs = _child->sizeHint();
    const int h = std::min(height(), cs.height());
    _child->setGeometry(0, (height() - h) / 2, std::min(width(), cs.width()), h);
  }
  QWidget::resizeEvent(event);
}

void QmPhoneTouch::showEvent(QShowEvent *event) {
  if (window() != this && window() != _watched) {
    _watched = window();
    _watched->installEventFilter(this);
  }
  QWidget::showEvent(event);
}

bool QmPhoneTouch::eventFilter(QObject *watched, QEvent *event) {
  if (watched == _watched && event->type() == QEvent::Resize) updateGeometry();
  return QWidget::eventFilter(watched, event);
}
