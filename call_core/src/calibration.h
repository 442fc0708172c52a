// Calibration takes recorded from the voice DSP's unprocessed input, and the replay machinery
// that runs takes through private voice DSP instances with candidate profiles.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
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
// Samples a complete take holds at the given rate: 4 s for take 0, 8 s for the others.
size_t calibrationTakeLength(uint32_t take, uint32_t rate);
uint32_t calibrationTakesDone();
bool calibrationTakeRecording();
int32_t beginCalibrationTake(uint32_t take, bool prepared);

// 0 idle, 1 a fit or a retake analysis runs, 2 a result is ready, -1 the last one failed.
std::atomic<int32_t>& calibrationFitStatus();
// Serialises beginning takes and starting workers; the calibration worker never takes it.
std::mutex& calibrationControlMutex();
// Joins a finished or running calibration worker; the caller holds the control mutex.
void joinCalibrationWorker();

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

// The six takes as the fit reads them, at the rate they were recorded with.
struct CalibrationTakeSet {
  const float* samples[kCalibrationTakes];
  size_t frames[kCalibrationTakes];
  uint32_t rate;
};

struct CalibrationFitFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fits a whole profile from the takes, starting from the stored profile and the Refine noise
// amount; replays run on `threads` threads (0: every hardware thread). Throws on any failure.
VoiceDspProfile fitCalibrationProfile(const VoiceDspProfile& stored, float refineNoise,
                                      const CalibrationTakeSet& takes, unsigned threads = 0);
// The stored profile with a noise print measured from a room tone and the stages that would
// act on the room's noise relaxed.
VoiceDspProfile analyseRoomTone(const VoiceDspProfile& stored, const float* samples, size_t frames, uint32_t rate,
                                unsigned threads = 0);

}  // namespace qm::callcore
