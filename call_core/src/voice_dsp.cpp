// The voice DSP's process-wide state and exported face: two processing instances in series (main,
// then post), the stored profile, the single-producer profile queue that hands changes to the
// processing thread, and the crossfade between a bank's old and new configuration. Each accepted
// process call first serves the room-tone capture and the calibration takes with the
// unprocessed input.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "export_guard.h"
#include "quillmere_audio/call_core.h"
#include "calibration.h"
#include "room_tone.h"
#include "voice_dsp.h"

namespace qm::callcore {

VoiceDspInstance* createVoiceDspInstance() {
  void* memory = std::aligned_alloc(64, (sizeof(VoiceDspInstance) + 63) / 64 * 64);
  if (!memory) return nullptr;
  std::memset(memory, 0, sizeof(VoiceDspInstance));
  auto* instance = new (memory) VoiceDspInstance();
  VoiceDspProfile defaults;
  defaultVoiceDspProfile(defaults);
  std::memcpy(instance->store, defaults.v, sizeof instance->store);
  for (auto& bank : instance->banks) configureVoiceDspBank(bank, defaults.v, 48000, 1, kDenoiserSize, true);
  return instance;
}

void destroyVoiceDspInstance(VoiceDspInstance* instance) {
  if (!instance) return;
  instance->~VoiceDspInstance();
  std::free(instance);
}

void prepareVoiceDspInstance(VoiceDspInstance& in, uint32_t rate, VoiceDspKind kind) {
  in.rate = rate;
  in.channels = 2;
  in.n = kDenoiserSize;
  in.crossfadeCounter = 0;
  in.activeBank = 0;
  in.pendingSwitch = false;
  in.swapAtEnd = false;
  in.dryIndex = 0;
  std::memset(in.dryLine, 0, sizeof in.dryLine);
  in.bypassMix = 0;
  VoiceDspBank& bank = in.banks[0];
  std::memset(static_cast<void*>(&bank), 0, sizeof bank);
  new (&bank) VoiceDspBank();
  bank.kind = kind;
  configureVoiceDspBank(bank, in.store, rate, 2, kDenoiserSize, true);
  in.banks[1] = bank;
  in.crossfadeLength = static_cast<int>(rate * 0.04);
  in.prepared = true;
}

bool isVoiceDspInstanceBusy(const VoiceDspInstance& in) { return in.crossfadeCounter != 0 || in.pendingSwitch; }

void applyVoiceDspProfile(VoiceDspInstance& in, const float* profile) {
  if (!in.prepared) {
    std::memcpy(in.store, profile, sizeof in.store);
    return;
  }
  if (isVoiceDspInstanceBusy(in)) return;
  std::memcpy(in.store, profile, sizeof in.store);
  VoiceDspBank& other = in.banks[1 - in.activeBank];
  other = in.banks[in.activeBank];
  configureVoiceDspBank(other, in.store, in.rate, in.channels, in.n, false);
  in.pendingSwitch = true;
  in.crossfadeLength = static_cast<int>(std::max(1.0f, profile[vTransitionMs]) * in.rate * 0.001);
}

namespace {

// Flush-to-zero for the block; only the denormal-control bits of the caller's setting change.
struct DenormalGuard {
#if defined(__SSE__) || defined(__x86_64__)
  static constexpr unsigned kBits = 0x8040;  // flush-to-zero and denormals-are-zero
  unsigned saved = _mm_getcsr();
  DenormalGuard() { _mm_setcsr(saved | kBits); }
  ~DenormalGuard() { _mm_setcsr((_mm_getcsr() & ~kBits) | (saved & kBits)); }
#endif
};

double sanitised(float v) {
  const double x = v;
  if (!std::isfinite(x) || std::fabs(x) >= 1e30) return 0.0;
  return std::clamp(x, -32.0, 32.0);
}

}  // namespace

void processVoiceDspBlock(VoiceDspInstance& in, float* const* channels, int channelCount, int frames) {
  if (!in.prepared || frames <= 0) return;
  DenormalGuard guard;
  if (in.pendingSwitch) {
    in.crossfadeCounter = in.crossfadeLength;
    in.pendingSwitch = false;
    in.swapAtEnd = true;
  }
  const int used = std::min(in.channels, 2);
  const bool main = in.banks[0].kind == VoiceDspKind::Main;
  for (int f = 0; f < frames; ++f) {
    double frame[2] = {0, 0}, dry[2] = {0, 0};
    for (int c = 0; c < used; ++c) {
      if (c >= channelCount || !channels[c]) continue;
      const double x = sanitised(channels[c][f]);
      dry[c] = in.dryDelay ? in.dryLine[c][in.dryIndex] : x;
      in.dryLine[c][in.dryIndex] = x;
      frame[c] = x;
    }
    in.dryIndex = (in.dryIndex + 1) % kDenoiserSize;
    VoiceDspBank& active = in.banks[in.activeBank];
    VoiceDspBank& other = in.banks[1 - in.activeBank];
    double out[2] = {frame[0], frame[1]};
    runVoiceDspFrame(active, out);
    if (in.crossfadeCounter > 0) {
      double second[2] = {frame[0], frame[1]};
      runVoiceDspFrame(other, second);
      const double w = in.crossfadeLength <= 0
                           ? 1.0
                           : 1.0 - static_cast<double>(in.crossfadeCounter) / in.crossfadeLength;
      for (int c = 0; c < 2; ++c) out[c] = w * second[c] + (1 - w) * out[c];
    }
    const double b = (in.crossfadeCounter > 0 ? other : active).p[vBypass];
    in.bypassMix += (b - in.bypassMix) * 0.001;
    for (int c = 0; c < used && c < channelCount; ++c) {
      if (!channels[c]) continue;
      const double v = main ? in.bypassMix * dry[c] + (1 - in.bypassMix) * out[c] : out[c];
      channels[c][f] = static_cast<float>(v);
    }
    // The incoming bank takes over on the frame its crossfade ends: waiting for the end of the
    // block would leave it without the block's remaining frames and make the swap click.
    if (in.crossfadeCounter > 0 && --in.crossfadeCounter == 0 && in.swapAtEnd) {
      in.activeBank = 1 - in.activeBank;
      in.swapAtEnd = false;
    }
  }
  if (in.crossfadeCounter == 0 && in.swapAtEnd) {
    in.activeBank = 1 - in.activeBank;
    in.swapAtEnd = false;
  }
}

void readBlockStatistics(const VoiceDspInstance* in, float* statistics, float* spectrum) {
  if (!in || !in->prepared) return;
  const VoiceDspBank& bank = in->banks[in->activeBank];
  if (statistics)
    for (int i = 0; i < kBlockStatistics; ++i) statistics[i] = static_cast<float>(bank.stats[i]);
  if (spectrum)
    for (int k = 0; k < kNoiseBins; ++k) spectrum[k] = static_cast<float>(bank.denoiser.power[k]);
}

namespace {

constexpr uint64_t kProfileQueueSlots = 64;
constexpr uint32_t kWorkFrames = 2048;

struct VoiceDspState {
  VoiceDspInstance* main = createVoiceDspInstance();
  VoiceDspInstance* post = createVoiceDspInstance();
  std::mutex mutex;
  VoiceDspProfile stored;
  float refineNoise = 0;
  VoiceDspProfile queue[kProfileQueueSlots];
  alignas(64) std::atomic<uint64_t> writeCounter{0};
  alignas(64) std::atomic<uint64_t> readCounter{0};
  alignas(64) float work[kWorkFrames];
  std::atomic<uint8_t> prepared{0};
  std::atomic<uint32_t> rate{0};

  VoiceDspState() { startupVoiceDspProfile(stored); }
  ~VoiceDspState() {
    destroyVoiceDspInstance(main);
    destroyVoiceDspInstance(post);
  }
  VoiceDspState(const VoiceDspState&) = delete;
  VoiceDspState& operator=(const VoiceDspState&) = delete;
};

VoiceDspState& voiceDsp() {
  static VoiceDspState state;
  return state;
}

// Producer side, under the voice DSP mutex.
bool pushVoiceDspProfile(VoiceDspState& s, const VoiceDspProfile& profile) {
  const uint64_t write = s.writeCounter.load(std::memory_order_relaxed);
  if (write - s.readCounter.load(std::memory_order_acquire) >= kProfileQueueSlots) return false;
  s.queue[write % kProfileQueueSlots] = profile;
  s.writeCounter.store(write + 1, std::memory_order_release);
  return true;
}

void applyQueuedProfile(VoiceDspState& s) {
  if (isVoiceDspInstanceBusy(*s.main) || isVoiceDspInstanceBusy(*s.post)) return;
  const uint64_t write = s.writeCounter.load(std::memory_order_acquire);
  uint64_t read = s.readCounter.load(std::memory_order_relaxed);
  if (read == write) return;
  VoiceDspProfile newest = s.queue[(write - 1) % kProfileQueueSlots];
  read = write;
  s.readCounter.store(read, std::memory_order_release);
  applyVoiceDspProfile(*s.main, newest.v);
  applyVoiceDspProfile(*s.post, newest.v);
}

void processChunks(VoiceDspState& s, const float* in, float* out, uint32_t count) {
  applyQueuedProfile(s);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(kWorkFrames, count - done);
    std::memmove(s.work, in + done, n * sizeof(float));
    float* channels[1] = {s.work};
    processVoiceDspBlock(*s.main, channels, 1, static_cast<int>(n));
    processVoiceDspBlock(*s.post, channels, 1, static_cast<int>(n));
    std::memmove(out + done, s.work, n * sizeof(float));
    done += n;
  }
}

bool voiceDspReady(VoiceDspState& s) {
  return s.prepared.load(std::memory_order_acquire) != 0 && s.main && s.post;
}

}  // namespace

VoiceDspSnapshot snapshotVoiceDsp() {
  VoiceDspState& s = voiceDsp();
  std::lock_guard lock(s.mutex);
  return {s.stored, s.refineNoise, s.rate.load()};
}

bool voiceDspAcceptsCapture() {
  VoiceDspState& s = voiceDsp();
  return voiceDspReady(s) && s.rate.load() != 0;
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_voice_dsp_prepare(uint32_t sampleRate) {
  if (sampleRate < 16000 || sampleRate > 96000) return 0;
  return guardedExport(int32_t{0}, [&]() -> int32_t {
    VoiceDspState& s = voiceDsp();
    if (!s.main || !s.post) return 0;
    std::lock_guard lock(s.mutex);
    applyVoiceDspProfile(*s.main, s.stored.v);
    prepareVoiceDspInstance(*s.main, sampleRate, VoiceDspKind::Main);
    applyVoiceDspProfile(*s.post, s.stored.v);
    prepareVoiceDspInstance(*s.post, sampleRate, VoiceDspKind::Post);
    s.rate = sampleRate;
    s.prepared.store(1, std::memory_order_release);
    return 1;
  });
}

int32_t quillmere_audio_voice_dsp_process_f32(const float* in, float* out, uint32_t length) {
  if (!in || !out || length == 0) return 0;
  VoiceDspState& s = voiceDsp();
  if (!voiceDspReady(s)) return 0;
  pollRoomToneRequests(s.rate);
  appendRoomTone(in, length);
  appendCalibrationTake(in, length, s.rate);
  processChunks(s, in, out, length);
  return 1;
}

int32_t quillmere_audio_voice_dsp_process_s16(int16_t* samples, uint32_t count) {
  if (!samples || count == 0) return 0;
  VoiceDspState& s = voiceDsp();
  if (!voiceDspReady(s)) return 0;
  pollRoomToneRequests(s.rate);
  appendCalibrationTakeS16(samples, count, s.rate);
  appendRoomToneS16(samples, count);
  applyQueuedProfile(s);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(kWorkFrames, count - done);
    for (uint32_t i = 0; i < n; ++i) s.work[i] = samples[done + i] * (1.0f / 32768.0f);
    float* channels[1] = {s.work};
    processVoiceDspBlock(*s.main, channels, 1, static_cast<int>(n));
    processVoiceDspBlock(*s.post, channels, 1, static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
      const double v = std::clamp(static_cast<double>(s.work[i]) * 32768.0, -32768.0, 32767.0);
      samples[done + i] = static_cast<int16_t>(v);
    }
    done += n;
  }
  return 1;
}

int32_t quillmere_audio_voice_dsp_set_profile(uint32_t version, const float* values, uint32_t valueCount,
                                              const float* noise, uint32_t noiseCount, float loudThreshold,
                                              float loudRatio) {
  if (!voiceDspProfileValid(version, values, valueCount, noise, noiseCount, loudThreshold, loudRatio)) return 0;
  return guardedExport(int32_t{0}, [&]() -> int32_t {
    VoiceDspState& s = voiceDsp();
    VoiceDspProfile p;
    std::memcpy(p.v, values, kVoiceValues * sizeof(float));
    std::memcpy(p.v + kVoiceValues, noise, kNoiseBins * sizeof(float));
    p.v[kLoudBaselineThreshold] = loudThreshold;
    p.v[kLoudBaselineRatio] = loudRatio;
    std::lock_guard lock(s.mutex);
    if (!pushVoiceDspProfile(s, p)) return 0;
    s.stored = p;
    return 1;
  });
}

int32_t quillmere_audio_voice_dsp_set_refine(float trim, float assist, float loud, float clarity, float noise) {
  for (float v : {trim, assist, loud, clarity, noise})
    if (!std::isfinite(v)) return 0;
  return guardedExport(int32_t{0}, [&]() -> int32_t {
    VoiceDspState& s = voiceDsp();
    std::lock_guard lock(s.mutex);
    VoiceDspProfile p = s.stored;
    s.refineNoise = std::clamp(noise, 0.0f, 100.0f);
    deriveRefineProfile(p, trim, assist, loud, clarity, noise);
    if (!pushVoiceDspProfile(s, p)) return 0;
    s.stored = p;
    return 1;
  });
}

int32_t quillmere_audio_voice_dsp_begin_calibration_room_tone(void) {
  if (!voiceDspAcceptsCapture()) return 0;
  requestCalibrationRoomTone();
  return 1;
}

int32_t quillmere_audio_voice_dsp_begin_calibration_take(uint32_t take) {
  return guardedExport(int32_t{0}, [&] { return beginCalibrationTake(take, voiceDspAcceptsCapture()); });
}

}  // extern "C"
