#include "ui/kit/qm_menu_popup.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "ui/theme/qm_fonts.h"

QmPopupStyle QmPopupStyle::contextMenu() { return QmPopupStyle{}; }

QmPopupStyle QmPopupStyle::menuBarPanel(double panelWidth) {
  QmPopupStyle s;
  s.background = QColor::fromRgba(0xFF292A2E);
  s.border = QColor::fromRgba(0xFF555555);
  s.radius = 6;
  s.padding = 6;
  s.sidePadding = 6;
  s.itemHeight = 35;
  s.separatorHeight = 0;
  s.width = panelWidth;
  s.itemPadH = 12;
  s.itemRadius = 3;
  s.shortcutGap = 16;
  s.checkColumn = 14 + 8;
  return s;
}

QmPopupStyle QmPopupStyle::dropdownList(double width) {
  QmPopupStyle s;
  s.background = QColor::fromRgba(0xFF17171A);
  s.border = QColor::fromRgba(0xFF3A3A42);
  s.radius = 3;
  s.padding = 4;
  s.itemHeight = 28;
  s.width = width;
  s.itemPadH = 8;
  s.textPx = 12;
  s.text = QColor::fromRgba(0xFFEEEEEE);
  s.arialText = true;
  return s;
}

QList<QmPopupEntry> QmMenuPopup::entriesOf(const QList<QmMenuItem> &items) {
  QList<QmPopupEntry> out;
  for (const QmMenuItem &item : items) out.append(QmPopupEntry{item, {}});
  return out;
}

QmMenuPopup::QmMenuPopup(QList<QmPopupEntry> entries, QmPopupStyle style, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      _entries(std::move(entries)),
      _style(style) {
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAttribute(Qt::WA_DeleteOnClose, true);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  for (const QmPopupEntry &e : _entries) _hasChecks = _hasChecks || e.item.checked.has_value();
  resize(sizeHint());
}

double QmMenuPopup::entryHeight(const QmPopupEntry &e) const {
  return e.item.separator ? _style.separatorHeight : _style.itemHeight;
}

double QmMenuPopup::contentHeight() const {
  double h = 2 * _style.padding;
  for (const QmPopupEntry &e : _entries) h += entryHeight(e);
  return h;
}

QSize QmMenuPopup::sizeHint() const {
  double w = _style.width;
  if (w <= 0) {
    const QFontMetricsF fm(QmFonts::theme(_style.textPx));
    const QFontMetricsF sm(QmFonts::theme(_style.shortcutPx));
    double widest = 0;
    for (const QmPopupEntry &e : _entries) {
      if (e.item.separator) continue;
      double row = fm.horizontalAdvance(e.item.label);
      if (e.item.shortcut) row += _style.shortcutGap + sm.horizontalAdvance(e.item.shortcut->label());
      if (_hasChecks) row += _style.checkColumn;
      widest = std::max(widest, row);
    }
    w = std::clamp(widest + 2 * _style.itemPadH, 112.0, 280.0);
  }
  return QSize(int(std::ceil(w)), int(std::ceil(std::min(contentHeight(), _maxHeight))));
}

void QmMenuPopup::embed(QWidget *parent) {
  setParent(parent, Qt::Widget);
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(sizeHint());
}

void QmMenuPopup::setMaxHeight(double h) {
  _maxHeight = h;
  resize(sizeHint());
}

QRectF QmMenuPopup::entryRect(int index) const {
  double y = _style.padding - _scroll;
  for (int i = 0; i < index; ++i) y += entryHeight(_entries[i]);
  return QRectF(_style.sidePadding, y, width() - 2 * _style.sidePadding, entryHeight(_entries[index]));
}

int QmMenuPopup::indexAt(QPointF pos) const {
  for (int i = 0; i < _entries.size(); ++i) {
    if (entryHeight(_entries[i]) > 0 && entryRect(i).contains(pos)) return i;
  }
  return -1;
}

bool QmMenuPopup::chooseable(int index) const {
  if (index < 0 || index >= _entries.size()) return false;
  const QmPopupEntry &e = _entries[index];
  return !e.submenu.isEmpty() || e.item.chooseable();
}

void QmMenuPopup::popupAt(QPoint globalTopLeft) {
  resize(sizeHint());
  move(globalTopLeft);
  show();
  setFocus(Qt::PopupFocusReason);
}

void QmMenuPopup::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(_style.border, 1));
  p.setBrush(_style.background);
  p.drawRoundedRect(frame, _style.radius, _style.radius);
  p.setClipRect(rect().adjusted(1, 1, -1, -1));

  const QFont textFont = _style.arialText ? QmFonts::arial(_style.textPx) : QmFonts::theme(_style.textPx);
  const QFont shortcutFont = QmFonts::theme(_style.shortcutPx);
  const QFontMetricsF fm(textFont), sm(shortcutFont);
  for (int i = 0; i < _entries.size(); ++i) {
    const QmPopupEntry &e = _entries[i];
    const QRectF r = entryRect(i);
    if (r.height() <= 0) continue;
    if (e.item.separator) {
      p.setPen(QPen(_style.border, 1));
      p.drawLine(QPointF(r.left() + 8, r.center().y()), QPointF(r.right() - 8, r.center().y()));
      continue;
    }
    const bool enabled = chooseable(i);
    if (i == _hover && enabled) {
      p.setPen(Qt::NoPen);
      p.setBrush(_style.hover);
      p.drawRoundedRect(r, _style.itemRadius, _style.itemRadius);
    }
    double x = r.left() + _style.itemPadH;
    const double right = r.right() - _style.itemPadH;
    const QColor textColor = enabled ? _style.text : _style.disabledText;
    if (_hasChecks) {
      if (e.item.checked.value_or(false)) {
        // A check mark drawn as two strokes in the check column.
        const double m = _style.checkMark;
        const QPointF o(x, r.center().y() - m / 2);
        QPainterPath tick;
        tick.moveTo(o + QPointF(0.15 * m, 0.55 * m));
        tick.lineTo(o + QPointF(0.4 * m, 0.8 * m));
        tick.lineTo(o + QPointF(0.88 * m, 0.25 * m));
        p.setPen(QPen(textColor, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
      }
      x += _style.checkColumn;
    }
    double shortcutW = 0;
    if (e.item.shortcut) {
      const QString s = e.item.shortcut->label();
      shortcutW = sm.horizontalAdvance(s);
      p.setFont(shortcutFont);
      p.setPen(_style.shortcut);
      p.drawText(QRectF(right - shortcutW, r.top(), shortcutW + 1, r.height()), Qt::AlignVCenter | Qt::AlignRight, s);
      shortcutW += _style.shortcutGap;
    }
    if (!e.submenu.isEmpty()) {
      p.setPen(QPen(textColor, 1.4));
      const QPointF c(right - 4, r.center().y());
      p.drawLine(c + QPointF(-3, -4), c);
      p.drawLine(c, c + QPointF(-3, 4));
      shortcutW = 16;
    }
    p.setFont(textFont);
    p.setPen(textColor);
    const double labelW = std::max(0.0, right - shortcutW - x);
    p.drawText(QRectF(x, r.top(), labelW, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(e.item.label, Qt::ElideRight, labelW));
  }
}

void QmMenuPopup::mouseMoveEvent(QMouseEvent *event) {
  const int i = indexAt(event->position());
  if (i != _hover) {
    _hover = i;
    update();
    if (i >= 0 && !_entries[i].submenu.isEmpty()) openSubmenu(i);
  }
}

void QmMenuPopup::leaveEvent(QEvent *) {
  if (!_submenu) {
    _hover = -1;
    update();
  }
}

void QmMenuPopup::mouseReleaseEvent(QMouseEvent *event) {
  if (!rect().contains(event->position().toPoint())) {
    finish(nullptr);
    return;
  }
  choose(indexAt(event->position()));
}

void QmMenuPopup::choose(int index) {
  if (!chooseable(index)) return;
  if (!_entries[index].submenu.isEmpty()) {
    openSubmenu(index);
    return;
  }
  finish(&_entries[index].item);
}

void QmMenuPopup::openSubmenu(int index) {
  if (_submenu) _submenu->close();
  auto *sub = new QmMenuPopup(entriesOf(_entries[index].submenu), _style, this);
  sub->_parentPopup = this;
  _submenu = sub;
  QPointer<QmMenuPopup> self(this);
  sub->onClosed = [self, sub](const QmMenuItem *chosen) {
    if (!self) return;
    if (self->_submenu == sub) self->_submenu = nullptr;
    if (chosen) self->finish(chosen);
  };
  const QRectF r = entryRect(index);
  sub->popupAt(mapToGlobal(QPoint(width() - 4, int(r.top()) - int(_style.padding))));
}

void QmMenuPopup::keyPressEvent(QKeyEvent *event) {
  auto step = [&](int dir) {
    if (_entries.isEmpty()) return;
    int i = _hover;
    for (int n = 0; n < _entries.size(); ++n) {
      i = (i + dir + int(_entries.size())) % int(_entries.size());
      if (chooseable(i)) break;
    }
    _hover = i;
    update();
  };
  switch (event->key()) {
    case Qt::Key_Down: step(1); break;
    case Qt::Key_Up: step(-1); break;
    case Qt::Key_Right: if (_hover >= 0 && !_entries[_hover].submenu.isEmpty()) openSubmenu(_hover); break;
    case Qt::Key_Left: if (_parentPopup) close(); break;
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Space: choose(_hover); break;
    case Qt::Key_Escape: finish(nullptr); break;
    default: QWidget::keyPressEvent(event);
  }
}

void QmMenuPopup::wheelEvent(QWheelEvent *event) {
  const double overflow = std::max(0.0, contentHeight() - height());
  _scroll = std::clamp(_scroll - event->angleDelta().y() / 4.0, 0.0, overflow);
  update();
}

void QmMenuPopup::finish(const QmMenuItem *chosen) {
  if (_finished) return;
  _finished = true;
  if (chosen) _chosen = *chosen;
  close();
}

void QmMenuPopup::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  _finished = true;
  if (_submenu) _submenu->close();
  // Report after the panel is gone, so an action that opens something new opens it cleanly.
  auto cb = std::move(onClosed);
  onClosed = nullptr;
  if (cb) {
    const std::optional<QmMenuItem> chosen = _chosen;
    QTimer::singleShot(0, qApp, [cb, chosen] { cb(chosen ? &*chosen : nullptr); });
  }
}
