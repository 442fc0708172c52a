#include "call_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace qm::callcore {
namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x) {
  const double px = kPi * x;
  if (std::fabs(px) < 1e-12) return 1.0;
  return std::sin(px) / px;
}

// Blackman window over the 96-sample span around the tap centre, times the band-limited sinc.
double windowedSinc(double cutoff, double d) {
  const double window = 0.42 + 0.5 * std::cos(kPi * d / 48.0) + 0.08 * std::cos(2.0 * kPi * d / 48.0);
  return cutoff * sinc(cutoff * d) * window;
}

void normalise(double* taps, uint32_t count) {
  double sum = 0.0;
  for (uint32_t k = 0; k < count; ++k) sum += taps[k];
  if (sum == 0.0) return;
  for (uint32_t k = 0; k < count; ++k) taps[k] /= sum;
}

}  // namespace

uint32_t resamplerGcd(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  uint32_t shift = 0;
  while (((a | b) & 1u) == 0) {
    a >>= 1;
    b >>= 1;
    ++shift;
  }
  while ((a & 1u) == 0) a >>= 1;
  while (a != b) {
    while ((b & 1u) == 0) b >>= 1;
    if (a == b) break;
    if (a > b) std::swap(a, b);
    b -= a;
  }
  return a << shift;
}

void designResamplerPhase(const CallResampler& r, uint64_t numerator, double* taps) {
  const uint32_t count = numerator == 0 ? kResamplerTaps : kResamplerTaps - 1;
  const double frac = static_cast<double>(numerator) / static_cast<double>(r.outputRate);
  for (uint32_t k = 0; k < kResamplerTaps; ++k) taps[k] = 0.0;
  for (uint32_t k = 0; k < count; ++k) {
    const double d = static_cast<double>(k) + (numerator != 0 ? 1.0 : 0.0) - 48.0 - frac;
    taps[k] = windowedSinc(r.cutoff, d);
  }
  normalise(taps, count);
}

bool configureCallResampler(CallResampler& r, uint32_t inRate, uint32_t outRate) {
  if (inRate < 8000 || inRate > 192000 || outRate < 8000 || outRate > 192000) return false;
  r.inputRate = inRate;
  r.outputRate = outRate;
  r.inputCount = 0;
  r.outputCount = 0;
  r.cutoff = 0.9 * std::min(static_cast<double>(outRate) / inRate, 1.0);
  clearResamplerHistory(r, 0.0f);
  r.commonDivisor = resamplerGcd(inRate, outRate);
  r.phaseCount = outRate / r.commonDivisor;
  r.hasPhaseTable = false;
  r.hasFineTable = false;
  if (inRate == outRate) return true;
  if (r.phaseCount <= kResamplerMaxPhases) {
    for (uint32_t p = 0; p < r.phaseCount; ++p)
      designResamplerPhase(r, static_cast<uint64_t>(p) * r.commonDivisor, r.phaseTable[p]);
    r.hasPhaseTable = true;
    return true;
  }
  designResamplerPhase(r, 0, r.phaseZeroTaps);
  for (uint32_t j = 0; j <= kResamplerFineSteps; ++j) {
    double* taps = r.fineTable[j];
    const double frac = static_cast<double>(j) / kResamplerFineSteps;
    for (uint32_t k = 0; k < kResamplerTaps - 1; ++k)
      taps[k] = windowedSinc(r.cutoff, static_cast<double>(k) - 47.0 - frac);
    taps[kResamplerTaps - 1] = 0.0;
    normalise(taps, kResamplerTaps - 1);
  }
  r.hasFineTable = true;
  return true;
}

void clearResamplerHistory(CallResampler& r, float value) {
  std::fill(std::begin(r.history), std::end(r.history), value);
}

const double* callResamplerTaps(CallResampler& r, uint64_t numerator) {
  if (r.hasPhaseTable) return r.phaseTable[numerator / r.commonDivisor];
  if (numerator == 0) return r.phaseZeroTaps;
  const double x = static_cast<double>(numerator) / r.outputRate * kResamplerFineSteps;
  const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(std::floor(x)), kResamplerFineSteps - 1);
  const double t = x - i;
  for (uint32_t k = 0; k < kResamplerTaps - 1; ++k)
    r.interpolatedTaps[k] = r.fineTable[i][k] + (r.fineTable[i + 1][k] - r.fineTable[i][k]) * t;
  r.interpolatedTaps[kResamplerTaps - 1] = 0.0;
  return r.interpolatedTaps;
}

uint32_t resampleCallBlock(CallResampler& r, const float* src, uint32_t n, float* dst, uint32_t cap) {
  if (r.inputRate == r.outputRate) {
    const uint32_t count = std::min(n, cap);
    if (count > 0) std::memcpy(dst, src, count * sizeof(float));
    return count;
  }
  uint32_t written = 0;
  for (uint32_t i = 0; i < n; ++i) {
    r.history[r.inputCount % kResamplerHistory] = src[i];
    ++r.inputCount;
    const uint64_t available = static_cast<uint64_t>(r.outputRate) * r.inputCount / r.inputRate;
    while (r.outputCount < available) {
      const uint64_t position = r.outputCount * r.inputRate;
      const int64_t end = static_cast<int64_t>(position / r.outputRate);
      const uint64_t e = position % r.outputRate;
      const double* taps = callResamplerTaps(r, e);
      const int64_t start = end + (e != 0 ? 1 : 0) - 96;
      const int64_t have = static_cast<int64_t>(r.inputCount);
      const int64_t from = std::max<int64_t>({start, 0, have - static_cast<int64_t>(kResamplerHistory)});
      const int64_t to = std::min<int64_t>(end, have - 1);
      double y = 0.0;
      for (int64_t k = from; k <= to; ++k) y += r.history[k % kResamplerHistory] * taps[k - start];
      if (written < cap) dst[written++] = static_cast<float>(y);
      ++r.outputCount;
    }
  }
  return written;
}

float blockLevelDb(const int16_t* s, uint32_t n) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return static_cast<float>(10.0 * std::log10(sum / n * std::ldexp(1.0, -30) + 1e-12));
}

float frameLevelDb(const float* x, uint32_t n) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return static_cast<float>(10.0 * std::log10(sum / n + 1e-12));
}

}  // namespace qm::callcore
