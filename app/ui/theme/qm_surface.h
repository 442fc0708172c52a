#pragma once

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <optional>

class QPainter;

// A vertical two-stop gradient across the painted box, top colour first.
struct QmVerticalGradient {
  QColor top;
  QColor bottom;
};

struct QmShadow {
  QColor color;
  QPointF offset;
  double blur = 0;
  double spread = 0;
};

// What a control's surface looks like: fill, a 1-pixel border, corners, and (with the studio
// look on) a gradient and a drop shadow.
struct QmBoxDecoration {
  QColor fill;
  QColor border;
  double borderWidth = 1;
  double radius = 0;
  std::optional<QmVerticalGradient> gradient;
  std::optional<QmShadow> shadow;
};

// Painting helpers that give controls, lanes, clip bodies, meters and knobs their relief.
// The brushes are cached by colour and height so that a warm frame makes no new brush,
// gradient or colour. UI thread only: the caches are plain statics.
class QmSurface {
 public:
  static bool enabled;  // the studio look is on; off means flat painting with the caller's paint

  static QColor shift(QColor color, double amount);
  static QmBoxDecoration control(QColor fill, QColor border, double radius, bool pressed = false);
  static std::optional<QmVerticalGradient> trackGradient(QColor color);
  static std::optional<QmVerticalGradient> laneGradient();

  static void paintLane(QPainter &p, const QRectF &rect, QColor color, const QBrush &fallback);
  static void paintClipBody(QPainter &p, const QRectF &rect, QColor color, const QBrush &fallback);
  static void paintSheen(QPainter &p, const QRectF &rect);
  static void paintKnobFace(QPainter &p, QPointF centre, const QBrush &fallback, double r);

  // Paints a decoration made by control(): shadow, fill or gradient, then the border.
  static void paintDecoration(QPainter &p, const QRectF &rect, const QmBoxDecoration &d);

  // Observation for tests and the benchmark.
  static int paintCacheSize() { return int(_paintCache.size()); }
  static int shiftCacheSize() { return int(_shiftCache.size()); }
  static quint64 brushesMade() { return _brushesMade; }
  static void clearCaches();

  static constexpr int kPaintCacheLimit = 512;
  static constexpr int kShiftCacheLimit = 1024;

 private:
  static std::optional<QmVerticalGradient> _vertical(QColor color, double up, double down);
  static const QBrush &_gradPaint(QColor color, double height, double up, double down);
  static const QBrush &_twoStopPaint(QColor top, QColor bottom, double height);
  static const QBrush &_store(size_t key, QBrush brush);
  static const QBrush &_insetPaint();
  static const QBrush &_edgePaint();

  static QHash<size_t, QColor> _shiftCache;
  static QHash<size_t, QBrush> _paintCache;
  static quint64 _brushesMade;
};
