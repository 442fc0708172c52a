// Self-echo correlation over 2 kHz envelopes, its suppression gain, and the lookahead send gate.
#include "send_guard.h"

#include <algorithm>
#include <cmath>

#include "call_resampler.h"

namespace qm::callcore {
namespace {

constexpr uint32_t kRingMask = 4095;
constexpr uint32_t kWindow = 240;     // 120 ms of envelope
constexpr uint32_t kSendWindow = 2240;
constexpr int32_t kMinLag = 200;      // 100 ms
constexpr double kMinEnergy = 34560.0;

void addEnvelope(float* ring, uint32_t& count, uint32_t& group, float& sum, float& dc, const int16_t* block) {
  for (uint32_t i = 0; i < 960; ++i) {
    sum += block[i];
    if (++group == 24) {
      const float avg = sum / 24.0f;
      dc += (avg - dc) * 0.02f;
      ring[count & kRingMask] = avg - dc;
      ++count;
      group = 0;
      sum = 0.0f;
    }
  }
}

int16_t roundClamp(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

}  // namespace

void recordCaptureEnvelope(SelfEchoDetector& d, const int16_t* block) {
  addEnvelope(d.captureRing, d.captureCount, d.captureGroup, d.captureGroupSum, d.captureDc, block);
  d.sinceEchoLike += 0.02f;
  analyseSelfEcho(d);
}

void analyseSelfEcho(SelfEchoDetector& d) {
  const uint32_t n = d.captureCount;
  if (n <= 443) {
    d.hits = 0;
    return;
  }
  float w[kSendWindow], x[kWindow];
  for (uint32_t k = 0; k < kSendWindow; ++k) {
    const int64_t at = static_cast<int64_t>(n) - kSendWindow + k;
    w[k] = at < 0 ? 0.0f : d.sendRing[static_cast<uint32_t>(at) & kRingMask];
  }
  double s = 0.0;
  for (uint32_t k = 0; k < kWindow; ++k) {
    x[k] = d.captureRing[(n - kWindow + k) & kRingMask];
    s += static_cast<double>(x[k]) * x[k];
  }
  if (std::sqrt(s / kWindow) < 12.0) {
    d.hits = 0;
    return;
  }
  const int32_t maxLag = std::min<int32_t>(static_cast<int32_t>(n) - kWindow, 2000);
  if (maxLag < kMinLag) return;
  const int32_t lags = maxLag - kMinLag + 1;
  static thread_local double r[1801], t[1801], e[1801];
  double energy = 0.0;
  for (uint32_t k = 0; k < kWindow; ++k) energy += static_cast<double>(w[1800 + k]) * w[1800 + k];
  int32_t best = 0;
  double bestR = -1e300;
  for (int32_t i = 0; i < lags; ++i) {
    double dot = 0.0;
    for (uint32_t k = 0; k < kWindow; ++k) dot += static_cast<double>(x[k]) * w[1800 - i + k];
    r[i] = energy >= kMinEnergy ? dot / (std::sqrt(energy * s) + 1e-9) : 0.0;
    t[i] = dot;
    e[i] = energy;
    d.correlation[i] = static_cast<float>(r[i]);
    if (r[i] > bestR) {
      bestR = r[i];
      best = i;
    }
    if (i + 1 < lags) {
      const double in = w[1799 - i], out = w[2039 - i];
      energy = std::max(0.0, energy + in * in - out * out);
    }
  }
  for (int32_t i = 2; i - 1 < best && i < lags; ++i) {
    if (r[i - 1] >= 0.7 * bestR && r[i - 1] >= r[i - 2] && r[i - 1] >= r[i]) {
      best = i - 1;
      bestR = r[i - 1];
      break;
    }
  }
  const double f = t[best] / (e[best] + 1e-9);
  const int32_t lag = best + kMinLag;
  const int32_t half = lag / 2;
  double rival = 0.0;
  for (int32_t i = 0; i < lags; ++i) {
    if (std::abs(i - best) <= 3) continue;
    const int32_t l = i + kMinLag;
    const int32_t m = (l + half) / lag;
    if (m >= 2 && std::abs(l - m * lag) <= 3) continue;
    rival = std::max(rival, r[i]);
  }
  d.peakCorrelation = static_cast<float>(bestR);
  const bool ambiguous = rival > 0.8 * bestR;
  if (bestR >= 0.25 && !ambiguous) {
    d.sinceEchoLike = 0.0f;
    if (f >= 0.1 && f <= 8.0) d.echoLike = 1;
  }
  if (bestR >= 0.4 && !ambiguous && e[best] >= kMinEnergy && f >= 0.05 && f <= 8.0) {
    if (d.lastLag < 0 || std::abs(d.lastLag - lag) > 3) {
      d.hits = 1;
      d.lastLag = lag;
      if (bestR < 0.65) return;
    } else {
      ++d.hits;
      d.lastLag = lag;
      if (d.hits < 2 && bestR < 0.65) return;
    }
    d.ratio = static_cast<float>(f);
    d.sinceEchoLike = 0.0f;
    d.delayMs = half;
    const auto u = static_cast<float>(-std::min(std::max(20.0 * std::log10(std::max(f, 0.001) / 0.3), 12.0), 40.0));
    if (d.depthDb == 0.0f || u < d.depthDb - 6.0f) ++d.events;
    d.depthDb = std::min(u, d.depthDb);
    return;
  }
  d.hits = 0;
}

void applySelfEchoSuppression(SelfEchoDetector& d, int16_t* block) {
  if (d.depthDb < 0.0f && d.sinceEchoLike > 2.0f) d.depthDb = std::min(d.depthDb + 0.12f, 0.0f);
  const float target = std::pow(10.0f, d.depthDb / 20.0f);
  if (d.gain < 1.0f || target < 1.0f) {
    for (uint32_t i = 0; i < 960; ++i) {
      d.gain += (target - d.gain) * (target < d.gain ? 0.02f : 0.001f);
      if (target >= 1.0f && d.gain > 0.9995f) {
        d.gain = 1.0f;
        break;
      }
      block[i] = roundClamp(block[i] * static_cast<double>(d.gain));
    }
  }
  addEnvelope(d.sendRing, d.sendCount, d.sendGroup, d.sendGroupSum, d.sendDc, block);
}

void clearSelfEchoDetector(SelfEchoDetector& d) {
  const uint32_t events = d.events;
  d = SelfEchoDetector{};
  d.events = events;
}

void runSendGate(CallSendGate& g, int16_t* block, float threshold) {
  const float level = blockLevelDb(block, 960);
  g.levelDb = level;
  g.sinceStepMs += 20.0f;
  g.sinceLoudMs += 20.0f;
  if (!g.open) {
    if (level > threshold) {
      if (++g.blocksAbove >= 3) {
        g.open = 1;
        ++g.opens;
        g.timeBelowMs = 0.0f;
        g.ramp = 0.0f;
      }
    } else {
      g.blocksAbove = 0;
    }
  } else if (level > threshold - 3.0f) {
    g.timeBelowMs = 0.0f;
  } else {
    g.timeBelowMs += 20.0f;
    if (g.timeBelowMs >= 800.0f) {
      g.open = 0;
      ++g.closes;
      g.gainDb = 0.0f;
      g.smoothed = 1.0f;
      g.blocksAbove = 0;
    }
  }
  g.blocksLoud = level > -18.0f ? g.blocksLoud + 1 : 0;
  if (g.open) {
    if (g.blocksLoud >= 2) {
      g.sinceLoudMs = 0.0f;
      if (g.sinceStepMs >= 100.0f && g.gainDb > -30.0f) {
        g.gainDb = std::max(g.gainDb - 6.0f, -30.0f);
        ++g.steps;
        g.sinceStepMs = 0.0f;
      }
    }
    if (g.gainDb < 0.0f && g.sinceLoudMs > 3000.0f) g.gainDb = std::min(g.gainDb + 0.02f, 0.0f);
  }
  const float target = std::pow(10.0f, g.gainDb / 20.0f);
  int16_t delayed[960];
  std::copy(g.delay[g.slot], g.delay[g.slot] + 960, delayed);
  std::copy(block, block + 960, g.delay[g.slot]);
  g.slot = (g.slot + 1) % 3;
  for (uint32_t i = 0; i < 960; ++i) {
    g.ramp = g.open ? std::min(g.ramp + 1.0f / 7200.0f, 1.0f) : std::max(g.ramp - 1.0f / 2400.0f, 0.0f);
    g.smoothed += (target - g.smoothed) * (g.smoothed > target ? 0.0021f : 0.0002f);
    block[i] = g.ramp == 0.0f ? int16_t{0} : roundClamp(std::sqrt(g.ramp) * delayed[i] * g.smoothed);
  }
}

void stepSendGateDown(CallSendGate& g) {
  if (!g.open) return;
  g.sinceLoudMs = 0.0f;
  if (g.sinceStepMs >= 100.0f && g.gainDb > -30.0f) {
    ++g.steps;
    g.sinceStepMs = 0.0f;
    g.gainDb = std::max(g.gainDb - 6.0f, -30.0f);
  }
}

void resetSendGate(CallSendGate& g) {
  const uint32_t opens = g.opens, closes = g.closes, steps = g.steps;
  g = CallSendGate{};
  g.opens = opens;
  g.closes = closes;
  g.steps = steps;
}

}  // namespace qm::callcore
