// Calibration takes and replay. The six takes are recorded in order into one preallocated
// buffer by the audio thread; replays build their own voice DSP instances, so any number of
// them run side by side on worker threads without touching the live voice DSP.
#include "calibration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

struct CalibrationTakes {
  float* buffer = static_cast<float*>(std::aligned_alloc(32, sizeof(float) * kCalibrationTakes * kTakeCapacity));
  std::atomic<uint32_t> currentTake{0};  // take index + 1 while recording
  std::atomic<uint32_t> takeFrames{0};
  std::atomic<uint32_t> takesDone{0};
  std::atomic<int32_t> fitStatus{0};

  CalibrationTakes() {
    if (buffer) std::memset(buffer, 0, sizeof(float) * kCalibrationTakes * kTakeCapacity);
  }
  ~CalibrationTakes() { std::free(buffer); }
  CalibrationTakes(const CalibrationTakes&) = delete;
  CalibrationTakes& operator=(const CalibrationTakes&) = delete;
};

CalibrationTakes& takes() {
  static CalibrationTakes t;
  return t;
}

template <typename Convert>
void appendTake(uint32_t count, uint32_t rate, Convert convert) {
  CalibrationTakes& t = takes();
  const uint32_t current = t.currentTake.load(std::memory_order_acquire);
  if (current == 0 || !t.buffer) return;
  const uint32_t take = current - 1;
  // A take never grows past its buffer, even if the rate changed under it.
  const uint32_t target = std::min((take == 0 ? 4u : 8u) * rate, kTakeCapacity);
  const uint32_t frames = t.takeFrames.load(std::memory_order_relaxed);
  const uint32_t k = std::min(target - std::min(frames, target), count);
  float* into = t.buffer + size_t{take} * kTakeCapacity + frames;
  for (uint32_t i = 0; i < k; ++i) into[i] = convert(i);
  t.takeFrames.store(frames + k, std::memory_order_release);
  if (frames + k >= target) {
    t.takesDone.store(take + 1, std::memory_order_release);
    t.currentTake.store(0, std::memory_order_release);
  }
}

float takeSample(float v) { return std::isfinite(v) ? std::clamp(v, -1.25f, 1.25f) : 0.0f; }

}  // namespace

void appendCalibrationTake(const float* samples, uint32_t count, uint32_t rate) {
  appendTake(count, rate, [&](uint32_t i) { return takeSample(samples[i]); });
}

void appendCalibrationTakeS16(const int16_t* samples, uint32_t count, uint32_t rate) {
  appendTake(count, rate, [&](uint32_t i) { return samples[i] * (1.0f / 32768.0f); });
}

void resetCalibrationTakes() {
  CalibrationTakes& t = takes();
  t.currentTake.store(0);
  t.takeFrames.store(0);
  t.takesDone.store(0);
}

const float* calibrationTake(uint32_t take) {
  CalibrationTakes& t = takes();
  return (t.buffer && take < kCalibrationTakes) ? t.buffer + size_t{take} * kTakeCapacity : nullptr;
}

size_t calibrationTakeLength(uint32_t take, uint32_t rate) {
  return std::min<size_t>(size_t{take == 0 ? 4u : 8u} * rate, kTakeCapacity);
}

uint32_t calibrationTakesDone() { return takes().takesDone.load(std::memory_order_acquire); }
bool calibrationTakeRecording() { return takes().currentTake.load(std::memory_order_acquire) != 0; }
std::atomic<int32_t>& calibrationFitStatus() { return takes().fitStatus; }

std::mutex& calibrationControlMutex() {
  static std::mutex m;
  return m;
}

double percentile(std::vector<double> list, double q) {
  if (list.empty()) return -160.0;
  const size_t n = list.size();
  const size_t k = std::min(n - 1, static_cast<size_t>(std::max(0.0, static_cast<double>(n) * q)));
  std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end());
  return list[k];
}

ReplayStats replayTake(const float* take, size_t frames, uint32_t rate, const VoiceDspProfile& profile,
                       bool collectSpectrum, bool secondInstance) {
  ReplayStats stats;
  if (collectSpectrum) stats.spectrum.resize(kNoiseBins);
  auto destroy = [](VoiceDspInstance* in) { destroyVoiceDspInstance(in); };
  using Owned = std::unique_ptr<VoiceDspInstance, decltype(destroy)>;
  Owned main(createVoiceDspInstance(), destroy), post(nullptr, destroy);
  if (!main) throw ReplayFailure();
  applyVoiceDspProfile(*main, profile.v);
  prepareVoiceDspInstance(*main, rate, VoiceDspKind::Main);
  if (secondInstance) {
    post.reset(createVoiceDspInstance());
    if (!post) throw ReplayFailure();
    applyVoiceDspProfile(*post, profile.v);
    prepareVoiceDspInstance(*post, rate, VoiceDspKind::Post);
  }
  const size_t warmup = size_t{rate} * 35 / 100;
  float block[240];
  float statistics[kBlockStatistics];
  std::vector<float> spectrum(kNoiseBins);
  for (size_t i = 0; i < frames; i += 240) {
    const size_t n = std::min<size_t>(240, frames - i);
    for (size_t j = 0; j < n; ++j) {
      block[j] = std::isfinite(take[i + j]) ? take[i + j] : 0.0f;
      stats.inputPeak = std::max(stats.inputPeak, static_cast<double>(std::fabs(block[j])));
    }
    float* channels[1] = {block};
    processVoiceDspBlock(*main, channels, 1, static_cast<int>(n));
    if (post) processVoiceDspBlock(*post, channels, 1, static_cast<int>(n));
    for (size_t j = 0; j < n; ++j) stats.outputPeak = std::max(stats.outputPeak, static_cast<double>(std::fabs(block[j])));
    readBlockStatistics(main.get(), statistics, collectSpectrum ? spectrum.data() : nullptr);
    if (i < warmup) continue;
    stats.levels.push_back(statistics[8]);
    stats.deBand.push_back(statistics[6]);
    stats.deRatio.push_back(statistics[7]);
    for (int b = 0; b < 3; ++b) stats.bands[b].push_back(statistics[10 + b]);
    if (collectSpectrum)
      for (int b = 0; b < kNoiseBins; ++b) stats.spectrum[b].push_back(spectrum[b]);
  }
  stats.medianLevel = percentile(stats.levels, 0.5);
  stats.lowLevel = percentile(stats.levels, 0.1);
  stats.highLevel = percentile(stats.levels, 0.9);
  return stats;
}

void runReplayBatch(size_t count, const std::function<void(size_t)>& item, unsigned threads) {
  if (count == 0) return;
  const unsigned hardware = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  const size_t used = std::min<size_t>(hardware, count);
  if (used == 1) {
    for (size_t i = 0; i < count; ++i) {
      try {
        item(i);
      } catch (...) {
        throw ReplayFailure();
      }
    }
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        item(i);
      } catch (...) {
        failed.store(true);
        return;
      }
    }
  };
  std::vector<std::thread> workers;
  for (size_t t = 1; t < used; ++t) {
    try {
      workers.emplace_back(work);
    } catch (...) {
      failed.store(true);
      break;
    }
  }
  work();
  for (auto& w : workers) w.join();
  if (failed.load()) throw ReplayFailure();
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_voice_dsp_calibration_take_frames(void) {
  return static_cast<int32_t>(takes().takeFrames.load(std::memory_order_acquire));
}

int32_t quillmere_audio_voice_dsp_calibration_fit_status(void) { return takes().fitStatus.load(); }

}  // extern "C"

namespace qm::callcore {

// Begins take t when the voice DSP is prepared and the takes before it are done. Beginning take 0
// waits for a running fit or retake analysis and clears a finished one's result.
int32_t beginCalibrationTake(uint32_t take, bool prepared) {
  if (!prepared || take >= kCalibrationTakes) return 0;
  CalibrationTakes& t = takes();
  if (!t.buffer) return 0;
  std::lock_guard lock(calibrationControlMutex());
  if (take == 0) {
    if (t.fitStatus.load() == 1) joinCalibrationWorker();
    int32_t status = t.fitStatus.load();
    if (t.takesDone.load() == kCalibrationTakes || status != 0) {
      joinCalibrationWorker();
      status = t.fitStatus.load();
      if (status != 1) t.fitStatus.compare_exchange_strong(status, 0);
    }
  }
  if (t.fitStatus.load() == 1) return 0;
  if (take == 0 && t.takesDone.load() == kCalibrationTakes) t.takesDone.store(0);
  if (take != t.takesDone.load()) return 0;
  if (t.currentTake.load(std::memory_order_acquire) != 0) return 0;
  // Cleared before the take is published, so the audio thread never appends at the last take's end.
  t.takeFrames.store(0, std::memory_order_release);
  uint32_t idle = 0;
  return t.currentTake.compare_exchange_strong(idle, take + 1) ? 1 : 0;
}

}  // namespace qm::callcore
