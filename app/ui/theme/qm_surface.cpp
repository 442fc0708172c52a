#include "ui/theme/qm_surface.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

bool QmSurface::enabled = true;
QHash<size_t, QColor> QmSurface::_shiftCache;
QHash<size_t, QBrush> QmSurface::_paintCache;
quint64 QmSurface::_brushesMade = 0;

namespace {
int milli(double v) { return qRound(v * 1000.0); }

// Fills rect with a brush whose gradient runs in the rect's own coordinates. Moving the
// brush origin to the rect's corner does what translating the canvas would, without
// copying the whole painter state for every lane and clip.
void fillLocal(QPainter &p, const QRectF &rect, const QBrush &brush) {
  const QPointF origin = p.brushOrigin();
  p.setBrushOrigin(origin + rect.topLeft());
  p.fillRect(rect, brush);
  p.setBrushOrigin(origin);
}

// Text tags mixed into the keys of the sheen and knob brushes, so they never meet a lane's key.
const size_t kSheenTag = qHash(QStringLiteral("sheen"));
const size_t kKnobTag = qHash(QStringLiteral("knob"));
const size_t kTwoStopTag = qHash(QStringLiteral("twostop"));
}  // namespace

QColor QmSurface::shift(QColor color, double amount) {
  const QRgb argb = color.rgba();
  const size_t key = qHashMulti(0, argb, milli(amount));
  auto it = _shiftCache.constFind(key);
  if (it != _shiftCache.constEnd()) return *it;
  float h = 0, s = 0, l = 0, a = 0;
  color.getHslF(&h, &s, &l, &a);
  if (h < 0) h = 0;  // achromatic colours report no hue
  const double lightness = qBound(0.0, double(l) + amount, 1.0);
  QColor out = QColor::fromHslF(h, s, float(lightness), 1.0f);
  out.setAlpha(qAlpha(argb));
  if (_shiftCache.size() > kShiftCacheLimit) _shiftCache.clear();
  _shiftCache.insert(key, out);
  return out;
}

std::optional<QmVerticalGradient> QmSurface::_vertical(QColor color, double up, double down) {
  if (!enabled) return std::nullopt;
  return QmVerticalGradient{shift(color, up), shift(color, -down)};
}

QmBoxDecoration QmSurface::control(QColor fill, QColor border, double radius, bool pressed) {
  QmBoxDecoration d;
  d.fill = fill;
  d.border = border;
  d.radius = radius;
  if (!enabled) return d;
  if (pressed) {
    d.gradient = QmVerticalGradient{shift(fill, -0.02), shift(fill, 0.01)};
  } else {
    d.gradient = _vertical(fill, 0.04, 0.03);
    d.shadow = QmShadow{QColor::fromRgba(0x4D000000), QPointF(0, 1), 2, 0};
  }
  return d;
}

std::optional<QmVerticalGradient> QmSurface::trackGradient(QColor color) { return _vertical(color, 0.05, 0.05); }

std::optional<QmVerticalGradient> QmSurface::laneGradient() {
  return _vertical(QColor::fromRgba(0xFF2A2B2E), 0.012, 0.012);
}

const QBrush &QmSurface::_store(size_t key, QBrush brush) {
  if (_paintCache.size() > kPaintCacheLimit) _paintCache.clear();
  ++_brushesMade;
  return *_paintCache.insert(key, std::move(brush));
}

const QBrush &QmSurface::_gradPaint(QColor color, double height, double up, double down) {
  const size_t key = qHashMulti(0, color.rgba(), qRound(height), milli(up), milli(down));
  auto it = _paintCache.constFind(key);
  if (it != _paintCache.constEnd()) return *it;
  QLinearGradient g(0, 0, 0, height);
  g.setColorAt(0, shift(color, up));
  g.setColorAt(1, shift(color, -down));
  return _store(key, QBrush(g));
}

const QBrush &QmSurface::_twoStopPaint(QColor top, QColor bottom, double height) {
  const size_t key = qHashMulti(kTwoStopTag, top.rgba(), bottom.rgba(), qRound(height));
  auto it = _paintCache.constFind(key);
  if (it != _paintCache.constEnd()) return *it;
  QLinearGradient g(0, 0, 0, height);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return _store(key, QBrush(g));
}

const QBrush &QmSurface::_insetPaint() {
  static const QBrush brush(QColor::fromRgba(0x40000000));
  return brush;
}

const QBrush &QmSurface::_edgePaint() {
  static const QBrush brush(QColor::fromRgba(0x1FFFFFFF));
  return brush;
}

void QmSurface::clearCaches() {
  _paintCache.clear();
  _shiftCache.clear();
}

void QmSurface::paintLane(QPainter &p, const QRectF &rect, QColor color, const QBrush &fallback) {
  if (!enabled) {
    p.fillRect(rect, fallback);
    return;
  }
  fillLocal(p, rect, _gradPaint(color, rect.height(), 0.012, 0.012));
}

void QmSurface::paintClipBody(QPainter &p, const QRectF &rect, QColor color, const QBrush &fallback) {
  if (!enabled || rect.height() < 4) {
    p.fillRect(rect, fallback);
    return;
  }
  fillLocal(p, rect, _gradPaint(color, rect.height(), 0.06, 0.05));
  p.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1), _edgePaint());
}

void QmSurface::paintSheen(QPainter &p, const QRectF &rect) {
  if (!enabled || rect.height() < 4) return;
  const size_t key = qHashMulti(kSheenTag, qRound(rect.height()));
  auto it = _paintCache.constFind(key);
  const QBrush *brush = nullptr;
  if (it != _paintCache.constEnd()) {
    brush = &*it;
  } else {
    QLinearGradient g(0, 0, 0, rect.height());
    g.setColorAt(0, QColor::fromRgba(0x1AFFFFFF));
    g.setColorAt(0.45, QColor::fromRgba(0x00FFFFFF));
    g.setColorAt(1, QColor::fromRgba(0x26000000));
    brush = &_store(key, QBrush(g));
  }
  fillLocal(p, rect, *brush);
  p.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1), _insetPaint());
}

void QmSurface::paintKnobFace(QPainter &p, QPointF centre, const QBrush &fallback, double r) {
  p.save();
  p.setPen(Qt::NoPen);
  if (!enabled) {
    p.setBrush(fallback);
    p.drawEllipse(centre, r, r);
    p.restore();
    return;
  }
  constexpr QRgb face = 0xFF33333D;
  const size_t key = qHashMulti(kKnobTag, qRound(r), face);
  auto it = _paintCache.constFind(key);
  const QBrush *brush = nullptr;
  if (it != _paintCache.constEnd()) {
    brush = &*it;
  } else {
    QLinearGradient g(0, -r, 0, r);
    g.setColorAt(0, shift(QColor::fromRgba(face), 0.07));
    g.setColorAt(1, shift(QColor::fromRgba(face), -0.04));
    brush = &_store(key, QBrush(g));
  }
  p.translate(centre);
  p.setBrush(*brush);
  p.drawEllipse(QPointF(0, 0), r, r);
  p.restore();
}

void QmSurface::paintDecoration(QPainter &p, const QRectF &rect, const QmBoxDecoration &d) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  if (d.shadow && d.shadow->color.alpha() > 0) {
    // A blur of 2 spread as three widening rounds of falling alpha: close enough to a
    // Gaussian at this size, and it needs no offscreen buffer.
    const QmShadow &s = *d.shadow;
    const int steps = qMax(1, qCeil(s.blur));
    for (int i = steps; i >= 1; --i) {
      QColor c = s.color;
      c.setAlphaF(s.color.alphaF() / (steps + 1));
      p.setBrush(c);
      const double grow = s.spread + i * 0.5;
      p.drawRoundedRect(rect.translated(s.offset).adjusted(-grow, -grow, grow, grow), d.radius + grow,
                        d.radius + grow);
    }
    QColor core = s.color;
    core.setAlphaF(s.color.alphaF() / (steps + 1));
    p.setBrush(core);
    p.drawRoundedRect(rect.translated(s.offset), d.radius, d.radius);
  }
  const QRectF inner = rect.adjusted(d.borderWidth / 2, d.borderWidth / 2, -d.borderWidth / 2, -d.borderWidth / 2);
  if (d.gradient) {
    p.translate(rect.topLeft());
    p.setBrush(_twoStopPaint(d.gradient->top, d.gradient->bottom, rect.height()));
    p.drawRoundedRect(inner.translated(-rect.topLeft()), d.radius, d.radius);
    p.translate(-rect.topLeft());
  } else {
    p.setBrush(d.fill);
    p.drawRoundedRect(inner, d.radius, d.radius);
  }
  if (d.borderWidth > 0 && d.border.alpha() > 0) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(d.border, d.borderWidth));
    p.drawRoundedRect(inner, d.radius, d.radius);
  }
  p.restore();
}
