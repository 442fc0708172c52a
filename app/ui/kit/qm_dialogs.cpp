#include "ui/kit/qm_dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "ui/kit/kit_accessibility.h"
#include "ui/kit/qm_controls.h"
#include "ui/kit/qm_focusable.h"
#include "ui/theme/qm_fonts.h"
#include "ui/theme/qm_radii.h"

namespace {

QColor argb(QRgb v) { return QColor::fromRgba(v); }

// A row of buttons that wraps onto further rows, aligned to the start or the end.
class WrapRow : public QWidget {
 public:
  WrapRow(QList<QWidget *> items, double spacing, bool atStart, QWidget *parent)
      : QWidget(parent), _items(std::move(items)), _spacing(spacing), _atStart(atStart) {
    for (QWidget *w : _items) w->setParent(this);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return doLayout(w, false); }
  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (QWidget *i : _items) {
      w += i->sizeHint().width() + int(_spacing);
      h = std::max(h, i->sizeHint().height());
    }
    return QSize(std::max(0, w - int(_spacing)), h);
  }
  QSize minimumSizeHint() const override { return QSize(0, heightForWidth(width() > 0 ? width() : sizeHint().width())); }

 protected:
  void resizeEvent(QResizeEvent *) override { doLayout(width(), true); }

 private:
  int doLayout(int width, bool apply) const {
    constexpr int kRunSpacing = 8;
    QList<QList<QWidget *>> rows(1);
    int x = 0;
    for (QWidget *i : _items) {
      const int w = i->sizeHint().width();
      if (!rows.back().isEmpty() && x + w > width) {
        rows.append(QList<QWidget *>());
        x = 0;
      }
      rows.back().append(i);
      x += w + int(_spacing);
    }
    int y = 0;
    for (const auto &row : rows) {
      if (row.isEmpty()) continue;
      int rowW = 0, rowH = 0;
      for (QWidget *i : row) {
        rowW += i->sizeHint().width();
        rowH = std::max(rowH, i->sizeHint().height());
      }
      rowW += int(_spacing) * (int(row.size()) - 1);
      int cx = _atStart ? 0 : std::max(0, width - rowW);
      if (apply) {
        for (QWidget *i : row) {
          const QSize s = i->sizeHint();
          i->setGeometry(cx, y + (rowH - s.height()) / 2, s.width(), s.height());
          cx += s.width() + int(_spacing);
        }
      }
      y += rowH + kRunSpacing;
    }
    return std::max(0, y - kRunSpacing);
  }
  QList<QWidget *> _items;
  double _spacing;
  bool _atStart;
};

// The dialog's close button: an 18-pixel cross.
class CloseButton : public QmFocusable {
 public:
  CloseButton(std::function<void()> onClose, QWidget *parent) : QmFocusable(parent) {
    setOnActivate(onClose);
    _onClose = std::move(onClose);
    setFixedSize(26, 26);
    setToolTip(QStringLiteral("Close"));
    setAccessibleName(QStringLiteral("Close"));
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c = QRectF(rect()).center();
    const double h = 18 * 0.3;
    p.setPen(QPen(argb(0xFFB7B7C0), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
    p.drawLine(c + QPointF(-h, h), c + QPointF(h, -h));
    paintFocusRing(p);
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    if (rect().contains(event->position().toPoint()) && _onClose) {
      auto cb = _onClose;
      cb();
    }
  }

 private:
  std::function<void()> _onClose;
};

QLabel *makeLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color);
  l->setPalette(pal);
  return l;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// QmDialog

QmDialog::QmDialog(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props)) {
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(qmDialogPadding(_props.look, _props.padding).toMargins());
  col->setSpacing(0);

  if (_props.title || _props.onClose) {
    _titleRow = new QWidget(this);
    auto *row = new QHBoxLayout(_titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel *title = makeLabel(_props.title.value_or(QString()), _props.titleFont.value_or(QmFonts::theme(14, QFont::DemiBold)),
                              _props.titleColor.value_or(argb(0xFFEEEEEE)), _titleRow);
    title->setAccessibleDescription(QStringLiteral("heading"));
    row->addWidget(title, 1);
    if (_props.onClose) {
      _close = new CloseButton(_props.onClose, _titleRow);
      row->addWidget(_close);
    }
    col->addWidget(_titleRow);
    col->addSpacing(int(qmDialogTitleGap(_props.look, _props.titleGap)));
  }

  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setAutoFillBackground(false);
  if (_props.body) {
    _scroll->setWidget(_props.body);
    _props.body->setAutoFillBackground(false);  // setWidget() turns it on; the frame shows through
  }
  col->addWidget(_scroll, 1);

  auto addStatus = [&](int gapAbove) {
    if (!_props.status || _props.status->isEmpty()) return;
    col->addSpacing(gapAbove);
    _status = makeLabel(*_props.status, QmFonts::theme(12), statusKindColor(_props.statusKind), this);
    _status->setWordWrap(true);
    col->addWidget(_status);
  };
  if (!_props.statusBelowActions) addStatus(8);
  if (!_props.actions.isEmpty()) {
    col->addSpacing(int(qmDialogActionsGap(_props.actionsAtStart, _props.actionsGap)));
    col->addWidget(new WrapRow(_props.actions, _props.actionSpacing, _props.actionsAtStart, this));
  }
  if (_props.statusBelowActions) addStatus(6);
}

QColor QmDialog::background() const {
  return _props.look == QmDialogLook::card ? argb(0xFF292A2E) : argb(0xFF1E1E22);
}
QColor QmDialog::borderColor() const {
  switch (_props.look) {
    case QmDialogLook::card: return argb(0xFF596273);
    case QmDialogLook::panel: return Qt::transparent;
    case QmDialogLook::nativeDialog: return argb(0xFFDDDDDD);
  }
  return Qt::transparent;
}
double QmDialog::borderWidth() const {
  switch (_props.look) {
    case QmDialogLook::card: return 1;
    case QmDialogLook::panel: return 0;
    case QmDialogLook::nativeDialog: return 3;
  }
  return 0;
}
double QmDialog::radius() const { return _props.look == QmDialogLook::card ? QmRadii::rLg : 4; }

double QmDialog::widthIn(double W, double H) const {
  const QmDialogSize s = qmDialogSize(W, H, _props.maxWidth, _props.minWidth);
  if (_props.look != QmDialogLook::nativeDialog) return s.upper;
  const QMarginsF pad = qmDialogPadding(_props.look, _props.padding);
  double natural = pad.left() + pad.right();
  double content = _props.body ? _props.body->sizeHint().width() : 0;
  if (!_props.actions.isEmpty()) {
    double row = 0;
    for (QWidget *a : _props.actions) row += a->sizeHint().width() + _props.actionSpacing;
    content = std::max(content, row - _props.actionSpacing);
  }
  natural += content;
  return std::clamp(natural, s.lower, s.upper);
}

double QmDialog::heightFor(double width, double H) const {
  const QMarginsF pad = qmDialogPadding(_props.look, _props.padding);
  double h = pad.top() + pad.bottom();
  if (_titleRow) h += _titleRow->sizeHint().height() + qmDialogTitleGap(_props.look, _props.titleGap);
  if (_props.body) {
    const int inner = int(width - pad.left() - pad.right());
    h += _props.body->hasHeightForWidth() ? _props.body->heightForWidth(inner) : _props.body->sizeHint().height();
  }
  if (_status) h += (_props.statusBelowActions ? 6 : 8) + _status->heightForWidth(int(width - pad.left() - pad.right()));
  if (!_props.actions.isEmpty()) {
    h += qmDialogActionsGap(_props.actionsAtStart, _props.actionsGap);
    int rowH = 0;
    for (QWidget *a : _props.actions) rowH = std::max(rowH, a->sizeHint().height());
    h += rowH;
  }
  return std::min(h, 0.9 * H);
}

void QmDialog::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double bw = borderWidth();
  const QRectF box = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  p.setPen(bw > 0 ? QPen(borderColor(), bw) : Qt::NoPen);
  p.setBrush(background());
  p.drawRoundedRect(box, radius(), radius());
}

// ---------------------------------------------------------------------------------------------
// Routes

namespace {
QList<QmDialogRoute *> &openRoutes() {
  static QList<QmDialogRoute *> routes;
  return routes;
}
}  // namespace

QmDialogRoute::QmDialogRoute(QWidget *window, QWidget *content, Options options)
    : QWidget(window), _window(window), _content(nullptr), _options(options) {
  setAttribute(Qt::WA_DeleteOnClose, true);
  setGeometry(_window->rect());
  if (_options.blur > 0) _backdrop = qmGaussianBlur(_window->grab().toImage(), _options.blur);
  openRoutes().append(this);
  _window->installEventFilter(this);
  qApp->installEventFilter(this);
  show();
  raise();
  setContent(content);
}

void QmDialogRoute::setContent(QWidget *content) {
  _content = content;
  layoutContent();
  if (!_content) return;
  _content->setParent(this);
  layoutContent();
  _content->show();
  QWidget *first = _content;
  for (QWidget *w : _content->findChildren<QWidget *>()) {
    if (w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      first = w;
      break;
    }
  }
  first->setFocus(Qt::OtherFocusReason);
}

QmDialogRoute::~QmDialogRoute() {
  openRoutes().removeAll(this);
  // Removed by other means (its window went away): the future still completes, with none.
  if (!_closed && onClosed) {
    _closed = true;
    auto cb = std::move(onClosed);
    cb(std::nullopt);
  }
}

QmDialogRoute *QmDialogRoute::topmost() { return openRoutes().isEmpty() ? nullptr : openRoutes().back(); }

QRect QmDialogRoute::contentGeometry() const { return _content ? _content->geometry() : QRect(); }

void QmDialogRoute::layoutContent() {
  setGeometry(_window->rect());
  if (!_content) return;
  if (_options.place) {
    _content->setGeometry(_options.place(size(), _content));
    return;
  }
  // The dialog keeps 16 pixels from the left, top and right edges and 38 from the bottom,
  // and sits on 22 pixels of extra space, a little above the centre.
  const QRectF avail = QRectF(rect()).adjusted(16, 16, -16, -38);
  double w, h;
  if (auto *dialog = dynamic_cast<QmDialog *>(_content)) {
    w = std::min(dialog->widthIn(width(), height()), avail.width());
    h = std::min(dialog->heightFor(w, height()), avail.height() - 22);
  } else {
    const QSize s = _content->sizeHint();
    w = std::min<double>(s.width(), avail.width());
    h = std::min<double>(s.height(), avail.height() - 22);
  }
  const double x = avail.left() + (avail.width() - w) / 2;
  const double y = avail.top() + (avail.height() - (h + 22)) / 2;
  _content->setGeometry(QRectF(x, y, w, h).toRect());
}

void QmDialogRoute::close(std::optional<QVariant> result) {
  if (_closed) return;
  _closed = true;
  openRoutes().removeAll(this);
  qApp->removeEventFilter(this);
  auto cb = std::move(onClosed);
  onClosed = nullptr;
  hide();
  deleteLater();
  if (cb) cb(std::move(result));
}

void QmDialogRoute::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (!_backdrop.isNull()) p.drawImage(rect(), _backdrop);
  p.fillRect(rect(), _options.barrierColor);
  if (_content && dynamic_cast<QmDialog *>(_content)) {
    // The theme's dialog shadow (0x4D000000, elevation 5), drawn as widening soft rings.
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(_content->geometry()).translated(0, 3);
    p.setPen(Qt::NoPen);
    for (int i = 5; i >= 1; --i) {
      p.setBrush(QColor(0, 0, 0, 0x4D / 6));
      p.drawRoundedRect(r.adjusted(-i, -i, i, i), 8 + i, 8 + i);
    }
  }
}

void QmDialogRoute::mousePressEvent(QMouseEvent *event) {
  // A press on the barrier (outside the content) dismisses only a dismissible route.
  if (_content && _content->geometry().contains(event->position().toPoint())) return;
  event->accept();
  if (_options.barrierDismissible) close(std::nullopt);
}

bool QmDialogRoute::eventFilter(QObject *watched, QEvent *event) {
  if (watched == _window && event->type() == QEvent::Resize) {
    layoutContent();
    return false;
  }
  if (topmost() != this) return false;
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
    auto *ke = static_cast<QKeyEvent *>(event);
    if (event->type() == QEvent::KeyPress && ke->key() == Qt::Key_Escape) {
      if (_options.barrierDismissible) close(std::nullopt);
      return true;  // the dismiss key never reaches the screens below
    }
    // Keys aimed at the screens below the route are dropped: the route is modal.
    auto *target = qobject_cast<QWidget *>(watched);
    if (target && target->window() == _window && target != this && !isAncestorOf(target)) return true;
  }
  return false;
}

QmDialogRoute *openQmDialogRoute(QWidget *context, const std::function<QWidget *(QmDialogRoute &)> &builder,
                                 QmDialogRoute::Options options) {
  QWidget *window = context->window();
  auto *route = new QmDialogRoute(window, nullptr, options);
  route->setContent(builder(*route));
  return route;
}

QWidget *buildQmChoiceDialog(QmDialogRoute &route, const QString &title, const QString &message,
                             const QList<std::pair<QString, bool>> &buttons, const std::function<QVariant(int)> &valueOf) {
  auto *body = new QLabel(message);
  body->setWordWrap(true);
  body->setFont(QmFonts::theme(13));
  QPalette pal = body->palette();
  pal.setColor(QPalette::WindowText, argb(0xFFE6E6E6));
  body->setPalette(pal);
  QList<QWidget *> actions;
  QPointer<QmDialogRoute> routePtr(&route);
  for (int i = 0; i < buttons.size(); ++i) {
    QmButton::Props b;
    b.label = buttons[i].first;
    b.kind = buttons[i].second ? QmButtonKind::primary : QmButtonKind::dialog;
    b.onPressed = [routePtr, valueOf, i] {
      if (routePtr) routePtr->close(valueOf(i));
    };
    actions << new QmButton(b);
  }
  QmDialog::Props d;
  d.title = title;
  d.body = body;
  d.actions = actions;
  d.maxWidth = 480;
  return new QmDialog(d);
}

// ---------------------------------------------------------------------------------------------
// Scrim

QImage qmGaussianBlur(const QImage &source, double sigma) {
  if (sigma <= 0 || source.isNull()) return source;
  // Three box blurs approximate a Gaussian of this sigma closely enough for a backdrop.
  QImage img = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = img.width(), h = img.height();
  const int r = std::max(1, int(std::lround(sigma)));
  std::vector<quint32> line(std::max(w, h));
  auto pass = [&](bool horizontal) {
    const int outer = horizontal ? h : w, len = horizontal ? w : h;
    for (int o = 0; o < outer; ++o) {
      auto px = [&](int i) -> quint32 & {
        return horizontal ? reinterpret_cast<quint32 *>(img.scanLine(o))[i] : reinterpret_cast<quint32 *>(img.scanLine(i))[o];
      };
      for (int i = 0; i < len; ++i) line[i] = px(i);
      int sum[4] = {0, 0, 0, 0};
      auto add = [&](quint32 v, int sign) {
        for (int c = 0; c < 4; ++c) sum[c] += sign * int((v >> (8 * c)) & 0xFF);
      };
      for (int i = -r; i <= r; ++i) add(line[std::clamp(i, 0, len - 1)], 1);
      const int n = 2 * r + 1;
      for (int i = 0; i < len; ++i) {
        quint32 v = 0;
        for (int c = 0; c < 4; ++c) v |= quint32(sum[c] / n) << (8 * c);
        px(i) = v;
        add(line[std::clamp(i - r, 0, len - 1)], -1);
        add(line[std::clamp(i + r + 1, 0, len - 1)], 1);
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
  return img;
}

QmModalScrim::QmModalScrim(QColor color, double blur, QWidget *child, QWidget *parent)
    : QWidget(parent), _color(color), _blur(blur), _child(child) {
  if (_child) _child->setParent(this);
}

void QmModalScrim::refreshBackdrop() {
  _backdrop = QImage();
  if (_blur <= 0 || !parentWidget() || height() <= 40) return;
  // Everything below the 40-pixel menu band, as the parent shows it without this scrim.
  _grabbing = true;
  if (_child) _child->hide();
  QWidget *under = parentWidget();
  const QRect area(mapTo(under, QPoint(0, 40)), QSize(width(), height() - 40));
  setVisible(false);
  const QImage raw = under->grab(area).toImage();
  setVisible(true);
  if (_child) _child->show();
  _grabbing = false;
  _backdrop = qmGaussianBlur(raw, _blur);
  update();
}

void QmModalScrim::paintEvent(QPaintEvent *) {
  if (_grabbing) return;
  QPainter p(this);
  const QRectF band(0, 40, width(), std::max(0, height() - 40));
  if (!_backdrop.isNull()) p.drawImage(band.topLeft(), _backdrop);
  p.fillRect(band, _color);
}

void QmModalScrim::resizeEvent(QResizeEvent *event) {
  if (_child) _child->setGeometry(rect());
  QWidget::resizeEvent(event);
  if (_blur > 0 && isVisible() && !_grabbing) QTimer::singleShot(0, this, [this] { refreshBackdrop(); });
}

void QmModalScrim::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (_blur > 0 && !_grabbing) QTimer::singleShot(0, this, [this] { refreshBackdrop(); });
}

// ---------------------------------------------------------------------------------------------
// Toasts

QmToastView::QmToastView(QWidget *window, QString message, ToastKind kind, int durationMs)
    : QWidget(window), _message(std::move(message)), _kind(kind), _duration(durationMs) {
  setAttribute(Qt::WA_TransparentForMouseEvents, true);  // clicks reach what lies beneath
  installQmAccessibility();
  setAccessibleName(_message);
  setAccessibleDescription(QStringLiteral("live region"));
  _startMs = QDateTime::currentMSecsSinceEpoch();
  _fade = new QTimer(this);
  _fade->setInterval(16);
  connect(_fade, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // Repaint every frame only while the toast fades (its last 500 ms).
  const int fadeStart = std::max(0, durationMs - kToastFadeMs);
  QTimer::singleShot(fadeStart, _fade, qOverload<>(&QTimer::start));
  window->installEventFilter(this);
  place();
  show();
  raise();
}

double QmToastView::opacity() const {
  return toastOpacityAt(_duration, double(QDateTime::currentMSecsSinceEpoch() - _startMs));
}

void QmToastView::place() {
  QWidget *w = parentWidget();
  const QFont font = QmFonts::theme(13);
  const QFontMetricsF fm(font);
  const double maxW = std::min(520.0, w->width() - 32.0);
  const double textW = std::min(fm.horizontalAdvance(_message), maxW - 28);
  const QRectF textRect = fm.boundingRect(QRectF(0, 0, textW + 1, 1000), Qt::TextWordWrap, _message);
  const double boxW = std::min(maxW, textRect.width() + 28);
  const double boxH = std::max(textRect.height(), 13 * 1.4) + 16;
  setGeometry(QRectF((w->width() - boxW) / 2, w->height() - 34 - boxH, boxW, boxH).toAlignedRect());
}

bool QmToastView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void QmToastView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(opacity());
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(argb(0xFF3A3B3E), 1));
  p.setBrush(argb(0xFF2A2B2E));
  p.drawRoundedRect(box, QmRadii::rMd, QmRadii::rMd);
  p.setFont(QmFonts::theme(13));
  p.setPen(toastTextColor(_kind));
  p.drawText(QRectF(rect()).adjusted(14, 8, -14, -8), Qt::AlignCenter | Qt::TextWordWrap, _message);
}

std::function<void()> showToast(QWidget *context, const QString &message, int durationMs, ToastKind kind) {
  QWidget *window = context->window();
  QPointer<QmToastView> view = new QmToastView(window, message, kind, durationMs);
  // The timer and the remove function share one flag: whichever runs first removes the toast.
  auto removed = std::make_shared<bool>(false);
  auto timer = new QTimer(view);
  timer->setSingleShot(true);
  auto remove = [view, removed, timer = QPointer<QTimer>(timer)] {
    if (*removed) return;
    *removed = true;
    if (timer) timer->stop();
    if (view) {
      view->hide();
      view->deleteLater();
    }
  };
  QObject::connect(timer, &QTimer::timeout, view, remove);
  timer->start(durationMs);
  return remove;
}
