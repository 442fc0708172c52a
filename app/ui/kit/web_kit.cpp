#include "ui/kit/web_kit.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "ui/kit/breakpoints.h"
#include "ui/kit/qm_menu_popup.h"
#include "ui/kit/svg_path.h"
#include "ui/theme/qm_fonts.h"

namespace {
QColor argb(QRgb v) { return QColor::fromRgba(v); }
const QColor kInk = QColor::fromRgba(0xFFEEF5FF);
const QColor kShellBorder = QColor::fromRgba(0x66808080);
const QString kChevron = QStringLiteral("M16.59 8.59 12 13.17 7.41 8.59 6 10l6 6 6-6Z");

QFont webFont(double px, QFont::Weight weight = QFont::Normal) {
  // Fractional sizes (14.4, 15.2) matter here, so the size is set in points at 96 dpi.
  QFont f = QmFonts::arial(px, weight);
  f.setPointSizeF(px * 72.0 / 96.0);
  return f;
}
}  // namespace

double WebFonts::normalHeight() {
  return (std::round(14.4 * 2210 / 2048) + std::round(14.4 * 514 / 2048)) / 14.4;
}

// ---------------------------------------------------------------------------------------------
// Glyphs

WebGlyph::WebGlyph(QString pathData, double size, QColor color, QWidget *parent)
    : QWidget(parent), _data(std::move(pathData)), _size(size), _color(color) {
  setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void WebGlyph::setGlyph(QString pathData, QColor color) {
  if (pathData == _data && color == _color) return;  // repaint only on a change
  _data = std::move(pathData);
  _color = color;
  update();
}

QSize WebGlyph::sizeHint() const { return QSize(int(std::ceil(_size)), int(std::ceil(_size))); }

void WebGlyph::paintGlyph(QPainter &p, const QString &pathData, const QRectF &square, const QColor &color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.translate(square.topLeft());
  p.scale(square.width() / 24.0, square.height() / 24.0);
  p.fillPath(cachedSvgPath(pathData), color);
  p.restore();
}

void WebGlyph::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintGlyph(p, _data, QRectF(0, 0, _size, _size), _color);
}

void paintStrokeGlyph(QPainter &p, StrokeGlyph glyph, const QRectF &square, const QColor &color) {
  static const QPainterPath power = [] {
    QPainterPath path;
    path.moveTo(12, 2);
    path.lineTo(12, 12);
    path.addPath(parseSvgPath(QStringLiteral("M6 5A9 9 0 1 0 18 5")));
    return path;
  }();
  static const QPainterPath pencil = parseSvgPath(QStringLiteral("M4 16L16 4L20 8L8 20L3 21ZM14 6L18 10"));
  static const QPainterPath trash =
      parseSvgPath(QStringLiteral("M3 6L21 6M9 6L9 3L15 3L15 6M6 6L7 21L17 21L18 6M10 10L10 17M14 10L14 17"));
  static const QPainterPath plus = parseSvgPath(QStringLiteral("M12 5L12 19M5 12L19 12"));
  const QPainterPath *path = &power;
  switch (glyph) {
    case StrokeGlyph::power: path = &power; break;
    case StrokeGlyph::pencil: path = &pencil; break;
    case StrokeGlyph::trash: path = &trash; break;
    case StrokeGlyph::plus: path = &plus; break;
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.translate(square.topLeft());
  p.scale(square.width() / 24.0, square.height() / 24.0);
  p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(*path);
  p.restore();
}

// ---------------------------------------------------------------------------------------------
// Fields and labels

QString WebInputDecoration::styleSheet() const {
  auto css = [](const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
  };
  return QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px; padding: %4px %5px; color: #EEF5FF; }"
                        "QLineEdit:focus { border: 1px solid %6; }")
      .arg(css(fill), css(outline))
      .arg(radius)
      .arg(qRound(contentPadding.top()))
      .arg(qRound(contentPadding.left()))
      .arg(css(focusedOutline));
}

WebInputDecoration webInputDecoration(std::optional<QMarginsF> contentPadding) {
  WebInputDecoration d;
  if (contentPadding) d.contentPadding = *contentPadding;
  return d;
}

QWidget *WebLabel::text(const QString &text) {
  auto *l = new QLabel(text);
  l->setFont(webFont(14.4));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, kInk);
  l->setPalette(pal);
  return l;
}

WebLabel::WebLabel(QWidget *label, QWidget *field, std::optional<QString> help, double bottomSpacing, QWidget *parent)
    : QWidget(parent), _field(field) {
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, int(std::round(bottomSpacing)));
  col->setSpacing(0);
  col->addWidget(label);
  col->addSpacing(4);
  col->addWidget(field);
  if (help) {
    col->addSpacing(6);  // 5.6, rounded to whole pixels
    auto *h = new QLabel(*help, this);
    h->setWordWrap(true);
    h->setFont(webFont(12));
    QPalette pal = h->palette();
    pal.setColor(QPalette::WindowText, argb(0xFFB2C4DA));
    h->setPalette(pal);
    col->addWidget(h);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

WebSelectField::WebSelectField(QStringList labels, int selected, std::function<void(int)> onPicked, QWidget *parent)
    : QWidget(parent), _labels(std::move(labels)), _selected(selected), _onPicked(std::move(onPicked)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setEnabled(bool(_onPicked));
  setFocusPolicy(_onPicked ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(_onPicked ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
}

QSize WebSelectField::sizeHint() const {
  const QFontMetricsF fm(webFont(15.2));
  return QSize(200, int(std::ceil(fm.height() + 2 * 7.2 + 2)));
}

void WebSelectField::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(_onPicked ? 1.0 : 0.6);
  const WebInputDecoration d = webInputDecoration(QMarginsF(9.8, 7.2, 9.8, 7.2));
  p.setPen(QPen(hasFocus() ? d.focusedOutline : d.outline, 1));
  p.setBrush(d.fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), d.radius, d.radius);
  const QRectF glyph(width() - 9.8 - 16 + 4.2, (height() - 16) / 2.0, 16, 16);
  if (_selected >= 0) {
    p.setFont(webFont(15.2));
    p.setPen(kInk);
    const QRectF text(9.8, 0, glyph.left() - 9.8 - 4, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(_labels[_selected], Qt::ElideRight, text.width()));
  }
  WebGlyph::paintGlyph(p, kChevron, glyph, kInk);
}

QmMenuPopup *WebSelectField::open() {
  if (!_onPicked) return nullptr;
  auto chosenIndex = std::make_shared<int>(-1);
  QList<QmMenuItem> items;
  for (int i = 0; i < _labels.size(); ++i) {
    QmMenuItem item;
    item.label = _labels[i];
    item.action = [chosenIndex, i] { *chosenIndex = i; };
    items << item;
  }
  QmPopupStyle style = QmPopupStyle::dropdownList(width());
  style.background = argb(0xFF222222);
  style.text = Qt::white;
  style.textPx = 15;
  style.itemHeight = 36;
  auto *popup = new QmMenuPopup(QmMenuPopup::entriesOf(items), style, this);
  QPointer<WebSelectField> self(this);
  popup->onClosed = [self, chosenIndex](const QmMenuItem *chosen) {
    if (!self || !chosen) return;  // a choice of nothing is ignored
    chosen->action();
    self->_onPicked(*chosenIndex);
  };
  popup->popupAt(mapToGlobal(QPoint(0, height())));
  return popup;
}

void WebSelectField::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) open();
}

// ---------------------------------------------------------------------------------------------
// SettingsRange

SettingsRange::SettingsRange(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props)) {
  _model.min = _props.min;
  _model.max = _props.max;
  _model.step = _props.step.value_or(0);
  _model.onChanged = _props.onChanged;
  // Without a commit callback a release reports nothing further.
  _model.onChangeEnd = _props.onChangeEnd ? _props.onChangeEnd : [](double) {};
  _model.setOwnerValue(_props.value);
  setEnabled(bool(_props.onChanged));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(_props.label);
  setAccessibleDescription(_props.label + " " + _props.valueText);  // the slider's spoken value
  setFixedHeight(sizeHint().height());
}

int SettingsRange::divisions() const { return _props.step ? _model.divisions() : 0; }

QSize SettingsRange::sizeHint() const {
  const QFontMetricsF fm(webFont(14.4));
  return QSize(240, int(std::ceil(fm.height() + 4 + 24 + _props.bottomSpacing)));
}

QRectF SettingsRange::trackRect() const {
  const QFontMetricsF fm(webFont(14.4));
  const double top = fm.height() + 4;
  return QRectF(10, top + 12 - 2, width() - 20, 4);
}

double SettingsRange::valueAt(double x) const {
  const QRectF t = trackRect();
  const double f = std::clamp((x - t.left()) / t.width(), 0.0, 1.0);
  return _props.min + f * (_props.max - _props.min);
}

void SettingsRange::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(isEnabled() ? 1.0 : 0.5);
  const QFont f = webFont(14.4);
  p.setFont(f);
  p.setPen(kInk);
  p.drawText(QRectF(0, 0, width(), QFontMetricsF(f).height()), Qt::AlignLeft | Qt::AlignVCenter,
             _props.label + ": " + _props.valueText);
  const QRectF t = trackRect();
  const double span = _props.max - _props.min;
  const double frac = span > 0 ? std::clamp((_model.value() - _props.min) / span, 0.0, 1.0) : 0;
  const double x = t.left() + frac * t.width();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x99, 0xC8, 0xFF, 0x55));
  p.drawRoundedRect(t, 2, 2);
  p.setBrush(argb(0xFF99C8FF));
  p.drawRoundedRect(QRectF(t.left(), t.top(), x - t.left(), t.height()), 2, 2);
  p.drawEllipse(QPointF(x, t.center().y()), 8, 8);
}

void SettingsRange::mousePressEvent(QMouseEvent *event) {
  _model.gestureStart();
  _model.change(valueAt(event->position().x()));
  update();
}

void SettingsRange::mouseMoveEvent(QMouseEvent *event) {
  if (!_model.dragging()) return;
  _model.change(valueAt(event->position().x()));
  update();
}

void SettingsRange::mouseReleaseEvent(QMouseEvent *event) {
  if (!_model.dragging()) return;
  const double v = valueAt(event->position().x());
  if (_model.snap(v) != _model.value()) _model.change(v);
  _model.gestureEnd(v);
  update();
}

// ---------------------------------------------------------------------------------------------
// Check rows

WebCheckbox::WebCheckbox(bool checked, bool enabled, QWidget *parent)
    : QWidget(parent), _checked(checked), _enabled(enabled) {
  setFixedSize(13, 13);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void WebCheckbox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setOpacity(_enabled ? 1.0 : 0.5);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(_checked ? argb(0xFF99C8FF) : argb(0xFF858585), 1));
  p.setBrush(_checked ? argb(0xFF99C8FF) : argb(0xFF3B3B3B));
  p.drawRoundedRect(box, 2, 2);
  if (_checked) {
    const double w = width(), h = height();
    QPainterPath tick;
    tick.moveTo(0.2 * w, 0.5 * h);
    tick.lineTo(0.42 * w, 0.72 * h);
    tick.lineTo(0.8 * w, 0.28 * h);
    p.setPen(QPen(argb(0xFF3B3B3B), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  }
}

SettingsCheckRow::SettingsCheckRow(bool checked, std::function<void(bool)> onChanged, QWidget *child, bool alignTop,
                                   QWidget *parent)
    : QmFocusable(parent), _checked(checked), _onChanged(std::move(onChanged)) {
  setControlEnabled(bool(_onChanged));
  setOnActivate([this] {
    if (_onChanged) _onChanged(!_checked);
  });
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto *box = new WebCheckbox(checked, bool(_onChanged), this);
  if (alignTop) {
    auto *holder = new QVBoxLayout;
    holder->setContentsMargins(0, 3, 0, 0);
    holder->addWidget(box);
    holder->addStretch(1);
    row->addLayout(holder);
    row->setAlignment(Qt::AlignTop);
  } else {
    row->addWidget(box, 0, Qt::AlignVCenter);
  }
  if (child) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    row->addWidget(child, 1);
  }
}

void SettingsCheckRow::mouseReleaseEvent(QMouseEvent *event) {
  if (rect().contains(event->position().toPoint()) && _onChanged) {
    auto cb = _onChanged;
    cb(!_checked);
  }
}

void SettingsCheckRow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintFocusRing(p);
}

// ---------------------------------------------------------------------------------------------
// Buttons

WebShellButton::WebShellButton(std::function<void()> onPressed, bool danger, QWidget *parent)
    : QmFocusable(parent), _onPressed(std::move(onPressed)), _danger(danger) {
  setControlEnabled(bool(_onPressed));
  setCursor(_onPressed ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  setOnActivate(_onPressed);
  setRingRadius(4);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor WebShellButton::fill() const { return _danger ? argb(0x59C62828) : argb(0xFF182538); }

void WebShellButton::paintShell(QPainter &p) {
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill());
  p.drawRoundedRect(box, 4, 4);
  if (_hovered && isEnabled()) {
    p.setBrush(QColor(255, 255, 255, 31));  // white at 12 %
    p.drawRoundedRect(box, 4, 4);
  }
  p.setPen(QPen(kShellBorder, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box, 4, 4);
}

void WebShellButton::enterEvent(QEnterEvent *event) {
  _hovered = true;
  update();
  QmFocusable::enterEvent(event);
}

void WebShellButton::leaveEvent(QEvent *event) {
  _hovered = false;
  update();
  QmFocusable::leaveEvent(event);
}

void WebShellButton::mouseReleaseEvent(QMouseEvent *event) {
  if (rect().contains(event->position().toPoint()) && isEnabled() && _onPressed) {
    auto cb = _onPressed;
    cb();
  }
}

SettingsBtn::SettingsBtn(QString label, std::function<void()> onPressed, std::optional<QString> semanticLabel, bool danger,
                         QWidget *parent)
    : WebShellButton(std::move(onPressed), danger, parent), _label(std::move(label)) {
  setAccessibleName(semanticLabel.value_or(_label));
}

QSize SettingsBtn::sizeHint() const {
  const bool wide = WebBreakpoints::of(this).wide();
  const QMarginsF pad = wide ? QMarginsF(13, 8.2, 13, 8.2) : QMarginsF(15.4, 12.2, 15.4, 12.2);
  const double minSide = wide ? 42 : 52;
  const QFontMetricsF fm(webFont(14.4, QFont::Medium));
  const double w = fm.horizontalAdvance(_label) + pad.left() + pad.right();
  const double h = 14.4 * WebFonts::buttonLineHeight + pad.top() + pad.bottom();
  return QSize(int(std::ceil(std::max(minSide, w))), int(std::ceil(std::max(minSide, h))));
}

void SettingsBtn::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setOpacity(isEnabled() ? 1.0 : 0.5);
  paintShell(p);
  p.setFont(webFont(14.4, QFont::Medium));
  p.setPen(kInk);
  p.drawText(rect(), Qt::AlignCenter, _label);
  paintFocusRing(p);
}

IconBtn::IconBtn(QString glyph, QString label, std::function<void()> onPressed, bool danger, QString tooltip,
                 QString semanticLabel, QWidget *parent)
    : WebShellButton(std::move(onPressed), danger, parent), _glyph(std::move(glyph)), _label(std::move(label)) {
  setToolTip(tooltip);
  setAccessibleName(semanticLabel);
}

QSize IconBtn::sizeHint() const {
  const WebBreakpoints bp = WebBreakpoints::of(this);
  const QMarginsF pad = bp.wide() ? QMarginsF(12, 7.2, 12, 7.2) : QMarginsF(14.4, 11.2, 14.4, 11.2);
  const QFontMetricsF fm(webFont(14.4, QFont::Medium));
  const double w = bp.glyphSize() + 6.4 + fm.horizontalAdvance(_label) + pad.left() + pad.right() + 2;
  const double h = std::max(bp.glyphSize(), 14.4 * WebFonts::buttonLineHeight) + pad.top() + pad.bottom() + 2;
  return QSize(int(std::ceil(std::max(bp.controlHeight(), w))), int(std::ceil(std::max(bp.controlHeight(), h))));
}

void IconBtn::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setOpacity(isEnabled() ? 1.0 : 0.5);
  paintShell(p);
  const WebBreakpoints bp = WebBreakpoints::of(this);
  const QFont f = webFont(14.4, QFont::Medium);
  const double textW = QFontMetricsF(f).horizontalAdvance(_label);
  const double total = bp.glyphSize() + 6.4 + textW;
  const double x = (width() - total) / 2;
  WebGlyph::paintGlyph(p, _glyph, QRectF(x, (height() - bp.glyphSize()) / 2, bp.glyphSize(), bp.glyphSize()), Qt::white);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(x + bp.glyphSize() + 6.4, 0, textW + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
  paintFocusRing(p);
}

// ---------------------------------------------------------------------------------------------
// Modal

WebModal::WebModal(QWidget *child, double maxWidth, QWidget *parent) : QWidget(parent), _maxWidth(maxWidth) {
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  if (child) {
    QPalette pal = child->palette();
    pal.setColor(QPalette::WindowText, kInk);
    child->setPalette(pal);
    scroll->setWidget(child);
    child->setAutoFillBackground(false);  // setWidget() turns it on; the panel shows through
  }
  col->addWidget(scroll);
}

double WebModal::widthIn(double windowWidth, double maxWidth) { return std::clamp(windowWidth - 38, 0.0, maxWidth); }
double WebModal::paddingIn(double windowWidth) { return windowWidth > 600 ? 24 : 16; }

void WebModal::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(argb(0xFF40516A), 1));
  p.setBrush(argb(0xFF101722));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

QmDialogRoute *openWebModalRoute(QWidget *context, const std::function<QWidget *(QmDialogRoute &)> &builder,
                                 double maxWidth, bool barrierDismissible) {
  QmDialogRoute::Options o;
  o.barrierColor = argb(0xBF02050B);
  o.barrierDismissible = barrierDismissible;
  o.blur = 6;
  o.place = [maxWidth](const QSize &window, QWidget *content) {
    const double w = WebModal::widthIn(window.width(), maxWidth);
    const double maxH = window.height() - 32;
    const double h = std::min<double>(maxH, content->sizeHint().height());
    return QRectF((window.width() - w) / 2, (window.height() - h) / 2, w, h).toRect();
  };
  QmDialogRoute *route = openQmDialogRoute(context, [](QmDialogRoute &) { return nullptr; }, o);
  route->setAccessibleName(QStringLiteral("Close"));  // the barrier's label
  QWidget *inner = builder(*route);
  auto *modal = new WebModal(inner, maxWidth);
  const int pad = int(WebModal::paddingIn(context->window()->width()));
  if (inner) inner->setContentsMargins(pad, pad, pad, pad);
  route->setContent(modal);
  return route;
}
