#include "ui/kit/meter_math.h"

#include <algorithm>
#include <cmath>

double meterFraction(double db) {
  if (std::isnan(db)) return 0;
  return std::clamp((db + 60.0) / 60.0, 0.0, 1.0);
}

double dbToLinear(double db) {
  if (db <= -70) return 0;
  return std::pow(10.0, db / 20.0);
}

QString formatDb(double db, int decimals) {
  if (std::isnan(db) || db == -std::numeric_limits<double>::infinity()) return QStringLiteral("-inf");
  if (db == std::numeric_limits<double>::infinity()) return QStringLiteral("+inf");
  return QString::number(db, 'f', decimals);
}

MeterZone meterZone(double db, double redFromDb, double yellowFromDb) {
  if (db >= redFromDb) return MeterZone::red;
  if (db >= yellowFromDb) return MeterZone::yellow;
  return MeterZone::green;
}

double PeakHold::update(Micros now, double db) {
  if (std::isnan(db)) db = -std::numeric_limits<double>::infinity();
  double result;
  if (db >= heldDb) {
    heldDb = db;
    heldSince = now;
    result = db;
  } else if (now - heldSince <= holdTime) {
    result = heldDb;
  } else {
    // Decay from the later of the hold's end and the previous update, so the fall is a
    // steady slope from the hold's end however often the meter is updated.
    const Micros decayStart = std::max(heldSince + holdTime, lastUpdate);
    const double seconds = std::max(0.0, std::chrono::duration<double>(now - decayStart).count());
    const double fallen = heldDb - seconds * decayDbPerSecond;
    heldDb = std::max(db, fallen);
    result = heldDb;
  }
  lastUpdate = now;
  return result;
}

bool ClipLatch::update(double db) {
  if (db >= thresholdDb && lastDb < thresholdDb) latched = true;  // NaN compares false both ways
  lastDb = db;
  return latched;
}
