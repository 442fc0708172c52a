#include "ui/kit/qm_menus.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QVBoxLayout>
#include <cmath>

#include "ui/kit/breakpoints.h"
#include "ui/kit/qm_menu_popup.h"
#include "ui/theme/qm_fonts.h"
#include "ui/theme/qm_surface.h"

// ---------------------------------------------------------------------------------------------
// Context menu

QFuture<void> showQmContextMenu(QWidget *context, QPointF p, const QList<QmMenuItem> &items) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  QWidget *window = context ? context->window() : nullptr;
  const QRectF overlay = window ? QRectF(window->rect()) : QRectF(0, 0, 1e6, 1e6);
  std::optional<QRectF> caller;
  if (context && window && context->isVisible() && context != window) {
    caller = QRectF(context->mapTo(window, QPoint(0, 0)), QSizeF(context->size()));
  }
  const QmContextMenuPlacement place = qmPlaceContextMenu(overlay, caller, p, items);
  auto *popup = new QmMenuPopup(QmMenuPopup::entriesOf(items), QmPopupStyle::contextMenu(), window);
  popup->setMaxHeight(place.maxHeight);
  popup->onClosed = [promise](const QmMenuItem *chosen) {
    if (chosen && chosen->action) chosen->action();
    promise->finish();
  };
  const QPoint origin = window ? window->mapToGlobal(place.topLeft.toPoint()) : place.topLeft.toPoint();
  popup->popupAt(origin);
  return future;
}

// ---------------------------------------------------------------------------------------------
// Menu bar

namespace {

QColor argb(QRgb v) { return QColor::fromRgba(v); }

// One button of the bar: a triangle and the group title, or the menu icon.
class BarButton : public QWidget {
 public:
  BarButton(QString label, bool menuIcon, std::function<void()> onOpen, QWidget *parent)
      : QWidget(parent), _label(std::move(label)), _menuIcon(menuIcon), _onOpen(std::move(onOpen)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(_menuIcon ? QStringLiteral("Menu") : _label);
  }
  QSize sizeHint() const override {
    if (_menuIcon) return QSize(48, 40);
    const QFontMetricsF fm(QmFonts::theme(13, QFont::DemiBold));
    return QSize(int(std::ceil(20 + 8 + 6 + fm.horizontalAdvance(_label) + 20)), 40);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink = argb(0xFFE6E6E6);
    if (_menuIcon) {
      // The menu icon: three bars in a 20-pixel square.
      const QPointF o((width() - 20) / 2.0, (height() - 20) / 2.0);
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      for (int i = 0; i < 3; ++i) p.drawRect(QRectF(o.x() + 3, o.y() + 5 + i * 5, 14, 2));
      return;
    }
    const double top = (height() - 2 - 8) / 2.0;  // 2 pixels of space below the content
    QPainterPath tri;
    tri.moveTo(20, top);
    tri.lineTo(27, top + 4);
    tri.lineTo(20, top + 8);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(tri);
    p.setFont(QmFonts::theme(13, QFont::DemiBold));
    p.setPen(ink);
    p.drawText(QRectF(34, 0, width() - 34, height() - 2), Qt::AlignVCenter | Qt::AlignLeft, _label);
  }
  void mousePressEvent(QMouseEvent *event) override {
    if (event->button() == Qt::LeftButton && _onOpen) _onOpen();
  }
  void keyPressEvent(QKeyEvent *event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space || event->key() == Qt::Key_Down) && _onOpen)
      _onOpen();
    else
      QWidget::keyPressEvent(event);
  }

 private:
  QString _label;
  bool _menuIcon;
  std::function<void()> _onOpen;
};

QmWindowControlsEnsurer &ensurer() {
  static QmWindowControlsEnsurer e;
  return e;
}

}  // namespace

void setQmWindowControlsEnsurer(QmWindowControlsEnsurer ensure) { ensurer() = std::move(ensure); }

QmMenuBar::QmMenuBar(Props props, QWidget *parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setProps(std::move(props));
}

void QmMenuBar::setProps(Props props) {
  _props = std::move(props);
  if (_props.center) _props.center->setParent(this);
  if (_props.trailing) _props.trailing->setParent(this);
  setFixedHeight(int(_props.height));
  _built = false;
  rebuildButtons();
  layoutChildren();
  update();
}

bool QmMenuBar::compact() const { return width() < _props.compactBelow; }

QSize QmMenuBar::sizeHint() const { return QSize(1280, int(_props.height)); }

void QmMenuBar::rebuildButtons() {
  const bool isCompact = compact();
  if (_built && isCompact == _builtCompact) return;
  qDeleteAll(_buttons);
  _buttons.clear();
  if (isCompact) {
    _buttons << new BarButton(QString(), true, [this] { openPanel(0); }, this);
  } else {
    for (int i = 0; i < _props.groups.size(); ++i) {
      _buttons << new BarButton(_props.groups[i].label, false, [this, i] { openPanel(i); }, this);
    }
  }
  for (QWidget *b : _buttons) b->show();
  _built = true;
  _builtCompact = isCompact;
}

QmMenuPopup *QmMenuBar::openPanel(int buttonIndex) {
  if (buttonIndex < 0 || buttonIndex >= _buttons.size()) return nullptr;
  const double panelWidth = qmPopupWidth(qmWindowWidth(this));
  QList<QmPopupEntry> entries;
  if (compact()) {
    for (const QmMenuGroup &g : _props.groups) {
      QmMenuItem head;
      head.label = g.label;
      // Menu-bar panels show no separator lines.
      QList<QmMenuItem> items;
      for (const QmMenuItem &item : g.items) {
        if (!item.separator) items << item;
      }
      entries << QmPopupEntry{head, items};
    }
  } else {
    for (const QmMenuItem &item : _props.groups[buttonIndex].items) entries << QmPopupEntry{item, {}};
  }
  auto *popup = new QmMenuPopup(entries, QmPopupStyle::menuBarPanel(panelWidth), this);
  popup->onClosed = [](const QmMenuItem *chosen) {
    if (chosen && chosen->action) chosen->action();
  };
  QWidget *b = _buttons[buttonIndex];
  // Opens 8 pixels right of and 4 above the usual place below the button (none for the icon).
  const QPoint offset = compact() ? QPoint(0, 0) : QPoint(8, -4);
  popup->popupAt(b->mapToGlobal(QPoint(0, b->height()) + offset));
  return popup;
}

void QmMenuBar::layoutChildren() {
  rebuildButtons();
  int x = compact() ? 2 : 0;
  for (QWidget *b : _buttons) {
    const QSize s = b->sizeHint();
    b->setGeometry(x, 0, s.width(), int(_props.height));
    x += s.width();
  }
  if (_props.trailing) {
    const QSize s = _props.trailing->sizeHint();
    const int h = std::min(s.height(), int(_props.height));
    _props.trailing->setGeometry(width() - s.width(), (int(_props.height) - h) / 2, s.width(), h);
    _props.trailing->show();
  }
  if (_props.center) {
    const QmMenuBarLayout l = qmMenuBarLayout(width(), _props.height, _props.compactBelow);
    _props.center->setVisible(l.showCenter);
    if (l.showCenter) {
      const QSize s = _props.center->sizeHint();
      const int w = std::min(s.width(), int(l.centerBand.width()));
      const int h = std::min(s.height(), int(_props.height));
      _props.center->setGeometry(int(l.centerBand.left() + (l.centerBand.width() - w) / 2), (int(_props.height) - h) / 2, w, h);
    }
  }
}

void QmMenuBar::resizeEvent(QResizeEvent *event) {
  layoutChildren();
  QWidget::resizeEvent(event);
}

void QmMenuBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRectF r = rect();
  if (auto g = QmSurface::laneGradient()) {
    QLinearGradient lg(0, 0, 0, r.height());
    lg.setColorAt(0, g->top);
    lg.setColorAt(1, g->bottom);
    p.fillRect(r, lg);
  } else {
    p.fillRect(r, argb(0xFF2A2B2E));
  }
  p.fillRect(QRectF(0, r.height() - 1, r.width(), 1), argb(0xFF3A3B3E));
  if (QmSurface::enabled) {
    // The control shadow (1 pixel down, blur 2), drawn just inside the bar's bottom edge.
    p.fillRect(QRectF(0, r.height() - 2, r.width(), 1), QColor(0, 0, 0, 0x26));
  }
}

QmWindowChrome::QmWindowChrome(QmMenuBar *menuBar, double height, QWidget *parent)
    : QWidget(parent), _menuBar(menuBar) {
  if (ensurer()) ensurer()();
  setFixedHeight(int(height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (_menuBar) _menuBar->setParent(this);
}

void QmWindowChrome::resizeEvent(QResizeEvent *event) {
  if (_menuBar) _menuBar->setGeometry(rect());
  QWidget::resizeEvent(event);
}

QmWindowDragRegion::QmWindowDragRegion(QWidget *child, QWidget *parent) : QWidget(parent) {
  if (ensurer()) ensurer()();
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

// ---------------------------------------------------------------------------------------------
// WebButton and PageBackButton

WebButton::WebButton(Props props, QWidget *parent) : QmFocusable(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setProps(std::move(props));
}

void WebButton::setProps(Props props) {
  _props = std::move(props);
  setControlEnabled(bool(_props.onPressed));
  // A disabled web button shows the forbidden pointer rather than the arrow.
  setCursor(_props.onPressed ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  setOnActivate(_props.onPressed);
  setRingRadius(_props.radius);
  setToolTip(_props.tooltip.value_or(QString()));
  setAccessibleName(_props.label);
  updateGeometry();
  update();
}

double WebButton::lineHeightFactor(double size) {
  return (std::round(0.905 * size) + std::round(0.212 * size)) / size;
}

namespace {
// Brightens a colour by a share of the way towards white, keeping its alpha.
QColor towardsWhite(const QColor &c, double share) {
  return QColor::fromRgbF(c.redF() + (1 - c.redF()) * share, c.greenF() + (1 - c.greenF()) * share,
                          c.blueF() + (1 - c.blueF()) * share, c.alphaF());
}
}  // namespace

QColor WebButton::currentBackground() const {
  if (!(_hovered && isEnabled())) return _props.background;
  if (_props.liftOnHover) return towardsWhite(_props.background, 0.08);
  return _props.hoverBackground.value_or(_props.background);
}

QColor WebButton::currentBorder() const {
  if (!(_hovered && isEnabled())) return _props.border;
  if (_props.liftOnHover) return towardsWhite(_props.border, 0.08);
  return _props.hoverBorder.value_or(_props.border);
}

QSize WebButton::sizeHint() const {
  const QFont f = QmFonts::arial(_props.fontSize, _props.weight);
  const double text = QFontMetricsF(f).horizontalAdvance(_props.label);
  double h = _props.fontSize * lineHeightFactor(_props.fontSize) + _props.padding.top() + _props.padding.bottom() + 2;
  if (_props.fixedHeight) h = qmTouchHeight(this, *_props.fixedHeight);
  else if (_props.minHeight) h = std::max(h, qmTouchHeight(this, *_props.minHeight));
  return QSize(int(std::ceil(text + _props.padding.left() + _props.padding.right() + 2)), int(std::ceil(h)));
}

QSize WebButton::minimumSizeHint() const {
  return QSize(int(_props.padding.left() + _props.padding.right() + 14), sizeHint().height());
}

void WebButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(isEnabled() ? 1.0 : 0.5);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(currentBorder(), 1));
  p.setBrush(currentBackground());
  p.drawRoundedRect(box, _props.radius, _props.radius);
  const QFont f = QmFonts::arial(_props.fontSize, _props.weight);
  p.setFont(f);
  p.setPen(_props.textColor);
  const QRectF inner = QRectF(rect()).marginsRemoved(_props.padding + QMarginsF(1, 1, 1, 1));
  p.drawText(inner, Qt::AlignCenter, QFontMetricsF(f).elidedText(_props.label, Qt::ElideRight, inner.width()));
  paintFocusRing(p);
}

void WebButton::enterEvent(QEnterEvent *event) {
  _hovered = true;
  update();
  QmFocusable::enterEvent(event);
}

void WebButton::leaveEvent(QEvent *event) {
  _hovered = false;
  update();
  QmFocusable::leaveEvent(event);
}

void WebButton::mousePressEvent(QMouseEvent *event) {
  QmFocusable::mousePressEvent(event);
  _pressed = event->button() == Qt::LeftButton;
  event->accept();
}

void WebButton::mouseReleaseEvent(QMouseEvent *event) {
  const bool tapped = _pressed && rect().contains(event->position().toPoint());
  _pressed = false;
  if (tapped && isEnabled() && _props.onPressed) {
    auto action = _props.onPressed;
    action();
  }
}

PageBackButton::PageBackButton(std::function<void()> onPressed, const QString &label, QColor background, QColor border,
                               QColor hoverBackground, double fontSize, QWidget *parent)
    : WebButton(Props{label, std::move(onPressed), background, border, Qt::white, hoverBackground, std::nullopt, 10,
                      QMarginsF(18, 10, 18, 10), fontSize, QFont::Normal, 44, std::nullopt, std::nullopt, false},
                parent) {}
