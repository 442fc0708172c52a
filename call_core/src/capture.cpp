// The send side from the capture entries to the PCM frame queue: block assembly, the
// processing chain, the voice FX hook, the test tone, drive mode and the input level meter.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QM_HAVE_MXCSR 1
#endif

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

constexpr float kHalfRoot = 0.70710677f;
constexpr float kFloatTop = 0.9999695f;
constexpr double kTwoPi = 6.283185307179586;

// Process-wide voice FX hook: lives for the process, independent of any core.
struct VoiceFxHookState {
  std::atomic<uint8_t> enabled{0};
  std::atomic<uint8_t> inUse{0};
  std::atomic<quillmere_audio_voice_fx_hook> callback{nullptr};
  std::atomic<void*> user{nullptr};
};
VoiceFxHookState gHook;

void waitHookIdle() {
  while (gHook.inUse.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

int16_t toInt16Truncated(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

int16_t toInt16Rounded(float v) {
  if (!std::isfinite(v)) v = std::isnan(v) ? 0.0f : v;
  return static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

void feedInputMeter(CallCore* c, float sample, float gain) {
  InputLevelMeter& m = c->inputMeter;
  const double v = std::isfinite(sample) ? static_cast<double>(sample) * gain * (1.0 / 32768.0) : 0.0;
  m.peak = std::max(m.peak, std::fabs(v));
  m.sumSquares += v * v;
  ++m.count;
  const uint32_t window = std::max<uint32_t>(1, c->primaryResampler.inputRate / 10);
  if (m.count >= window) {
    c->inputPeak.store(static_cast<float>(m.peak), std::memory_order_relaxed);
    c->inputMeanSquare.store(static_cast<float>(m.sumSquares / m.count), std::memory_order_relaxed);
    c->inputMeterUpdates.fetch_add(1, std::memory_order_acq_rel);
    m.peak = 0.0;
    m.sumSquares = 0.0;
    m.count = 0;
  }
}

void pushCaptureSample(CallCore* c, float sample, float gain, const float* rightSample, const float* secondarySample) {
  const uint32_t n = c->samplesInBlock;
  if (rightSample) {
    c->right[n] = toInt16Truncated(gain * *rightSample);
    c->rightPresent = 1;
    if (c->stereoPathRunning) c->rightFromStereoPath = 1;
  }
  if (secondarySample) {
    c->secondary[n] = gain * *secondarySample;
    c->secondaryPresent = 1;
  }
  c->primary[n] = toInt16Truncated(gain * sample);
  c->samplesInBlock = n + 1;
  if (c->samplesInBlock == kBlock) {
    processCaptureBlock(c);
    c->rightPresent = 0;
    c->rightFromStereoPath = 0;
    if (c->secondaryPresent) {
      std::memset(c->secondary, 0, sizeof c->secondary);
      c->secondaryPresent = 0;
    }
    c->samplesInBlock = 0;
    c->sendStartOffset = 0;
  }
}

void monitorTap(CallCore* c) {
  const uint32_t generation = c->monitorGeneration.load(std::memory_order_acquire);
  if (generation != c->monitorGenerationSeen) {
    resetToneDetector(c->monitorDetector);
    c->monitorTripped = 0;
    c->feedbackGuard.store(0);
    c->monitorGenerationSeen = generation;
  }
  uint32_t write = c->monitorWrite.load(std::memory_order_relaxed);
  for (uint32_t j = 0; j < kBlock && !c->monitorTripped; ++j) {
    if (feedToneDetector(c->monitorDetector, c->primary[j] / 32768.0)) {
      c->monitorTripped = 1;
      c->feedbackGuard.store(1);
      c->feedbackEvents.fetch_add(1);
      break;
    }
    if (write - c->monitorRead.load(std::memory_order_acquire) >= 48000) break;
    c->monitorRing[write % 48000] = c->primary[j];
    ++write;
  }
  c->monitorWrite.store(write, std::memory_order_release);
}

void publishSelfEcho(CallCore* c) {
  const SelfEchoDetector& d = c->selfEcho;
  c->selfEchoOut[0].store(static_cast<int32_t>(d.events));
  c->selfEchoOut[1].store(d.delayMs);
  c->selfEchoOut[2].store(static_cast<int32_t>(d.peakCorrelation * 100.0f));
  c->selfEchoOut[3].store(static_cast<int32_t>(std::min(d.ratio, 99.0f) * 100.0f));
}

void publishSendGate(CallCore* c) {
  c->gateOut[0].store(static_cast<int32_t>(c->gate.opens));
  c->gateOut[1].store(static_cast<int32_t>(c->gate.closes));
  c->gateOut[2].store(static_cast<int32_t>(c->gate.steps));
  c->gateOut[3].store(c->gateRunning && c->gate.open ? 1 : 0);
}

bool runVoiceDspInPlace(int16_t* block) { return quillmere_audio_voice_dsp_process_s16(block, kBlock) == 1; }

void handOffFrame(CallCore* c, const float* mono, const float* left, const float* right, bool stereo,
                  uint64_t position, uint8_t voiceState, uint8_t flags, bool sending) {
  const uint32_t write = c->pcmWrite.load(std::memory_order_relaxed);
  if (write - c->pcmRead.load(std::memory_order_acquire) >= kQueueSize) {
    c->sendOverflows.fetch_add(1);
    return;
  }
  PcmFrameSlot& slot = c->pcmQueue[write % kQueueSize];
  if (stereo) {
    std::memcpy(slot.main, left, sizeof slot.main);
    std::memcpy(slot.second, right, sizeof slot.second);
  } else {
    std::memcpy(slot.main, mono, sizeof slot.main);
  }
  slot.stereo = stereo ? 1 : 0;
  slot.frameIndex = c->frameIndex++;
  slot.capturePosition = position;
  slot.voiceState = voiceState;
  slot.flags = flags;
  slot.sending = sending ? 1 : 0;
  // The audio thread takes no lock: a wake-up the encoder thread misses costs at most its
  // 5 ms wait slice.
  c->pcmWrite.store(write + 1, std::memory_order_release);
  c->pcmCondition.notify_one();
}

}  // namespace

DenormalFlushScope::DenormalFlushScope() {
#ifdef QM_HAVE_MXCSR
  saved_ = _mm_getcsr();
  _mm_setcsr(saved_ | 0x8040u);  // flush-to-zero and denormals-are-zero
#endif
}

DenormalFlushScope::~DenormalFlushScope() {
#ifdef QM_HAVE_MXCSR
  _mm_setcsr((_mm_getcsr() & ~0x8040u) | (saved_ & 0x8040u));
#endif
}

bool voiceFxHookEnabled() { return gHook.enabled.load(std::memory_order_acquire) != 0; }

void applyVoiceFxHook(CallCore* c, float* dry, bool wanted) {
  // dry holds the block normalised to -1..1; on return it holds the crossfaded result.
  static thread_local float wet[kBlock];
  const bool previous = c->hookAppliedLastBlock != 0;
  if (!wanted && !previous) return;
  std::memcpy(wet, dry, sizeof wet);
  if (wanted && gHook.enabled.load(std::memory_order_acquire)) {
    gHook.inUse.store(1, std::memory_order_seq_cst);
    quillmere_audio_voice_fx_hook fn = gHook.callback.load(std::memory_order_acquire);
    if (fn) fn(wet, kBlock, gHook.user.load(std::memory_order_acquire));
    gHook.inUse.store(0, std::memory_order_release);
  }
  const float g0 = previous ? 1.0f : 0.0f;
  const float g1 = wanted ? 1.0f : 0.0f;
  for (uint32_t j = 0; j < kBlock; ++j) {
    const float g = g0 + (g1 - g0) * static_cast<float>(j + 1) / kBlock;
    dry[j] = dry[j] + (wet[j] - dry[j]) * g;
  }
  c->hookAppliedLastBlock = wanted ? 1 : 0;
}

void setTestTone(CallCore* c, float frequency, bool sweep) {
  c->tone.frequency.store(std::isfinite(frequency) ? frequency : 0.0f);
  c->tone.sweep.store(sweep ? 1 : 0);
  c->tone.generation.fetch_add(1, std::memory_order_acq_rel);
}

float nextTestToneSample(TestToneState& t) {
  const uint32_t generation = t.generation.load(std::memory_order_acquire);
  if (generation != t.lastGeneration) {
    t.lastGeneration = generation;
    t.sampleCounter = 0;
    t.phase = t.current = t.target = 0.0;
  }
  const bool sweep = t.sweep.load(std::memory_order_relaxed) != 0;
  const float frequency = t.frequency.load(std::memory_order_relaxed);
  if (!sweep && !(frequency > 0.0f)) return 0.0f;
  if (t.sampleCounter % 12000 == 0) {
    if (sweep) {
      const double s = static_cast<double>(t.sampleCounter) / 48000.0;
      if (s < 6.0) {
        t.target = s < 2.0 ? 300.0 : (s < 4.0 ? 1000.0 : 3000.0);
      } else {
        const double p = std::fmod(s - 6.0, 8.0) / 8.0;
        t.target = p < 0.5 ? 300.0 + 2.0 * p * 3100.0 : 3400.0 - 2.0 * (p - 0.5) * 3100.0;
      }
    } else {
      t.target = frequency;
    }
    if (t.sampleCounter == 0) t.current = t.target;
  }
  t.current += (1.0 - std::exp(-1.0 / 1680.0)) * (t.target - t.current);
  t.phase += t.current * kTwoPi / 48000.0;
  if (t.phase > kTwoPi) t.phase -= kTwoPi;
  ++t.sampleCounter;
  return static_cast<float>(std::sin(t.phase) * 0.025);
}

void measureStereoGainEnvelope(const float* pre, const int16_t* post, uint32_t count, float& state, float* gains) {
  for (uint32_t s = 0; s < count; s += 20) {
    const uint32_t len = std::min<uint32_t>(20, count - s);
    double epre = 0.0, epost = 0.0;
    for (uint32_t k = 0; k < len; ++k) {
      epre += static_cast<double>(pre[s + k]) * pre[s + k];
      epost += static_cast<double>(post[s + k]) * post[s + k];
    }
    const float a = state;
    const float c = epre > len ? static_cast<float>(std::min(std::sqrt(epost / epre), 8.0)) : a;
    for (uint32_t k = 1; k <= len; ++k) gains[s + k - 1] = a + (c - a) * static_cast<float>(k) / len;
    state = c;
  }
}

bool pickCaptureChannels(const float* input, int step, int count, uint32_t mask, float* voice, float* secondary) {
  if (step < 2) {
    for (int i = 0; i < count; ++i) voice[i] = input[i] * 32768.0f;
    return false;
  }
  const uint32_t bits = mask & 3u;
  for (int i = 0; i < count; ++i) {
    const float ch0 = input[i * step] * 32768.0f;
    const float ch1 = input[i * step + 1] * 32768.0f;
    switch (bits) {
      case 3: voice[i] = (ch0 + ch1) * kHalfRoot; break;
      case 1: voice[i] = ch0; secondary[i] = ch1; break;
      case 2: voice[i] = ch1; secondary[i] = ch0; break;
      default: voice[i] = 0.0f; secondary[i] = ch0 + ch1; break;
    }
  }
  return bits != 3;
}

void feedCaptureSamples(CallCore* c, const float* samples, int count, const float* secondary) {
  if (!c->sendRunning.load(std::memory_order_acquire)) return;
  const uint8_t active = (!c->muted.load(std::memory_order_relaxed) && c->roomPermitted.load(std::memory_order_relaxed)) ? 1 : 0;
  if (active != c->sendActive) {
    c->sendActive = active;
    if (active) {
      resetSendGate(c->gate);
      clearSendReveal(c->reveal);
    }
    c->sendStartOffset = c->samplesInBlock;
    c->forceBoundary = 1;
    clearResamplerHistory(c->primaryResampler, 0.0f);
    clearResamplerHistory(c->secondaryResampler, 0.0f);
  }
  const float gain = c->inputGain.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) feedInputMeter(c, samples[i], gain);
  if (c->primaryResampler.inputRate == c->primaryResampler.outputRate) {
    const float* right = c->rightSource;
    for (int i = 0; i < count; ++i)
      pushCaptureSample(c, samples[i], gain, right ? right + i : nullptr, secondary ? secondary + i : nullptr);
  } else {
    const uint32_t produced = resampleCallBlock(c->primaryResampler, samples, static_cast<uint32_t>(count),
                                                c->primaryResampled, 4096);
    if (secondary) {
      const uint32_t second = resampleCallBlock(c->secondaryResampler, secondary, static_cast<uint32_t>(count),
                                                c->secondaryResampled, 4096);
      for (uint32_t i = second; i < produced; ++i) c->secondaryResampled[i] = 0.0f;
    }
    for (uint32_t i = 0; i < produced; ++i)
      pushCaptureSample(c, c->primaryResampled[i], gain, nullptr, secondary ? c->secondaryResampled + i : nullptr);
  }
  c->secondarySource = nullptr;
}

void processCaptureBlock(CallCore* c) {
  // 1. Snapshot of the block's state.
  const bool sending = c->sendActive != 0;
  bool right = c->rightPresent != 0;
  bool stereoPair = right && c->rightFromStereoPath;
  const bool secondary = c->secondaryPresent != 0;
  int16_t keptLeft[kBlock];
  if (right) std::memcpy(keptLeft, c->primary, sizeof keptLeft);
  const uint64_t position = c->capturePosition;
  c->capturePosition += kBlock;
  const int32_t mode = c->aecMode.load(std::memory_order_relaxed);
  const uint32_t mask = c->channelMask.load(std::memory_order_relaxed) & 3u;

  // 2. With echo cancellation on, the secondary signal is folded in ahead of it.
  const bool folded = secondary && mode != 0;
  if (folded)
    for (uint32_t j = 0; j < kBlock; ++j)
      c->primary[j] = toInt16Rounded((c->primary[j] + c->secondary[j]) * kHalfRoot);
  c->guarded.store(folded ? 1 : 0, std::memory_order_relaxed);

  // 3. A stereo pair becomes the mono voice signal.
  float pre[kBlock];
  if (stereoPair) {
    if (mode != 0) {
      for (uint32_t j = 0; j < kBlock; ++j)
        c->primary[j] = toInt16Rounded((keptLeft[j] + static_cast<float>(c->right[j])) * kHalfRoot);
      right = false;
      stereoPair = false;
    } else {
      for (uint32_t j = 0; j < kBlock; ++j) {
        const float l = keptLeft[j], r = c->right[j];
        pre[j] = mask == 3 ? (l + r) * 0.5f : mask == 1 ? l : mask == 2 ? r : 0.0f;
        c->primary[j] = toInt16Rounded(pre[j]);
      }
    }
  }

  // 4. Capture level, a peak-hold meter falling 0.8 dB per block.
  c->captureMeterDb = std::max(c->captureMeterDb - 0.8f, blockLevelDb(c->primary, kBlock));
  c->captureLevelDb.store(c->captureMeterDb, std::memory_order_relaxed);

  // 5. Echo cancellation against the rendered far end.
  processEchoCanceller(c->aec, c->primary, true);

  // 6. A requested reset starts the send gate and the send level's warm-up again.
  if (c->rx.aecResetRequest.exchange(0)) {
    resetSendGate(c->gate);
    clearSendReveal(c->reveal);
  }

  // 7. and 8. Self-echo detector, howl suppressor and send-side ducker while the mode is on.
  if (mode != 0) {
    recordCaptureEnvelope(c->selfEcho, c->primary);
    runHowlSuppressor(c->howl, c->primary, kBlock);
    if (runLoudSoundDucker(c->sendDucker, c->primary, kBlock, c->rx.farEndLevelDb.load(std::memory_order_relaxed)))
      c->sendDuckCount.fetch_add(1);
  } else {
    const DuckGainStage& d = c->sendDucker.stage;
    if (howlSuppressorHoldsState(c->howl) || d.state != 0 || d.target < 0.0 ||
        (d.limiterOn && d.idleTime < 2.0) || c->selfEchoArmed) {
      c->howl = HowlSuppressor{};
      c->sendDucker = sendSideDucker();
    }
    if (c->selfEchoArmed) clearSelfEchoDetector(c->selfEcho);
  }
  publishSelfEcho(c);
  c->sendDuckDepth.store(static_cast<int32_t>(std::lround(c->sendDucker.stage.target)));
  c->selfEchoArmed = mode != 0 ? 1 : 0;

  // 9. Send gate, stepped down by a self-echo report.
  const bool dspBypassed = c->voiceDspBypass.load(std::memory_order_relaxed) != 0;
  if (mode != 0 && !dspBypassed) {
    const int32_t ducks = c->sendDuckCount.load(std::memory_order_relaxed);
    if (c->selfEcho.echoLike || ducks != c->gateDuckSeen) stepSendGateDown(c->gate);
    c->selfEcho.echoLike = 0;
    c->gateDuckSeen = ducks;
    runSendGate(c->gate, c->primary, std::max(c->rx.farEndLevelDb.load(std::memory_order_relaxed) - 12.0f, -40.0f));
    c->gateRunning = 1;
  } else if (c->gateRunning) {
    resetSendGate(c->gate);
    c->gateRunning = 0;
  }
  publishSendGate(c);

  // 10. Warm-up, fade-in and reveal of the send level.
  if (mode != 0)
    runSendReveal(c->reveal, c->primary, c->rx.farEndPresent.load() != 0, c->aec.engagedOrFading.load() != 0,
                  c->sendDuckCount.load(std::memory_order_relaxed), c->howl.events);
  else
    completeSendReveal(c->reveal);

  // 11. Protection state and event sum for the status word.
  const DuckGainStage& sendDuck = c->sendDucker.stage;
  c->protectionEngaged.store(mode != 0 && (howlSuppressorHoldsState(c->howl) || sendDuck.state != 0 ||
                                           sendDuck.target < 0.0 || (sendDuck.limiterOn && sendDuck.idleTime < 2.0) ||
                                           c->selfEcho.gain < 1.0f || c->selfEcho.depthDb < 0.0f)
                                 ? 1
                                 : 0);
  c->protectionEvents.store(c->rxDuckCount.load() + c->sendDuckCount.load() + c->howl.events +
                            static_cast<int32_t>(c->selfEcho.events));

  // 12. Voice DSP, crossfaded over the block when its bypass changes.
  const uint8_t bypass = c->voiceDspBypass.load(std::memory_order_relaxed) ? 1 : 0;
  if (bypass == c->previousBypass) {
    if (!bypass && !runVoiceDspInPlace(c->primary)) {
      c->forceBoundary = 1;
      return;
    }
  } else {
    int16_t kept[kBlock];
    std::memcpy(kept, c->primary, sizeof kept);
    if (!runVoiceDspInPlace(c->primary)) {
      c->forceBoundary = 1;
      return;
    }
    for (uint32_t j = 0; j < kBlock; ++j) {
      const float w = static_cast<float>(j + 1) / kBlock;
      const float from = bypass ? c->primary[j] : kept[j];
      const float to = bypass ? kept[j] : c->primary[j];
      c->primary[j] = toInt16Rounded(from + (to - from) * w);
    }
    c->previousBypass = bypass;
  }

  // 13. and 14. Stereo gain envelope and the published stereo state.
  if (stereoPair) measureStereoGainEnvelope(pre, c->primary, kBlock, c->stereoEnvelope, c->gainEnvelope);
  c->stereoActive.store(stereoPair && sending ? 1 : 0, std::memory_order_relaxed);

  // 15. The secondary signal joins after the voice DSP through a soft limiter.
  if (secondary && !folded) {
    float g = c->secondaryLimiterGain;
    for (uint32_t j = 0; j < kBlock; ++j) {
      const float s = (c->primary[j] + c->secondary[j]) * kHalfRoot;
      if (g < 1.0f) g = std::min(g + 0.00005f, 1.0f);
      if (g * std::fabs(s) > 31784.96f) g = 31784.96f / std::fabs(s);
      c->primary[j] = toInt16Rounded(g * s);
    }
    c->secondaryLimiterGain = g;
  } else if (!secondary && c->secondaryLimiterGain < 1.0f) {
    c->secondaryLimiterGain = 1.0f;
  }

  // 16. Voice effects hook on the normalised block.
  const bool driveOn = c->driveSender.load(std::memory_order_relaxed) != 0;
  const bool hookWanted = voiceFxHookEnabled() && !right && !driveOn;
  if (hookWanted || c->hookAppliedLastBlock) {
    float block[kBlock];
    for (uint32_t j = 0; j < kBlock; ++j) block[j] = c->primary[j] / 32768.0f;
    applyVoiceFxHook(c, block, hookWanted);
    for (uint32_t j = 0; j < kBlock; ++j) c->primary[j] = toInt16Rounded(block[j] * 32768.0f);
  }

  // 17. Monitor tap, stopped for good once the monitored voice starts to howl.
  if (c->monitor.load(std::memory_order_relaxed)) monitorTap(c);

  // 18. Self-echo suppression of the send.
  if (c->selfEchoArmed) applySelfEchoSuppression(c->selfEcho, c->primary);

  // 19. Stereo outputs keep the raw channels.
  float outL[kBlock], outR[kBlock];
  if (right && sending) {
    for (uint32_t j = 0; j < kBlock; ++j) {
      outL[j] = keptLeft[j] / 32768.0f;
      outR[j] = c->right[j] / 32768.0f;
      if (stereoPair) {
        if (mask & 1u) outL[j] = std::clamp(outL[j] * c->gainEnvelope[j], -1.0f, kFloatTop);
        if (mask & 2u) outR[j] = std::clamp(outR[j] * c->gainEnvelope[j], -1.0f, kFloatTop);
      }
    }
  }

  // 20. Final mono block with the test tone.
  float* fin = c->finalBlock;
  if (!sending) {
    std::fill(fin, fin + kBlock, 0.0f);
  } else {
    for (uint32_t j = 0; j < kBlock; ++j) {
      float v = c->primary[j] / 32768.0f + nextTestToneSample(c->tone);
      if (right) v = (outL[j] + outR[j]) * 0.5f;
      fin[j] = j < c->sendStartOffset ? 0.0f : v;
    }
  }

  // 21. Voice state from the block's RMS.
  const double now = static_cast<double>(position) / 48000.0 * 1000.0;
  double elapsed = 0.0;
  if (!sending) {
    c->voiceState = kNotSending;
    c->hangoverEndMs = 0.0;
  } else {
    double sum = 0.0;
    for (uint32_t j = 0; j < kBlock; ++j) sum += static_cast<double>(fin[j]) * fin[j];
    if (std::sqrt(sum / kBlock) >= 0.012) {
      c->voiceState = kVoice;
      c->hangoverEndMs = now + 300.0;
      c->lastVoiceMs = now;
    } else {
      c->voiceState = c->hangoverEndMs > now ? kHangover : kQuiet;
    }
    elapsed = now - c->lastVoiceMs;
  }

  // 22. Silence fade over 5 s without voice.
  float m = 1.0f;
  if (sending && !bypass && !right) m = static_cast<float>(std::clamp(1.0 - elapsed / 5000.0, 0.0, 1.0));
  if (m < 1.0f)
    for (uint32_t j = 0; j < kBlock; ++j) fin[j] *= m;

  // 23. Drive mode on the sender side.
  if (!sending) {
    resetDriveProcessor(c->sendDrive);
  } else if (!right) {
    if (driveOn || c->sendDrive.mix > 0.0f) {
      const DriveParams params{c->driveDepth.load(), c->driveHold.load(), c->driveCutoff.load()};
      runDriveProcessor(c->sendDrive, fin, nullptr, kBlock, driveOn, params);
    } else {
      resetDriveProcessor(c->sendDrive);
    }
  } else if (!driveOn) {
    resetDriveProcessor(c->sendDrive);
  }

  // 24. Silence and boundary flags.
  const bool silent = (sending && m <= 0.0f) || !sending;
  if (sending && m <= 0.0f) c->fadeInPending = 1;
  if (!sending) c->fadeInPending = 0;
  if (sending && m > 0.0f && c->fadeInPending) {
    for (uint32_t j = 0; j < kBlock; ++j) fin[j] *= static_cast<float>(j + 1) / kBlock;
    c->fadeInPending = 0;
  }
  const bool boundary = c->forceBoundary || (silent != (c->previousSilent != 0));
  c->forceBoundary = 0;
  c->previousSilent = silent ? 1 : 0;

  // 25. Clamp to the float frame range.
  for (uint32_t j = 0; j < kBlock; ++j) fin[j] = std::clamp(fin[j], -1.0f, kFloatTop);

  // 26. Archive tap: with the local capture as archive source, reader 0 carries the sent block.
  c->rx.captureWriterBusy.store(1, std::memory_order_seq_cst);
  if (c->archiveSource.load(std::memory_order_seq_cst) == 1) {
    int16_t archived[kBlock];
    for (uint32_t j = 0; j < kBlock; ++j)
      archived[j] = static_cast<int16_t>(std::clamp(fin[j] * 32768.0f, -32768.0f, 32767.0f));
    writeDecodedRoom(c->rx.readers[0], archived, kBlock);
  }
  c->rx.captureWriterBusy.store(0, std::memory_order_release);

  // 27. Hand the frame to the encoder thread.
  const bool stereo = right && sending && !silent;
  handOffFrame(c, fin, outL, outR, stereo, position, silent ? uint8_t{kNotSending} : c->voiceState,
               static_cast<uint8_t>((silent ? kFlagSilent : 0) | (boundary ? kFlagBoundary : 0)), sending);
}

void captureCallMonoFloat(CallCore* c, const float* samples, int frames) {
  DenormalFlushScope flush;
  for (int done = 0; done < frames;) {
    const int n = std::min<int>(kChunk, frames - done);
    for (int i = 0; i < n; ++i) c->deviceScratch[i] = samples[done + i] * 32768.0f;
    feedCaptureSamples(c, c->deviceScratch, n, nullptr);
    done += n;
  }
}

void captureCallInterleavedFloat(CallCore* c, const float* samples, int channels, int frames) {
  if (channels < 2) {
    captureCallMonoFloat(c, samples, frames);
    return;
  }
  DenormalFlushScope flush;
  const bool stereo = c->stereoCapture.load(std::memory_order_relaxed) &&
                      c->primaryResampler.inputRate == c->primaryResampler.outputRate;
  for (int done = 0; done < frames;) {
    const int n = std::min<int>(kChunk, frames - done);
    const float* in = samples + static_cast<size_t>(done) * channels;
    if (stereo) {
      float rightBlock[kChunk];
      for (int i = 0; i < n; ++i) {
        c->deviceScratch[i] = in[i * channels] * 32768.0f;
        rightBlock[i] = in[i * channels + 1] * 32768.0f;
      }
      c->rightSource = rightBlock;
      c->stereoPathRunning = 1;
      feedCaptureSamples(c, c->deviceScratch, n, nullptr);
      c->rightSource = nullptr;
      c->stereoPathRunning = 0;
    } else {
      const bool hasSecondary = pickCaptureChannels(in, channels, n, c->channelMask.load(), c->deviceScratch,
                                                    c->secondaryScratch);
      feedCaptureSamples(c, c->deviceScratch, n, hasSecondary ? c->secondaryScratch : nullptr);
    }
    done += n;
  }
}

int32_t captureMonoInt16(CallCore* c, const int16_t* samples, uint32_t frames) {
  DenormalFlushScope flush;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kChunk, frames - done);
    for (uint32_t i = 0; i < n; ++i) c->scratch[i] = samples[done + i];
    feedCaptureSamples(c, c->scratch, static_cast<int>(n), nullptr);
    done += n;
  }
  return 1;
}

int32_t captureStereoInt16(CallCore* c, const int16_t* interleaved, uint32_t frames) {
  if (c->primaryResampler.inputRate != c->primaryResampler.outputRate) return -1;
  DenormalFlushScope flush;
  float rightBlock[kChunk] = {};
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kChunk, frames - done);
    for (uint32_t i = 0; i < n; ++i) {
      c->scratch[i] = interleaved[2 * (done + i)];
      rightBlock[i] = interleaved[2 * (done + i) + 1];
    }
    c->rightSource = rightBlock;
    feedCaptureSamples(c, c->scratch, static_cast<int>(n), nullptr);
    c->rightSource = nullptr;
    done += n;
  }
  return 1;
}

}  // namespace qm::callcore

using namespace qm::callcore;

namespace {

int32_t hostCaptureBlock(const int16_t* samples, uint32_t frames, bool stereo) {
  if (!samples || frames < 1 || frames > 16384) return -1;
  PinnedCore pinned;
  CallCore* core = pinned.core;
  if (!core) return 0;
  core->hostedInUse.fetch_add(1, std::memory_order_acq_rel);
  if (core->hostSessionActive.load(std::memory_order_acquire) && core->sendRunning.load(std::memory_order_acquire)) {
    int32_t fed = -1;
    try {
      fed = stereo ? captureStereoInt16(core, samples, frames) : captureMonoInt16(core, samples, frames);
    } catch (...) {
    }
    core->hostedInUse.fetch_sub(1, std::memory_order_acq_rel);
    if (fed == 1) core->hostCapturesAccepted.fetch_add(1);
    return fed;
  }
  core->hostedInUse.fetch_sub(1, std::memory_order_acq_rel);
  if (core->owner.load() == kOwnerHost) core->hostCapturesRefused.fetch_add(1);
  return 0;
}

}  // namespace

extern "C" {

int32_t quillmere_audio_capture_pcm(const int16_t* samples, uint32_t frames) {
  return hostCaptureBlock(samples, frames, false);
}

int32_t quillmere_audio_capture_stereo_pcm(const int16_t* interleaved, uint32_t frames) {
  return hostCaptureBlock(interleaved, frames, true);
}

int32_t quillmere_audio_set_voice_fx_hook(quillmere_audio_voice_fx_hook fn, void* user) {
  if (!fn) return 0;
  gHook.enabled.store(0, std::memory_order_seq_cst);
  gHook.callback.exchange(nullptr);
  waitHookIdle();
  gHook.user.store(nullptr);
  gHook.user.store(user, std::memory_order_release);
  gHook.callback.store(fn, std::memory_order_release);
  gHook.enabled.store(1, std::memory_order_release);
  return 1;
}

int32_t quillmere_audio_clear_voice_fx_hook(void) {
  gHook.enabled.store(0, std::memory_order_seq_cst);
  gHook.callback.exchange(nullptr);
  waitHookIdle();
  gHook.user.store(nullptr);
  return 0;
}

int32_t quillmere_audio_set_encoder_test_tone(float frequencyHz, int32_t sweep) {
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().toneFrequency.store(frequencyHz);
    savedCallSettings().toneSweep.store(sweep != 0 ? 1 : 0);
    if (CallCore* core = currentCallCore()) setTestTone(core, frequencyHz, sweep != 0);
    return 0;
  });
}

int32_t quillmere_audio_host_set_muted(int32_t muted) {
  return withApiCore(0, 0, [&](CallCore* core) {
    core->muted.store(muted != 0 ? 1 : 0);
    return 1;
  });
}

int32_t quillmere_audio_get_input_level(float* peakDb, float* meanDb) {
  if (!peakDb || !meanDb) return -1;
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (!core->sendRunning.load()) return -1;
    return readCallInputLevels(core, peakDb, meanDb) ? 0 : -1;
  });
}

int32_t quillmere_audio_set_voice_dsp_bypass(uint32_t bypass) {
  if (bypass > 1) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().voiceDspBypass.exchange(static_cast<uint8_t>(bypass));
    if (CallCore* core = currentCallCore()) core->voiceDspBypass.store(bypass != 0 ? 1 : 0);
    return 0;
  });
}

int32_t quillmere_audio_set_drive_params(float depthDb, float holdMs, float cutoffHz) {
  if (!std::isfinite(depthDb) || !std::isfinite(holdMs) || !std::isfinite(cutoffHz)) return 0;
  PinnedCore pinned;
  if (!pinned.core) return 0;
  pinned.core->driveDepth.store(std::clamp(depthDb, -60.0f, -6.0f));
  pinned.core->driveHold.store(std::clamp(holdMs, 0.0f, 2000.0f));
  pinned.core->driveCutoff.store(std::clamp(cutoffHz, 60.0f, 250.0f));
  return 1;
}

int32_t quillmere_audio_set_drive_sender(int32_t on) {
  PinnedCore pinned;
  if (!pinned.core) return 0;
  pinned.core->driveSender.store(on != 0 ? 1 : 0);
  return 1;
}

int32_t quillmere_audio_set_drive_listener(uint32_t slot, int32_t on) {
  if (slot > 7) return 0;
  PinnedCore pinned;
  if (!pinned.core) return 0;
  pinned.core->driveListener[slot].store(on != 0 ? 1 : 0);
  return 1;
}

}  // extern "C"
