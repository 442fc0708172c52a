#include "drive_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm::callcore {
namespace {

constexpr double kPi = 3.14159265358979323846;

inline float runSection(DriveBiquad& s, float x) {
  const float y = x * s.b0 + s.s1;
  s.s1 = x * s.b1 - y * s.a1 + s.s2;
  s.s2 = x * s.b2 - y * s.a2;
  return y;
}

void passThrough(DriveBiquad& s) { s = DriveBiquad{}; }

}  // namespace

void designDriveBiquad(DriveBiquad& s, bool highPass, double frequency, double q) {
  const double w = 2.0 * kPi * frequency / 48000.0;
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  const double c = std::cos(w);
  if (highPass) {
    s.b0 = s.b2 = static_cast<float>((1.0 + c) / 2.0 / a0);
    s.b1 = static_cast<float>(-(1.0 + c) / a0);
  } else {
    s.b0 = s.b2 = static_cast<float>((1.0 - c) / 2.0 / a0);
    s.b1 = static_cast<float>((1.0 - c) / a0);
  }
  s.a1 = static_cast<float>(-2.0 * c / a0);
  s.a2 = static_cast<float>((1.0 - alpha) / a0);
}

void resetDriveProcessor(DriveProcessor& p) {
  std::memset(p.delay, 0, sizeof p.delay);
  std::memset(p.delay2, 0, sizeof p.delay2);
  p.delayIndex = 0;
  passThrough(p.cut1);
  passThrough(p.cut2);
  passThrough(p.bandHigh);
  passThrough(p.bandLow);
  passThrough(p.highBand);
  p.cutoffInUse = -1.0f;
  std::memset(p.ring, 0, sizeof p.ring);
  p.ringCount = 0;
  p.stepCount = 0;
  p.fullEnergy = p.bandEnergy = p.highEnergy = 0.0f;
  p.decimationSum = 0.0f;
  p.decimationCount = 0;
  p.noiseFloorDb = -200.0f;
  p.holdLeft = 0;
  p.gainDb = 0.0f;
  p.mix = 0.0f;
  p.voice = 0;
  p.onsets = 0;
}

float measurePeriodicity(const DriveProcessor& p) {
  if (p.ringCount < 240) return 0.0f;
  const uint32_t start = p.ringCount - 240;
  const float* w = p.ring + start;
  double s = 0.0;
  for (uint32_t k = 0; k < 240; ++k) s += static_cast<double>(w[k]) * w[k];
  if (s < 1e-12) return 0.0f;
  double best = 0.0;
  for (uint32_t lag = 30; lag <= 150; ++lag) {
    if (start < lag) break;
    double t = 0.0, e = 0.0;
    for (uint32_t k = 0; k < 240; ++k) {
      const double v = p.ring[start + k - lag];
      t += w[k] * v;
      e += v * v;
    }
    if (t > 0.0) best = std::max(best, t / std::sqrt(e * s + 1e-12));
  }
  return static_cast<float>(best);
}

void runDriveProcessor(DriveProcessor& p, float* x, float* second, uint32_t n, bool on, const DriveParams& params) {
  if (p.mix <= 0.0f) {
    if (!on) return;
    resetDriveProcessor(p);
  }
  const float c = std::clamp(params.cutoffHz, 40.0f, 300.0f);
  if (!(c == p.cutoffInUse)) {
    designDriveBiquad(p.cut1, true, c, 0.5412);
    designDriveBiquad(p.cut2, true, c, 1.3066);
    designDriveBiquad(p.bandHigh, true, 300.0, 0.7071);
    designDriveBiquad(p.bandLow, false, 3400.0, 0.7071);
    designDriveBiquad(p.highBand, true, 3500.0, 0.7071);
    p.cutoffInUse = c;
  }
  const float g = std::clamp(-params.depthDb, 6.0f, 60.0f);
  const int32_t holdSamples = static_cast<int32_t>(std::clamp(params.holdMs, 0.0f, 5000.0f) * 0.001f * 48000.0f);

  for (uint32_t i = 0; i < n; ++i) {
    const float l = x[i];
    const float m = runSection(p.cut2, runSection(p.cut1, l));
    const float v = runSection(p.bandHigh, m);
    const float o = runSection(p.bandLow, v);
    const float e = runSection(p.highBand, m);
    p.bandEnergy += o * o;
    p.highEnergy += e * e;
    p.fullEnergy += m * m;
    p.decimationSum += o;
    if (++p.decimationCount == 4) {
      if (p.ringCount < 512) p.ring[p.ringCount++] = p.decimationSum * 0.25f;
      p.decimationSum = 0.0f;
      p.decimationCount = 0;
    }
    if (++p.stepCount == 240) {
      p.stepCount = 0;
      const float level = 10.0f * std::log10(p.bandEnergy / 240.0f + 1e-10f);
      const float highShare = p.highEnergy / (p.fullEnergy + 1e-12f);
      p.fullEnergy = p.bandEnergy = p.highEnergy = 0.0f;
      if (p.noiseFloorDb < -150.0f) p.noiseFloorDb = std::max(level, -90.0f);
      const float d = level - p.noiseFloorDb;
      if (p.noiseFloorDb > level)
        p.noiseFloorDb += 0.25f * d;
      else
        p.noiseFloorDb += 0.005f * (d > 8.0f ? 0.3f : 3.0f);
      p.noiseFloorDb = std::max(p.noiseFloorDb, -95.0f);
      const float periodicity = (d > 6.0f && p.ringCount > 389) ? measurePeriodicity(p) : 0.0f;
      if (p.ringCount > 511) {
        std::memmove(p.ring, p.ring + (p.ringCount - 452), 452 * sizeof(float));
        p.ringCount = 452;
      }
      const bool voice = (d > 8.0f && (periodicity > 0.5f || (highShare > 0.3f && d > 10.0f))) ||
                         (d > 20.0f && periodicity > 0.3f);
      if (voice) {
        p.voice = 1;
        if (p.holdLeft < 1) ++p.onsets;
        p.holdLeft = holdSamples + 240;
      } else {
        p.voice = 0;
      }
    }
    if (p.holdLeft < 1) {
      p.gainDb = std::max(p.gainDb - g / 5760.0f, -g);
    } else {
      --p.holdLeft;
      p.gainDb = std::min(p.gainDb + g / 240.0f, 0.0f);
    }
    p.gainDb = std::max(p.gainDb, -g);
    const float k = p.gainDb >= 0.0f ? 1.0f : std::pow(10.0f, p.gainDb / 20.0f);
    const float d0 = p.delay[p.delayIndex];
    p.delay[p.delayIndex] = m;
    p.mix = on ? std::min(p.mix + 1.0f / 960.0f, 1.0f) : std::max(p.mix - 1.0f / 960.0f, 0.0f);
    x[i] = l + (d0 * k - l) * p.mix;
    if (second) {
      const float s = second[i];
      const float d1 = p.delay2[p.delayIndex];
      p.delay2[p.delayIndex] = s;
      second[i] = s + (d1 * k - s) * p.mix;
    }
    p.delayIndex = (p.delayIndex + 1) % 960;
  }
}

}  // namespace qm::callcore
