#pragma once

#include <QString>
#include <chrono>
#include <limits>

// Decibel helpers of the level displays. The scale runs from -60 dBFS (0) to 0 dBFS (1).
double meterFraction(double db);
double dbToLinear(double db);
QString formatDb(double db, int decimals = 1);

enum class MeterZone { green, yellow, red };
// red from 3 dB below full scale, yellow from 12 dB below; NaN is green.
MeterZone meterZone(double db, double redFromDb = -3, double yellowFromDb = -12);

// The held peak of one meter: stays 1.5 s, then falls at 20 dB/s, whatever the update rate.
struct PeakHold {
  using Micros = std::chrono::microseconds;
  Micros holdTime{1'500'000};
  double decayDbPerSecond = 20;
  double floorDb = -60;
  double heldDb = -std::numeric_limits<double>::infinity();
  Micros heldSince{0};
  Micros lastUpdate{0};

  double update(Micros now, double db);
};

// The clip indicator: set by an upward crossing of 0 dBFS, cleared only by reset().
struct ClipLatch {
  double thresholdDb = 0;
  bool latched = false;
  double lastDb = -std::numeric_limits<double>::infinity();

  bool update(double db);
  void reset() { latched = false; }
};

// The readout's warning near full scale; NaN is never hot.
inline bool readoutIsHot(double valueDb, double hotAtDb = -1) { return valueDb >= hotAtDb; }
