#pragma once

#include <QElapsedTimer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/kit/meter_math.h"

class QPainter;
class QTimer;

// Paints one frame of a level meter: zone bands, level fill, sheen, scale, held peak, centre
// text and the clip box. Remembers the last frame so the owner repaints only on a change.
class LevelMeterPainter {
 public:
  struct Frame {
    double levelDb = -std::numeric_limits<double>::infinity();
    double peakDb = -std::numeric_limits<double>::infinity();
    bool clipped = false;
    QString centreText{};
    bool operator==(const Frame &o) const;
  };
  struct TickLabel {
    int db{};
    QRectF box{};
  };
  static constexpr double kClipBox = 18;

  // True when this frame differs visibly from the last one painted.
  bool needsRepaint(const Frame &f) const { return !_hasLast || !(f == _last); }
  void paint(QPainter &p, const QSizeF &size, const Frame &f);

  // Layout rules, also used by tests.
  static QRectF centreTextBox(const QSizeF &size, const QString &text);
  static std::vector<TickLabel> tickLabels(const QSizeF &size, const QString &centreText);
  static double peakMarkerRight(double peakDb, double barWidth);
  static QColor zoneColor(MeterZone zone);

 private:
  Frame _last;
  bool _hasLast = false;
};

// A horizontal bar meter for one signal, -60 to 0 dBFS, with a held peak and a clip latch.
class LevelMeter : public QWidget {
  Q_OBJECT

 public:
  explicit LevelMeter(QWidget *parent = nullptr);
  ~LevelMeter() override;

  // The owner's new level (a rebuild with the current level).
  void setLevelDb(double db);
  double levelDb() const { return _level; }
  double displayedPeakDb() const { return _peak; }
  bool clipped() const { return _latch.latched; }
  bool tickerRunning() const;
  // A tap on the meter (or the accessibility tap) clears the clip latch.
  void clearClip();
  QString accessibleValue() const;
  // For tests: the meter's clock can be driven by hand.
  void setClock(std::function<qint64()> nowMicros) { _now = std::move(nowMicros); }
  void tick();

  QSize sizeHint() const override { return QSize(240, 24); }
  QSize minimumSizeHint() const override { return QSize(60, 24); }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  LevelMeterPainter::Frame frame() const;
  void refreshAccessible();
  void repaintIfChanged();
  PeakHold _hold;
  ClipLatch _latch;
  QElapsedTimer _clock;
  std::function<qint64()> _now{};
  double _level = -std::numeric_limits<double>::infinity();
  double _peak = -std::numeric_limits<double>::infinity();
  QTimer *_ticker = nullptr;
  LevelMeterPainter _painter;
};

// A label, the value with one decimal and "HOT" near full scale.
class ReadoutMeter : public QWidget {
  Q_OBJECT

 public:
  struct Props {
    QString label{};
    double valueDb = -std::numeric_limits<double>::infinity();
    std::function<QString(double)> format{};  // none: formatDb
    double hotAtDb = -1;
    QString hotText = QStringLiteral("HOT");
    double labelWidth = 128;
  };
  explicit ReadoutMeter(Props props, QWidget *parent = nullptr);
  void setProps(Props props);
  bool hot() const { return readoutIsHot(_props.valueDb, _props.hotAtDb); }
  QString valueText() const;
  QString accessibleValue() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  Props _props;
};
