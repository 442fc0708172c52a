// Tone detection by second-order prediction, notch placement and release, the tonal-growth
// duck, and the loud-sound ducker's frame analysis and gain stage.
#include "howl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::callcore {
namespace {

int16_t clamp16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

double frameEnergy(const LoudSoundDucker& d, uint32_t back) {
  // back = 1 is the latest frame
  return d.energies[(d.ringIndex + 25 - back) % 25];
}

double levelDb(double energy) { return 10.0 * std::log10(energy + 1e-12); }

}  // namespace

void resetToneDetector(ToneDetector& d) {
  const double rate = d.rate;
  d = ToneDetector{};
  d.rate = rate;
}

bool feedToneDetector(ToneDetector& d, double x) {
  d.sumX2 += x * x;
  d.sumX1Sq += d.x1 * d.x1;
  d.sumCross += (x + d.x2) * d.x1;
  d.sumPair2 += (x + d.x2) * (x + d.x2);
  d.x2 = d.x1;
  d.x1 = x;
  if (++d.windowCount < 1024) return false;
  const double n = d.windowCount, t = n / d.rate;
  const double g = std::sqrt(d.sumX2 / n);
  const double a = d.sumCross / std::max(1e-20, d.sumX1Sq);
  const double f = std::acos(std::clamp(a / 2.0, -1.0, 1.0)) * d.rate / (2.0 * std::numbers::pi);
  const double residual = std::max(0.0, d.sumPair2 - a * d.sumCross) / std::max(1e-20, d.sumX2);
  const bool tonal = g > 0.025 && residual < std::min(0.02 * (2.0 - std::fabs(a)) * (2.0 - std::fabs(a)), 0.002) &&
                     f > 150.0 && f < std::min(0.45 * d.rate, 12000.0);
  ++d.analysisCount;
  d.rms = g;
  if (tonal) {
    d.tonal = 1;
    d.toneTime = std::fabs(f - d.lastFrequency) < std::max(0.05 * f, 40.0) ? d.toneTime + t : t;
  } else {
    d.tonal = 0;
    d.toneTime = 0.0;
  }
  d.lastFrequency = f;
  d.loudTime = g > 0.5 ? d.loudTime + t : 0.0;
  d.windowCount = 0;
  d.sumX2 = d.sumX1Sq = d.sumCross = d.sumPair2 = 0.0;
  return d.toneTime >= 0.6 || d.loudTime >= 1.5;
}

void addHowlNotch(HowlSuppressor& h, double frequency) {
  if (h.notchCount >= 3) return;
  const double w = 2.0 * std::numbers::pi * frequency / h.rate;
  const double alpha = std::sin(w) / 24.0, a0 = 1.0 + alpha;
  HowlNotch& n = h.notches[h.notchCount++];
  n = {1.0 / a0, -2.0 * std::cos(w) / a0, 1.0 / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0, 0.0, 0.0, frequency};
  h.sinceNotch = 0.0;
}

bool howlSuppressorHoldsState(const HowlSuppressor& h) {
  return h.notchCount > 0 || h.muting || h.notchMix > 0.0 || h.outputGain < 1.0 || h.duckGain < 1.0;
}

void runHowlSuppressor(HowlSuppressor& h, int16_t* block, uint32_t n) {
  bool howl = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (feedToneDetector(h.input, block[i] / 32768.0)) howl = true;
    if (static_cast<int32_t>(h.input.analysisCount) == h.lastAnalysisSeen) continue;
    h.lastAnalysisSeen = static_cast<int32_t>(h.input.analysisCount);
    const double r = h.input.rms;
    bool jump = false;
    if (h.input.tonal) {
      if (h.lastRms > 0.0001 && r > 1.25 * h.lastRms) ++h.risingWindows;
      jump = h.lastRms > 0.0001 && r > 2.0 * h.lastRms;
    } else {
      h.risingWindows = 0;
    }
    h.lastRms = r;
    if (h.risingWindows >= 2 || jump) {
      ++h.events;
      h.duckTarget = 0.1;
      h.risingWindows = 0;
      h.calmTime = 0.0;
    } else if (h.input.tonal) {
      h.calmTime = 0.0;
    } else {
      h.calmTime += 1024.0 / h.rate;
      if (h.calmTime >= 1.5) h.duckTarget = 1.0;
    }
  }
  const double b = n / h.rate;
  h.cycleTime += b;
  auto near = [&](double f, double share) {
    for (int32_t k = 0; k < h.notchCount; ++k)
      if (std::fabs(f - h.notches[k].centre) <= std::max(share * h.notches[k].centre, 40.0)) return true;
    return false;
  };
  if (howl && h.notchCount < 3) {
    const double f = h.input.lastFrequency;
    if (h.notchCount == 0) {
      h.releasing = 0;
      if (h.cycleTime < 60.0 && h.events > 0) h.hold = 60.0;
      addHowlNotch(h, f);
      ++h.events;
    } else if (!near(f, 0.05)) {
      h.releasing = 0;
      addHowlNotch(h, f);
      ++h.events;
    }
  }
  if (h.notchCount > 0 || h.muting || h.notchMix > 0.0 || h.outputGain < 1.0) {
    h.sinceNotch += b;
    h.toneAbsent = h.input.toneTime > 0.0 ? 0.0 : h.toneAbsent + b;
    const double step = 1.0 / (h.rate * 0.01);
    const bool notchesIn = h.notchCount > 0 && !h.releasing;
    for (uint32_t i = 0; i < n; ++i) {
      const double x = block[i] / 32768.0;
      double y = x;
      for (int32_t k = 0; k < h.notchCount; ++k) {
        HowlNotch& c = h.notches[k];
        const double out = y * c.b0 + c.s1;
        c.s1 = y * c.b1 - out * c.a1 + c.s2;
        c.s2 = y * c.b2 - out * c.a2;
        y = out;
      }
      h.notchMix = notchesIn ? std::min(h.notchMix + step, 1.0) : std::max(h.notchMix - step, 0.0);
      h.outputGain = h.muting ? std::max(h.outputGain - step, 0.0) : std::min(h.outputGain + step, 1.0);
      block[i] = clamp16(std::round(h.outputGain * (x + (y - x) * h.notchMix) * 32768.0));
      feedToneDetector(h.output, block[i] / 32768.0);
    }
    if (!h.muting && h.notchCount > 0 && h.sinceNotch >= 0.3 && h.output.toneTime >= 0.3) {
      const double f2 = h.output.lastFrequency;
      if (near(f2, 0.15) || h.notchCount >= 3) {
        h.muting = 1;
        ++h.events;
      } else {
        addHowlNotch(h, f2);
        resetToneDetector(h.output);
        ++h.events;
      }
    }
    if (h.muting && h.toneAbsent >= 1.0) {
      h.muting = 0;
      resetToneDetector(h.output);
      h.sinceNotch = 0.0;
    }
    if (h.notchCount > 0 && !h.muting && h.toneAbsent >= h.hold) h.releasing = 1;
    if (h.releasing && h.notchMix <= 0.0) {
      h.cycleTime = 0.0;
      h.hold = 10.0;
      h.notchCount = 0;
      h.releasing = 0;
      resetToneDetector(h.output);
    }
  }
  if (h.duckGain != 1.0 || h.duckTarget != 1.0) {
    for (uint32_t i = 0; i < n; ++i) {
      if (h.duckGain > h.duckTarget) h.duckGain = std::max(h.duckGain - 0.9 / (h.rate * 0.005), h.duckTarget);
      else h.duckGain = std::min(h.duckGain + 0.9 / h.rate, 1.0);
      if (h.duckTarget == 1.0 && h.duckGain == 1.0) break;
      block[i] = clamp16(std::round(block[i] * h.duckGain));
    }
  }
}

LoudSoundDucker sendSideDucker() {
  LoudSoundDucker d;
  d.stage.floor = std::pow(10.0, -1.3);
  d.stage.attackFactor = std::pow(d.stage.floor, 1.0 / 960.0);
  d.stage.baseHold = 0.4;
  d.stage.defaultRelease = d.stage.release = 1.5;
  d.stage.limiterOn = 1;
  return d;
}

LoudSoundDucker receiveSideDucker() {
  LoudSoundDucker d;
  d.stage.floor = 0.1;
  d.stage.attackFactor = std::pow(d.stage.floor, 1.0 / 480.0);
  d.stage.baseHold = 1.0;
  d.stage.defaultRelease = d.stage.release = 0.5;
  d.stage.limiterOn = 0;
  return d;
}

bool accumulateFrameEnergy(LoudSoundDucker& d, const int16_t* block, uint32_t n) {
  d.frameDone = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double s = block[i] / 32768.0;
    d.frameSum += s * s;
    if (++d.frameFill == 960) {
      d.energies[d.ringIndex] = d.frameSum / 960.0;
      d.ringIndex = (d.ringIndex + 1) % 25;
      d.framesStored = std::min<uint32_t>(d.framesStored + 1, 25);
      d.frameSum = 0.0;
      d.frameFill = 0;
      d.frameDone = 1;
    }
  }
  return d.frameDone != 0;
}

double recentMeanLevelDb(const LoudSoundDucker& d) {
  if (d.framesStored == 0) return -120.0;
  const uint32_t k = std::min<uint32_t>(d.framesStored, 6);
  double sum = 0.0;
  for (uint32_t back = 1; back <= k; ++back) sum += frameEnergy(d, back);
  return levelDb(sum / k);
}

bool levelsSteadyWithin(const LoudSoundDucker& d, uint32_t frames, double spanDb) {
  if (d.framesStored < frames) return false;
  double lo = 1e300, hi = -1e300;
  for (uint32_t back = 1; back <= frames; ++back) {
    const double l = levelDb(frameEnergy(d, back));
    lo = std::min(lo, l);
    hi = std::max(hi, l);
  }
  return hi - lo <= spanDb;
}

bool isSteadyLoudOnset(const LoudSoundDucker& d, double riseDb, double floorDb) {
  if (d.framesStored <= 11 || !levelsSteadyWithin(d, 6, 3.0)) return false;
  const double c = recentMeanLevelDb(d);
  if (c < floorDb) return false;
  double e = 1e300;
  for (uint32_t i = 8; i + 3 <= d.framesStored; ++i)
    e = std::min(e, levelDb((frameEnergy(d, i + 1) + frameEnergy(d, i + 2) + frameEnergy(d, i + 3)) / 3.0));
  const uint32_t span = std::min<uint32_t>(20, d.framesStored);
  for (uint32_t back = span; back >= 2; --back)
    if (levelDb(frameEnergy(d, back - 1)) - levelDb(frameEnergy(d, back)) > 8.0) return false;
  return c - e >= riseDb;
}

void triggerDuck(DuckGainStage& s, double a) {
  s.triggerLevel = a;
  const bool escalate = s.state == 2 || s.idleTime < 1.0;
  if (s.target == 0.0 && escalate) {
    s.target = -12.0;
    s.ceiling = -6.0;
    s.release = std::min(s.release * 2.5, 10.0);
    s.hold = std::min(s.baseHold * 2.0, 4.0);
  } else if (s.target < 0.0 && (s.state == 2 || s.idleTime < 10.0)) {
    s.ceiling = std::min(s.target - 3.0, s.ceiling);
    s.target = std::max(s.target - 6.0, -30.0);
    s.release = std::min(s.release * 2.5, 10.0);
    s.hold = std::min(2.0 * std::max(s.baseHold, s.hold), 4.0);
  } else {
    s.hold = s.target < 0.0 ? std::max(s.baseHold, s.hold) : s.baseHold;
  }
  s.holdLeft = s.hold;
  s.sinceTrigger = 0.0;
  s.recoveryTimer = 0.0;
  s.state = 1;
}

void applyDuckGain(DuckGainStage& s, int16_t* block, uint32_t n) {
  const double b = n / s.rate;
  s.sinceTrigger += b;
  if (s.state == 0) {
    s.idleTime += b;
    if (s.ceiling > s.target && s.sinceTrigger > 15.0) {
      s.recoveryTimer += b;
      if (s.recoveryTimer >= 5.0) {
        s.recoveryTimer = 0.0;
        s.target = std::min(s.target + 3.0, s.ceiling);
        if (s.target >= 0.0) s.release = s.defaultRelease;
      }
    }
    if (s.target >= 0.0 && !(s.limiterOn && s.idleTime < 2.0)) return;
  }
  const double c = std::pow(10.0, s.target / 20.0);
  const double lowest = std::min(c, s.floor);
  const double releaseFactor = std::pow(s.floor, -1.0 / (s.rate * s.release));
  for (uint32_t i = 0; i < n; ++i) {
    if (s.state == 1) {
      s.gain = std::max(s.gain * s.attackFactor, lowest);
      if (s.gain <= lowest) {
        s.holdLeft -= 1.0 / s.rate;
        if (s.holdLeft <= 0.0) s.state = 2;
      }
    } else if (s.state == 2) {
      s.gain *= releaseFactor;
      if (s.gain >= c) {
        s.state = 0;
        s.idleTime = 0.0;
        s.gain = c;
      }
    } else {
      s.gain += (c - s.gain) * 0.0005;
      if (std::fabs(s.gain - c) < 0.0001) s.gain = c;
    }
    double y = block[i] * s.gain;
    if (s.limiterOn) {
      if (s.limiterGain * std::fabs(y) > 23197.0) s.limiterGain = 23197.0 / std::fabs(y);
      else s.limiterGain = std::min(s.limiterGain + 1.0 / 2400.0, 1.0);
      y *= s.limiterGain;
    }
    block[i] = clamp16(std::round(y));
  }
}

bool runLoudSoundDucker(LoudSoundDucker& d, int16_t* block, uint32_t n, double referenceDb) {
  bool triggered = false;
  if (accumulateFrameEnergy(d, block, n)) {
    const double a = recentMeanLevelDb(d);
    if (a - 15.0 > referenceDb && d.stage.state != 1) {
      bool last20Loud = d.framesStored >= 20;
      for (uint32_t back = 1; back <= 20 && last20Loud; ++back) last20Loud = levelDb(frameEnergy(d, back)) >= -16.0;
      const bool onset = isSteadyLoudOnset(d, 12.0, -28.0) &&
                         (d.stage.sinceTrigger >= 10.0 || a > d.stage.triggerLevel + 3.0);
      if (onset || (last20Loud && levelsSteadyWithin(d, 20, 3.0))) {
        triggerDuck(d.stage, a);
        triggered = true;
      }
    }
  }
  applyDuckGain(d.stage, block, n);
  return triggered;
}

bool duckerEngaged(const LoudSoundDucker& d) { return d.stage.state != 0 || d.stage.target < 0.0; }

}  // namespace qm::callcore
