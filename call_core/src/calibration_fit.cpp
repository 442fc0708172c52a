// The calibration fit and the room-tone retake analysis. Both run on the one calibration worker
// thread and decide every value by replaying takes (or the room tone) through private voice DSP
// instances with candidate settings and comparing percentiles of their block statistics. Neither
// applies its result: it waits as the calibration result until the caller reads it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "calibration.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"
#include "room_tone.h"
#include "voice_dsp.h"

namespace qm::callcore {
namespace {

constexpr double kSecondsPerEntry = 0.005;  // one 240-sample block at 48 kHz
constexpr float kHighPassCorners[] = {40, 50, 60, 70, 80, 90};
constexpr float kDeEsserCentres[] = {4500, 6000, 7500, 9000};
constexpr float kDeEsserQs[] = {2, 3, 4};
constexpr int kUsedNoiseBins = 129;

double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
double seconds(const std::vector<double>& list) { return static_cast<double>(list.size()) * kSecondsPerEntry; }

std::vector<double> above(const std::vector<double>& list, double level) {
  std::vector<double> out;
  for (double v : list)
    if (v > level) out.push_back(v);
  return out;
}

// The profile with every stage that changes the level on its own switched off.
VoiceDspProfile neutral(const VoiceDspProfile& p) {
  VoiceDspProfile n = p;
  for (int i : {vSpectral, vWet, vExpMode, vDeMode, vDiagnostic, vComp, vAssist, vTrim, vAgc, vPlosive, vBypass})
    n.v[i] = 0;
  return n;
}

// Neutral, with the denoiser running against an empty print so that it only measures.
VoiceDspProfile spectrumProbe(const VoiceDspProfile& p) {
  VoiceDspProfile a = neutral(p);
  a.v[vSpectral] = 1;
  std::fill(a.v + kVoiceValues, a.v + kStoredProfileFloats, 0.0f);
  return a;
}

// The median of each measured bin; the upper bins carry nothing.
void setNoisePrint(VoiceDspProfile& p, const ReplayStats& measured) {
  for (int b = 0; b < kNoiseBins; ++b)
    p.v[kVoiceValues + b] = b < kUsedNoiseBins ? static_cast<float>(percentile(measured.spectrum[b], 0.5)) : 0.0f;
}

struct Replay {
  const float* samples;
  size_t frames;
  uint32_t rate;
  VoiceDspProfile profile;
  bool spectrum = false;
};

std::vector<ReplayStats> replayAll(const std::vector<Replay>& items, unsigned threads) {
  std::vector<ReplayStats> out(items.size());
  runReplayBatch(
      items.size(),
      [&](size_t i) {
        const Replay& r = items[i];
        out[i] = replayTake(r.samples, r.frames, r.rate, r.profile, r.spectrum, false);
      },
      threads);
  return out;
}

class Fit {
 public:
  Fit(const VoiceDspProfile& stored, float refineNoise, const CalibrationTakeSet& takes, unsigned threads)
      : w_(stored), noise_(refineNoise), takes_(takes), threads_(threads) {}

  VoiceDspProfile run() {
    const float userAssist = w_.v[vAssist];
    reference();
    highPass();
    noisePrint();
    expander();
    expanderBands();
    deEsser();
    loudness();
    w_.v[vAssist] = userAssist;
    outputTrim();
    return w_;
  }

 private:
  Replay take(uint32_t t, const VoiceDspProfile& p, bool spectrum = false) const {
    return {takes_.samples[t], takes_.frames[t], takes_.rate, p, spectrum};
  }
  std::vector<ReplayStats> replay(const std::vector<Replay>& items) const { return replayAll(items, threads_); }

  void reference() {
    base_ = neutral(w_);
    base_.v[vHpf] = 0;
    base_.v[vEq] = 0;
    r_ = replay({take(0, base_), take(1, base_), take(2, base_)});
    if (seconds(r_[1].levels) < 2 || seconds(r_[2].levels) < 2)
      throw CalibrationFitFailure("reference takes too short");
  }

  // The highest corner that lowers the room tone without taking level from speech or whisper.
  void highPass() {
    std::vector<Replay> items;
    for (float corner : kHighPassCorners) {
      VoiceDspProfile p = base_;
      p.v[vHpf] = 1;
      p.v[vHpfHz] = corner;
      p.v[vEq] = 0;
      for (uint32_t t = 0; t < 3; ++t) items.push_back(take(t, p));
    }
    const auto h = replay(items);
    float chosen = 40;
    for (size_t c = 0; c < std::size(kHighPassCorners); ++c) {
      if (h[3 * c].medianLevel < r_[0].medianLevel - 0.5 && h[3 * c + 1].medianLevel > r_[1].medianLevel - 1 &&
          h[3 * c + 2].medianLevel > r_[2].medianLevel - 1)
        chosen = kHighPassCorners[c];
    }
    w_.v[vDc] = 1;
    w_.v[vHpf] = 1;
    w_.v[vHpfHz] = chosen;
    w_.v[vHpfOrder] = 2;
    w_.v[vEq] = 0;
    w_.v[vEqDb] = 0;
    w_.v[vAssist] = 0;
    w_.v[vDeRange] = std::min(w_.v[vDeRange], 1.0f);
    w_.v[vAgcNoise] = static_cast<float>(clampTo(r_[0].medianLevel, -100, -20));
  }

  void noisePrint() {
    const auto n = replay({take(0, spectrumProbe(w_), true)});
    setNoisePrint(w_, n[0]);
    double s = 0;
    for (int b = 0; b < kUsedNoiseBins; ++b) s += w_.v[kVoiceValues + b];
    const double level = s > 0 ? 10 * std::log10(s) : -80;
    const double t = 8 * clampTo((level + 80) / 40, 0, 1) + 12;
    w_.v[vSpectral] = 1;
    w_.v[vWet] = 1;
    w_.v[vSpectralRange] = static_cast<float>((24 - t) * noise_ / 100 + t);
  }

  // One band of gentle expansion only when the whisper stands clearly above a steady room.
  void expander() {
    d_ = neutral(w_);
    d_.v[vSpectral] = 1;
    d_.v[vSpectralRange] = w_.v[vSpectralRange];
    const auto t = replay({take(0, d_), take(2, d_)});
    t0High_ = t[0].highLevel;
    const auto v = above(t[1].levels, t[0].highLevel + 3);
    const double q = percentile(v, 0.1);
    const bool expand = seconds(v) >= 1.5 && q - t[0].highLevel >= 8 && t[0].highLevel - t[0].lowLevel < 12;
    w_.v[vExpMode] = expand ? 1 : 0;
    w_.v[vExpRatio] = expand ? 1.2f : 1;
    w_.v[vExpRange] = expand ? 2 : 0;
    w_.v[vExpThreshold] = static_cast<float>(clampTo(std::min(q - 6, t[0].highLevel + 2), -100, -10));
  }

  void expanderBands() {
    VoiceDspProfile e = d_;
    e.v[vExpMode] = 2;
    e.v[vLowRange] = e.v[vMidRange] = e.v[vHighRange] = 0;
    const auto u = replay({take(0, e), take(2, e)});
    for (int b = 0; b < 3; ++b) {
      const double y = percentile(u[0].bands[b], 0.9);
      const auto v = above(u[1].bands[b], y + 3);
      const double q = percentile(v, 0.1);
      w_.v[vLowThreshold + b] = static_cast<float>(clampTo(std::min(q - 6, y + 2), -100, -10));
      w_.v[vLowRange + b] = seconds(v) >= 1.5 && q - y >= 8 ? 2 : 0;
    }
  }

  // The detector centre and Q that best tell sibilance from the whisper's breath.
  void deEsser() {
    struct Pair {
      float hz, q;
    };
    std::vector<Pair> pairs;
    for (float hz : kDeEsserCentres)
      if (hz < 0.45 * takes_.rate)
        for (float q : kDeEsserQs) pairs.push_back({hz, q});
    std::vector<Replay> items;
    for (const Pair& pair : pairs) {
      VoiceDspProfile p = w_;
      p.v[vDeMode] = 0;
      p.v[vComp] = 0;
      p.v[vDeHz] = pair.hz;
      p.v[vDeQ] = pair.q;
      for (uint32_t t : {2u, 3u, 4u}) items.push_back(take(t, p));
    }
    const auto s = replay(items);
    double bestScore = -1e9;
    size_t best = pairs.size();
    for (size_t i = 0; i < pairs.size(); ++i) {
      const double score = std::min(percentile(s[3 * i + 1].deRatio, 0.7), percentile(s[3 * i + 2].deRatio, 0.7)) -
                           percentile(s[3 * i].deRatio, 0.9);
      if (score > bestScore) {
        bestScore = score;
        best = i;
      }
    }
    if (best == pairs.size()) throw CalibrationFitFailure("no de-esser candidate");
    const ReplayStats &whisper = s[3 * best], &spoken = s[3 * best + 1], &whispered = s[3 * best + 2];
    w_.v[vDeMode] = 1;
    w_.v[vDeHz] = pairs[best].hz;
    w_.v[vDeQ] = pairs[best].q;
    w_.v[vDeRange] = bestScore > 0.06 ? 3 : 1;
    const double sibilant = std::min(percentile(whispered.deBand, 0.5), percentile(spoken.deBand, 0.5)) - 3;
    w_.v[vDeThreshold] =
        static_cast<float>(clampTo(std::max(sibilant, percentile(whisper.deBand, 0.9) + 3), -90, -5));
    w_.v[vDeRatio] = static_cast<float>(clampTo(percentile(whisper.deRatio, 0.9) + 0.04, 0.01, 0.9));
    w_.v[vTrim] = 0;
    w_.v[vAgc] = 0;
    w_.v[vAssist] = 0;
  }

  // The loud baseline from normal and loud speech; the compressor and assist from it.
  void loudness() {
    VoiceDspProfile g = w_;
    g.v[vComp] = 0;
    const auto l = replay({take(1, g), take(2, g), take(5, g)});
    const float threshold = static_cast<float>(clampTo(percentile(l[0].levels, 0.85) - 9, -60, -8));
    const float ratio = static_cast<float>(clampTo((l[2].highLevel - l[0].highLevel) / 12 + 3, 3, 5));
    w_.v[kLoudBaselineThreshold] = threshold;
    w_.v[kLoudBaselineRatio] = ratio;
    w_.v[vComp] = 1;
    w_.v[vCompThreshold] = threshold + 7.2f;
    w_.v[vCompRatio] = (ratio - 1.0f) * 0.4f + 1.0f;
    w_.v[vCompKnee] = 9;
    w_.v[vCompAttack] = 3;
    w_.v[vCompRelease] = 100;
    w_.v[vCeiling] = -0.3f;
    w_.v[vClipKnee] = -1;
    w_.v[vAssistFloor] = static_cast<float>(clampTo(t0High_ + 6, -100, -12));
    const double ceilFloor = std::max(static_cast<double>(w_.v[vAssistFloor]) + 1, -80.0);
    w_.v[vAssistCeil] = static_cast<float>(clampTo(std::max(l[0].lowLevel - 6, l[1].highLevel + 3), ceilFloor, 0));
  }

  // Normal speech peaks at -0.5 dBFS, with at most 10 dB of boost and 18 dB of cut.
  void outputTrim() {
    const double peak = replay({take(1, w_)})[0].outputPeak;
    if (peak > 1e-8) w_.v[vTrim] = static_cast<float>(clampTo(-0.5 - 20 * std::log10(peak), -18, 10));
  }

  VoiceDspProfile w_, base_, d_;
  double noise_;
  CalibrationTakeSet takes_;
  unsigned threads_;
  std::vector<ReplayStats> r_;
  double t0High_ = -160;
};

// ---- The worker slot ----

struct CalibrationWorker {
  std::thread thread;
  std::atomic<uint8_t> retakeCancel{0};
  VoiceDspProfile result{};

  CalibrationWorker() {
    // Built after the state the workers read, so it is torn down (and joined) before it.
    snapshotVoiceDsp();
    calibrationFitStatus();
  }
  ~CalibrationWorker() {
    retakeCancel.store(1);
    if (thread.joinable()) thread.join();
  }
  CalibrationWorker(const CalibrationWorker&) = delete;
  CalibrationWorker& operator=(const CalibrationWorker&) = delete;
};

CalibrationWorker& worker() {
  static CalibrationWorker w;
  return w;
}

void finish(const VoiceDspProfile& result) {
  worker().result = result;
  calibrationFitStatus().store(2, std::memory_order_release);
}

void calibrationFitWorker() {
  try {
    const VoiceDspSnapshot s = snapshotVoiceDsp();
    CalibrationTakeSet takes{};
    takes.rate = s.rate;
    for (uint32_t t = 0; t < kCalibrationTakes; ++t) {
      takes.samples[t] = calibrationTake(t);
      takes.frames[t] = calibrationTakeLength(t, s.rate);
      if (!takes.samples[t]) throw CalibrationFitFailure("no take buffer");
    }
    finish(fitCalibrationProfile(s.stored, s.refineNoise, takes));
  } catch (...) {
    calibrationFitStatus().store(-1);
  }
}

void roomToneRetakeAnalysis(uint64_t startGeneration) {
  CalibrationWorker& w = worker();
  try {
    const auto start = std::chrono::steady_clock::now();
    while (roomToneGeneration() == startGeneration) {
      if (w.retakeCancel.load()) {
        calibrationFitStatus().store(0);
        return;
      }
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(12)) {
        calibrationFitStatus().store(-1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<float> samples;
    uint32_t rate = 0;
    const uint32_t slot = acquireCurrentRoomTone();
    if (slot != kNoRoomToneSlot) {
      samples.assign(roomToneSamples(slot), roomToneSamples(slot) + roomToneLength(slot));
      rate = roomToneRate(slot);
      releaseRoomTone(slot);
    }
    if (samples.empty() || rate == 0) {
      calibrationFitStatus().store(-1);
      return;
    }
    const VoiceDspProfile result = analyseRoomTone(snapshotVoiceDsp().stored, samples.data(), samples.size(), rate);
    if (w.retakeCancel.load()) {
      calibrationFitStatus().store(0);
      return;
    }
    finish(result);
  } catch (...) {
    calibrationFitStatus().store(-1);
  }
}

// Starts a worker on the slot; the caller holds the control mutex and has set the status to 1.
template <typename F>
bool startWorker(F&& body) {
  CalibrationWorker& w = worker();
  if (w.thread.joinable()) w.thread.join();
  try {
    w.thread = std::thread(std::forward<F>(body));
    return true;
  } catch (...) {
    calibrationFitStatus().store(-1);
    return false;
  }
}

}  // namespace

VoiceDspProfile fitCalibrationProfile(const VoiceDspProfile& stored, float refineNoise,
                                      const CalibrationTakeSet& takes, unsigned threads) {
  return Fit(stored, refineNoise, takes, threads).run();
}

VoiceDspProfile analyseRoomTone(const VoiceDspProfile& stored, const float* samples, size_t frames, uint32_t rate,
                                unsigned threads) {
  VoiceDspProfile p = stored;
  const auto n = replayAll({Replay{samples, frames, rate, spectrumProbe(p), true}}, threads);
  setNoisePrint(p, n[0]);
  p.v[vExpMode] = 0;
  p.v[vAssist] = 0;
  p.v[vDeRange] = std::min(p.v[vDeRange], 1.0f);
  p.v[vAgcNoise] = static_cast<float>(clampTo(n[0].medianLevel, -100, -20));
  return p;
}

void joinCalibrationWorker() {
  CalibrationWorker& w = worker();
  if (w.thread.joinable()) w.thread.join();
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_voice_dsp_start_calibration_fit(void) {
  return guardedExport(int32_t{0}, []() -> int32_t {
    std::lock_guard lock(calibrationControlMutex());
    if (calibrationTakesDone() != kCalibrationTakes || calibrationTakeRecording()) return 0;
    int32_t idle = 0;
    if (!calibrationFitStatus().compare_exchange_strong(idle, 1)) return 0;
    return startWorker(calibrationFitWorker) ? 1 : 0;
  });
}

int32_t quillmere_audio_voice_dsp_retake_room_tone(void) {
  if (!voiceDspAcceptsCapture()) return 0;
  requestRoomToneRetake();
  return guardedExport(int32_t{1}, []() -> int32_t {
    std::lock_guard lock(calibrationControlMutex());
    std::atomic<int32_t>& status = calibrationFitStatus();
    int32_t current = status.load();
    if (current == 1 || !status.compare_exchange_strong(current, 1)) return 1;
    worker().retakeCancel.store(0);
    const uint64_t generation = roomToneGeneration();
    startWorker([generation] { roomToneRetakeAnalysis(generation); });
    return 1;
  });
}

int32_t quillmere_audio_voice_dsp_cancel_room_tone_retake(void) {
  std::atomic<int32_t>& status = calibrationFitStatus();
  const int32_t entry = status.load();
  worker().retakeCancel.store(1);
  abortRoomToneCapture();
  resetCalibrationTakes();
  // A running fit is not interrupted: only the worker itself ends status 1.
  int32_t current = status.load();
  while (current != 1 && current != 0 && !status.compare_exchange_weak(current, 0)) {
  }
  return entry;
}

int32_t quillmere_audio_voice_dsp_get_calibration_profile(float* values, uint32_t valueCount, float* noise,
                                                          uint32_t noiseCount, float* threshold, float* ratio) {
  if (!values || !noise || !threshold || !ratio || valueCount != kVoiceValues || noiseCount != kNoiseBins) return 0;
  if (calibrationFitStatus().load(std::memory_order_acquire) != 2) return 0;
  const VoiceDspProfile& r = worker().result;
  std::memcpy(values, r.v, kVoiceValues * sizeof(float));
  std::memcpy(noise, r.v + kVoiceValues, kNoiseBins * sizeof(float));
  *threshold = r.v[kLoudBaselineThreshold];
  *ratio = r.v[kLoudBaselineRatio];
  return 1;
}

}  // extern "C"
