#include "ui/kit/qm_dropdown.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

#include "ui/kit/breakpoints.h"
#include "ui/kit/qm_menu_popup.h"
#include "ui/theme/qm_fonts.h"
#include "ui/theme/qm_radii.h"

namespace {
QColor argb(QRgb v) { return QColor::fromRgba(v); }
constexpr double kCaptionGap = 6;
constexpr double kStackGap = 2;
}  // namespace

QmDropdownBase::QmDropdownBase(QWidget *parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void QmDropdownBase::setContent(Look look, QStringList labels, int selected) {
  _look = std::move(look);
  _labels = std::move(labels);
  _selected = selected;
  setAccessibleName(_look.label);
  setEnabled(_look.enabled);
  setFocusPolicy(_look.enabled ? Qt::StrongFocus : Qt::NoFocus);
  updateGeometry();
  update();
}

double QmDropdownBase::fieldHeight() const { return qmIsPhone(this) ? 34 : _look.height; }

QRectF QmDropdownBase::fieldRect() const {
  const double fh = fieldHeight();
  if (_look.bare) return QRectF(0, 0, width(), fh);
  const QFontMetricsF fm(QmFonts::theme(12));
  if (_look.stacked) return QRectF(0, fm.height() + kStackGap, width(), fh);
  const double caption = std::min(fm.horizontalAdvance(_look.label), width() / 2.0);
  return QRectF(caption + kCaptionGap, (height() - fh) / 2, width() - caption - kCaptionGap, fh);
}

QSize QmDropdownBase::sizeHint() const {
  const QFontMetricsF fm(QmFonts::theme(12));
  const double fh = fieldHeight();
  double widest = 40;
  for (const QString &l : _labels) widest = std::max(widest, QFontMetricsF(QmFonts::arial(12)).horizontalAdvance(l));
  const double field = widest + 8 + _look.iconSize + 4;
  if (_look.bare) return QSize(int(std::ceil(field)), int(fh));
  if (_look.stacked) return QSize(int(std::ceil(std::max(field, fm.horizontalAdvance(_look.label)))), int(std::ceil(fm.height() + kStackGap + fh)));
  return QSize(int(std::ceil(fm.horizontalAdvance(_look.label) + kCaptionGap + field)), int(fh));
}

QSize QmDropdownBase::minimumSizeHint() const { return QSize(60, sizeHint().height()); }

void QmDropdownBase::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QFont captionFont = QmFonts::theme(12);
  const QFontMetricsF cm(captionFont);
  const QRectF field = fieldRect();
  if (!_look.bare) {
    p.setFont(captionFont);
    p.setPen(argb(0xFFB7B7C0));
    if (_look.stacked) {
      p.drawText(QRectF(0, 0, width(), cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 cm.elidedText(_look.label, Qt::ElideRight, width()));
    } else {
      const double w = field.left() - kCaptionGap;
      p.drawText(QRectF(0, 0, w, height()), Qt::AlignLeft | Qt::AlignVCenter, cm.elidedText(_look.label, Qt::ElideRight, w));
    }
  }
  p.setPen(QPen(argb(0xFF3A3A42), 1));
  p.setBrush(argb(0xFF17171A));
  p.drawRoundedRect(field.adjusted(0.5, 0.5, -0.5, -0.5), QmRadii::rSm, QmRadii::rSm);

  const double icon = _look.iconSize;
  const QRectF iconBox(field.right() - 4 - icon, field.center().y() - icon / 2, icon, icon);
  if (_selected >= 0) {
    const QFont valueFont = QmFonts::arial(12);
    p.setFont(valueFont);
    p.setPen(argb(0xFFEEEEEE));
    const QRectF text(field.left() + 4, field.top(), iconBox.left() - field.left() - 6, field.height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(valueFont).elidedText(_labels[_selected], Qt::ElideRight, text.width()));
  }
  if (_look.chevron) {
    // The kit's chevron: an open V in a 14 by 14 box.
    const QPointF c = iconBox.center();
    QPainterPath v;
    v.moveTo(c.x() - 4, c.y() - 1.8);
    v.lineTo(c.x(), c.y() + 2.2);
    v.lineTo(c.x() + 4, c.y() - 1.8);
    p.setPen(QPen(argb(0xFFEEEEEE), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
  } else {
    // The platform's arrow: a filled triangle in the muted arrow colour.
    const QPointF c = iconBox.center();
    const double s = icon / 4;
    QPainterPath t;
    t.moveTo(c.x() - s, c.y() - s / 2);
    t.lineTo(c.x() + s, c.y() - s / 2);
    t.lineTo(c.x(), c.y() + s / 2);
    t.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(argb(0xFFB7B7C0));
    p.drawPath(t);
  }
  if (hasFocus()) {
    p.setPen(QPen(argb(0xFF5AA9E6), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(field.adjusted(0.5, 0.5, -0.5, -0.5), QmRadii::rSm, QmRadii::rSm);
  }
}

QmMenuPopup *QmDropdownBase::open() {
  if (!_look.enabled || !isEnabled()) return nullptr;
  // Each entry's action records its index, so equal labels stay distinct.
  auto chosenIndex = std::make_shared<int>(-1);
  QList<QmMenuItem> items;
  for (int i = 0; i < _labels.size(); ++i) {
    QmMenuItem item;
    item.label = _labels[i];
    item.action = [chosenIndex, i] { *chosenIndex = i; };
    items << item;
  }
  const QRectF field = fieldRect();
  auto *popup = new QmMenuPopup(QmMenuPopup::entriesOf(items), QmPopupStyle::dropdownList(field.width()), this);
  QPointer<QmDropdownBase> self(this);
  popup->onClosed = [self, chosenIndex](const QmMenuItem *chosen) {
    if (!self || !chosen) return;  // picking nothing calls nothing
    chosen->action();
    self->picked(*chosenIndex);
  };
  popup->popupAt(mapToGlobal(field.bottomLeft().toPoint()));
  return popup;
}

void QmDropdownBase::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && fieldRect().contains(event->position())) open();
}

void QmDropdownBase::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Space || event->key() == Qt::Key_Down) open();
  else QWidget::keyPressEvent(event);
}
