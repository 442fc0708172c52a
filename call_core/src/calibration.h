// Calibration takes recorded from the voice DSP's unprocessed input, and the replay machinery
// that runs takes through private voice DSP instances with candidate profiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "voice_dsp.h"

namespace qm::callcore {

inline constexpr uint32_t kCalibrationTakes = 6;
inline constexpr uint32_t kTakeCapacity = 768000;

// Audio thread, in every accepted voice DSP process call, before processing.
void appendCalibrationTake(const float* samples, uint32_t count, uint32_t rate);
void appendCalibrationTakeS16(const int16_t* samples, uint32_t count, uint32_t rate);
// Stops a recording take and forgets the recorded ones.
void resetCalibrationTakes();
const float* calibrationTake(uint32_t take);
int32_t beginCalibrationTake(uint32_t take, bool prepared);

struct ReplayStats {
  std::vector<double> levels, deBand, deRatio;
  std::vector<double> bands[3];
  std::vector<std::vector<double>> spectrum;  // 257 lists when the replay collects the spectrum
  double inputPeak = 0, outputPeak = 0;
  double medianLevel = -160, lowLevel = -160, highLevel = -160;
};

ReplayStats replayTake(const float* take, size_t frames, uint32_t rate, const VoiceDspProfile& profile,
                       bool collectSpectrum, bool secondInstance);

struct ReplayFailure : std::runtime_error {
  ReplayFailure() : std::runtime_error("calibration replay failed") {}
};
// Runs item(0..count-1) over min(threads, count) threads (the calling thread included); threads 0
// means the machine's hardware thread count. Throws ReplayFailure when an item or a thread fails.
void runReplayBatch(size_t count, const std::function<void(size_t)>& item, unsigned threads = 0);

double percentile(std::vector<double> list, double q);

}  // namespace qm::callcore
