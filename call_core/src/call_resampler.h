// Rate conversion between device rates and the call rate: a Blackman-windowed sinc in
// polyphase form with a fixed 48-input-sample delay.
#pragma once

#include <cstdint>

namespace qm::callcore {

inline constexpr uint32_t kResamplerHistory = 98;
inline constexpr uint32_t kResamplerTaps = 97;
inline constexpr uint32_t kResamplerMaxPhases = 2048;
inline constexpr uint32_t kResamplerFineSteps = 1024;

struct CallResampler {
  uint32_t inputRate = 48000;
  uint32_t outputRate = 48000;
  double cutoff = 0.9;
  uint64_t inputCount = 0;
  uint64_t outputCount = 0;
  float history[kResamplerHistory] = {};
  uint32_t phaseCount = 1;
  uint32_t commonDivisor = 48000;
  bool hasPhaseTable = false;
  bool hasFineTable = false;
  double phaseTable[kResamplerMaxPhases][kResamplerTaps];
  double fineTable[kResamplerFineSteps + 1][kResamplerTaps];
  double phaseZeroTaps[kResamplerTaps];
  double interpolatedTaps[kResamplerTaps];
};

uint32_t resamplerGcd(uint32_t a, uint32_t b);
bool configureCallResampler(CallResampler& r, uint32_t inRate, uint32_t outRate);
uint32_t resampleCallBlock(CallResampler& r, const float* src, uint32_t n, float* dst, uint32_t cap);
void clearResamplerHistory(CallResampler& r, float value);
void designResamplerPhase(const CallResampler& r, uint64_t numerator, double* taps);
const double* callResamplerTaps(CallResampler& r, uint64_t numerator);

// Input level meter: 100 ms windows of peak and mean square at the device rate.
struct InputLevelMeter {
  double peak = 0.0;
  double sumSquares = 0.0;
  uint32_t count = 0;
  float publishedPeak = 0.0f;
  float publishedMeanSquare = 0.0f;
};

// Level measures shared by the send and receive stages.
float blockLevelDb(const int16_t* s, uint32_t n);
float frameLevelDb(const float* x, uint32_t n);

}  // namespace qm::callcore
