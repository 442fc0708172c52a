// Drive mode: rumble high-pass, a 5 ms voice detector against a tracked noise floor and a
// lookahead gate that drops the background between words.
#pragma once

#include <cstdint>

namespace qm::callcore {

struct DriveBiquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float s1 = 0, s2 = 0;
};

struct DriveParams {
  float depthDb = -30.0f;
  float holdMs = 250.0f;
  float cutoffHz = 120.0f;
};

struct DriveProcessor {
  DriveBiquad cut1, cut2, bandHigh, bandLow, highBand;
  float cutoffInUse = -1.0f;
  float delay[960] = {};
  float delay2[960] = {};
  uint32_t delayIndex = 0;
  float ring[512] = {};
  uint32_t ringCount = 0;
  uint32_t stepCount = 0;
  float fullEnergy = 0, bandEnergy = 0, highEnergy = 0;
  float decimationSum = 0;
  uint32_t decimationCount = 0;
  float noiseFloorDb = -200.0f;
  int32_t holdLeft = 0;
  float gainDb = 0.0f;
  float mix = 0.0f;
  uint8_t voice = 0;
  uint32_t onsets = 0;
};

void designDriveBiquad(DriveBiquad& s, bool highPass, double frequency, double q);
void resetDriveProcessor(DriveProcessor& p);
float measurePeriodicity(const DriveProcessor& p);
void runDriveProcessor(DriveProcessor& p, float* x, float* second, uint32_t n, bool on, const DriveParams& params);

}  // namespace qm::callcore
