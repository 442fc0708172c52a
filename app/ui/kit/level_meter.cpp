#include "ui/kit/level_meter.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

#include "ui/kit/kit_accessibility.h"
#include "ui/theme/qm_fonts.h"
#include "ui/theme/qm_surface.h"

namespace {
QColor argb(QRgb v) { return QColor::fromRgba(v); }
constexpr double kFloorDb = -60;

// Fonts and pens of the meter, made once: the painter runs every frame of a falling peak.
struct MeterInk {
  QFont centre = QmFonts::theme(11, QFont::DemiBold);
  QFont tick = QmFonts::theme(8);
  QFont clip = QmFonts::theme(7, QFont::Bold);
  QPen tickPen{QColor(255, 255, 255, 70), 1};
  QPen divider{QColor(255, 255, 255, 60), 1};
  QPen outline{QColor(0x80, 0x80, 0x80, 0xB0), 1};
};
const MeterInk &ink() {
  static const MeterInk k;
  return k;
}
}  // namespace

bool LevelMeterPainter::Frame::operator==(const Frame &o) const {
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  return same(levelDb, o.levelDb) && same(peakDb, o.peakDb) && clipped == o.clipped && centreText == o.centreText;
}

QColor LevelMeterPainter::zoneColor(MeterZone zone) {
  switch (zone) {
    case MeterZone::green: return argb(0xFF4DCC72);
    case MeterZone::yellow: return argb(0xFFE0C64E);
    case MeterZone::red: return argb(0xFFED5C5C);
  }
  return argb(0xFF4DCC72);
}

QRectF LevelMeterPainter::centreTextBox(const QSizeF &size, const QString &text) {
  const double w = size.width() - kClipBox;
  const QFontMetricsF fm(ink().centre);
  const double tw = fm.horizontalAdvance(text), th = fm.height();
  return QRectF((w - tw) / 2, (size.height() - th) / 2, tw, th);
}

std::vector<LevelMeterPainter::TickLabel> LevelMeterPainter::tickLabels(const QSizeF &size, const QString &centreText) {
  std::vector<TickLabel> out;
  if (size.height() < 20) return out;  // too low for labels: ticks only
  const double w = size.width() - kClipBox;
  const QRectF avoid = centreTextBox(size, centreText).adjusted(-2, -2, 2, 2);
  const QFontMetricsF fm(ink().tick);
  for (int db = -60; db <= 0; db += 12) {
    const QString text = QString::number(db);
    const double tw = fm.horizontalAdvance(text);
    const double x = meterFraction(db) * w;
    const double left = std::clamp(x - tw / 2, 0.0, std::max(0.0, w - tw));
    const QRectF box(left, 0.35 * size.height(), tw, 8);
    if (box.intersects(avoid)) continue;
    out.push_back({db, box});
  }
  return out;
}

double LevelMeterPainter::peakMarkerRight(double peakDb, double barWidth) {
  return std::clamp(meterFraction(peakDb) * barWidth, 1.0, barWidth);
}

void LevelMeterPainter::paint(QPainter &p, const QSizeF &size, const Frame &f) {
  _last = f;
  _hasLast = true;
  const double w = size.width() - kClipBox, h = size.height();
  const MeterInk &k = ink();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath clip;
  const QRectF outer = QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5);
  clip.addRoundedRect(outer, 3, 3);
  p.setClipPath(clip);
  p.setRenderHint(QPainter::Antialiasing, false);

  p.fillRect(QRectF(0, 0, 0.7 * w, h), argb(0xFF235B32));
  p.fillRect(QRectF(0.7 * w, 0, 0.22 * w, h), argb(0xFF8C741E));
  p.fillRect(QRectF(0.92 * w, 0, 0.08 * w, h), argb(0xFF732A2A));

  const double fraction = meterFraction(f.levelDb);
  if (fraction > 0) p.fillRect(QRectF(0, 0, fraction * w, h), zoneColor(meterZone(f.levelDb)));
  QmSurface::paintSheen(p, QRectF(0, 0, w, h));

  p.setPen(k.tickPen);
  for (int db = -60; db <= 0; db += 3) {
    const double x = meterFraction(db) * w;
    p.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, 0.35 * h));
  }
  p.setFont(k.tick);
  for (const TickLabel &t : tickLabels(size, f.centreText)) {
    p.drawText(t.box.adjusted(-1, -1, 1, 2), Qt::AlignCenter, QString::number(t.db));
  }

  if (std::isfinite(f.peakDb) && f.peakDb > kFloorDb) {
    const double x = peakMarkerRight(f.peakDb, w);
    p.fillRect(QRectF(x - 2, 0, 2, h), zoneColor(meterZone(f.peakDb)));
  }

  const QRectF textBox = centreTextBox(size, f.centreText);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setFont(k.centre);
  p.setPen(QColor(0, 0, 0, 150));  // the shadow, one pixel down
  p.drawText(textBox.translated(0, 1), Qt::AlignCenter, f.centreText);
  p.setPen(Qt::white);
  p.drawText(textBox, Qt::AlignCenter, f.centreText);

  p.fillRect(QRectF(w, 0, kClipBox, h), f.clipped ? argb(0xFFFF1717) : argb(0xFF27191B));
  p.setPen(k.divider);
  p.drawLine(QPointF(w + 0.5, 0), QPointF(w + 0.5, h));
  p.setFont(k.clip);
  p.setPen(f.clipped ? QColor(Qt::white) : QColor(0x9A, 0x9A, 0x9A));
  p.drawText(QRectF(w, 0, kClipBox, h), Qt::AlignCenter, QStringLiteral("CLIP"));

  p.setClipping(false);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(k.outline);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(outer, 3, 3);
  p.restore();
}

// ---------------------------------------------------------------------------------------------

LevelMeter::LevelMeter(QWidget *parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(24);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("Voice level"));
  installQmAccessibility();
  _clock.start();
  _now = [this] { return _clock.nsecsElapsed() / 1000; };
  setLevelDb(_level);
}

LevelMeter::~LevelMeter() = default;

bool LevelMeter::tickerRunning() const { return _ticker && _ticker->isActive(); }

LevelMeterPainter::Frame LevelMeter::frame() const {
  return LevelMeterPainter::Frame{_level, _peak, _latch.latched, formatDb(_level)};
}

void LevelMeter::setLevelDb(double db) {
  _level = db;
  _latch.update(db);
  _peak = _hold.update(PeakHold::Micros(_now()), db);
  if (db < _hold.heldDb && _hold.heldDb > kFloorDb) {
    if (!_ticker) {
      _ticker = new QTimer(this);
      _ticker->setInterval(16);  // one tick per frame
      connect(_ticker, &QTimer::timeout, this, [this] { tick(); });
    }
    if (!_ticker->isActive()) _ticker->start();
  }
  refreshAccessible();
  repaintIfChanged();
}

void LevelMeter::tick() {
  _peak = _hold.update(PeakHold::Micros(_now()), _level);
  repaintIfChanged();
  if (!(_level < _hold.heldDb && _hold.heldDb > kFloorDb) && _ticker) _ticker->stop();
}

void LevelMeter::repaintIfChanged() {
  if (_painter.needsRepaint(frame())) update();
}

QString LevelMeter::accessibleValue() const {
  return formatDb(_level) + QStringLiteral(" dBFS") + (_latch.latched ? QStringLiteral(", clipped") : QString());
}

void LevelMeter::refreshAccessible() { setAccessibleDescription(accessibleValue()); }

void LevelMeter::paintEvent(QPaintEvent *) {
  QPainter p(this);
  _painter.paint(p, size(), frame());
}

void LevelMeter::clearClip() {
  _latch.reset();
  refreshAccessible();
  update();
}

void LevelMeter::mousePressEvent(QMouseEvent *event) {
  clearClip();
  event->accept();
}

// ---------------------------------------------------------------------------------------------

ReadoutMeter::ReadoutMeter(Props props, QWidget *parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  installQmAccessibility();
  setProps(std::move(props));
}

void ReadoutMeter::setProps(Props props) {
  _props = std::move(props);
  setAccessibleName(_props.label);
  setAccessibleDescription(accessibleValue());
  updateGeometry();
  update();
}

QString ReadoutMeter::valueText() const {
  return _props.format ? _props.format(_props.valueDb) : formatDb(_props.valueDb, 1);
}

QString ReadoutMeter::accessibleValue() const { return valueText() + (hot() ? " " + _props.hotText : QString()); }

QSize ReadoutMeter::sizeHint() const {
  const QFont f = QmFonts::theme(12);
  const QFontMetricsF fm(f), bm(QmFonts::theme(12, QFont::DemiBold));
  double w = std::max(_props.labelWidth, fm.horizontalAdvance(_props.label)) + 6 + fm.horizontalAdvance(valueText());
  if (hot()) w += 6 + bm.horizontalAdvance(_props.hotText);
  return QSize(int(std::ceil(w)) + 1, int(std::ceil(fm.height())) + 2);
}

void ReadoutMeter::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  const QFont f = QmFonts::theme(12);
  const QFontMetricsF fm(f);
  p.setFont(f);
  const double labelW = std::max(_props.labelWidth, fm.horizontalAdvance(_props.label));
  p.setPen(argb(0xFF9A9AA5));
  p.drawText(QRectF(0, 0, labelW, height()), Qt::AlignVCenter | Qt::AlignLeft, _props.label);
  const QString value = valueText();
  const bool isHot = hot();
  double x = labelW + 6;
  p.setPen(isHot ? argb(0xFFE5686F) : argb(0xFFDDDDDD));
  p.drawText(QRectF(x, 0, fm.horizontalAdvance(value) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, value);
  if (isHot) {
    x += fm.horizontalAdvance(value) + 6;
    p.setFont(QmFonts::theme(12, QFont::DemiBold));
    p.setPen(argb(0xFFE5686F));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, _props.hotText);
  }
}
