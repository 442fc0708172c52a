// The core object's life: construction, install and pinning, the owner claim, codecs, and the
// host API's sessions and statistics.
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

std::atomic<CallCore*> gCore{nullptr};
std::atomic<int32_t> gUsers{0};

void yieldUntilZero(const std::atomic<int32_t>& count) {
  while (count.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

uint64_t nextHostSessionId(CallCore* core) {
  uint64_t next;
  if (core->lastSessionId == 0) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    next = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) | 1u;
  } else {
    next = core->lastSessionId + 1;
  }
  if (next == 0) next = 1;
  core->lastSessionId = next;
  return next;
}

// Stopping returns the core to installed and idle: threads joined, codecs freed, queues empty.
void stopHostedCore(CallCore* core) {
  drainHostedCalls(core);
  core->sendRunning.store(0, std::memory_order_release);
  core->receiveRunning.store(0, std::memory_order_release);
  core->pcmCondition.notify_all();
  joinCallEncoderThread(core);
  stopWhisperThread(core);
  resetAllCallSources(core);
  resetWhisperSource(core);
  closeMonoOpusEncoder(core);
  closeMonoOpusDecoder(core);
  clearEncodedFrameQueue(core);
  core->samplesInBlock = 0;
  core->sessionId = 0;
  releaseCallCoreClaim(core, kOwnerHost);
}

int32_t startHostedCore(CallCore* core, uint64_t* sessionOut) {
  if (!core) return -1;
  const bool running = core->sendRunning.load() || core->receiveRunning.load();
  if (core->owner.load() == kOwnerHost && running) {
    if (core->sessionId != 0 || sessionOut) {
      core->sessionConflicts.fetch_add(1);
      return -3;
    }
    return 1;
  }
  if (!claimCallCore(core, kOwnerHost)) return -2;
  if (core->sendRunning.load() || core->receiveRunning.load()) {
    releaseCallCoreClaim(core, kOwnerHost);
    return -2;
  }
  if (quillmere_audio_voice_dsp_prepare(48000) != 1) {
    releaseCallCoreClaim(core, kOwnerHost);
    return 0;
  }
  bool ok = openMonoOpusEncoder(core) && ensureMonoOpusDecoder(core);
  ok = configureCallResampler(core->primaryResampler, 48000, 48000) && ok;
  ok = configureCallResampler(core->secondaryResampler, 48000, 48000) && ok;
  ok = configureCallResampler(core->outputResampler[0], 48000, 48000) && ok;
  configureCallResampler(core->outputResampler[1], 48000, 48000);
  core->outputPending[0] = core->outputPending[1] = 0;
  if (!ok) {
    closeMonoOpusEncoder(core);
    closeMonoOpusDecoder(core);
    releaseCallCoreClaim(core, kOwnerHost);
    return 0;
  }
  resetCallSessionState(core, true);
  core->sendRunning.store(1, std::memory_order_release);
  core->receiveRunning.store(1, std::memory_order_release);
  if (!startCallEncoderThread(core)) {
    core->sendRunning.store(0);
    core->receiveRunning.store(0);
    closeMonoOpusEncoder(core);
    closeMonoOpusDecoder(core);
    releaseCallCoreClaim(core, kOwnerHost);
    return 0;
  }
  core->hostSessionActive.store(1, std::memory_order_release);
  if (sessionOut) {
    core->sessionId = nextHostSessionId(core);
    *sessionOut = core->sessionId;
  } else {
    core->sessionId = 0;
  }
  return 1;
}

int32_t stopHostedSession(bool anyId, uint64_t id, bool countCall) {
  CallCore* core = currentCallCore();
  if (core && countCall) core->hostStartStopCalls.fetch_add(1);
  if (!core || core->owner.load() == kOwnerDevice) return 0;
  if (core->owner.load() == kOwnerNone) return 1;
  if (core->sessionId != 0 && (anyId || id != core->sessionId)) {
    core->sessionConflicts.fetch_add(1);
    return -3;
  }
  stopHostedCore(core);
  return 1;
}


}  // namespace

CallCore* constructCallCore(void* memory) {
  auto* core = new (memory) CallCore();
  for (auto* r : {&core->primaryResampler, &core->secondaryResampler, &core->outputResampler[0],
                  &core->outputResampler[1]})
    configureCallResampler(*r, 48000, 48000);
  resetDriveProcessor(core->sendDrive);
  initReceiveSide(core);
  return core;
}

CallCore* allocateCallCore() {
  void* memory = ::operator new(sizeof(CallCore), std::align_val_t{64}, std::nothrow);
  if (!memory) return nullptr;
  try {
    return constructCallCore(memory);
  } catch (...) {
    ::operator delete(memory, std::align_val_t{64});
    return nullptr;
  }
}

std::mutex& callCoreApiMutex() {
  // Never destroyed, so that it outlives every static destructor that might still call in.
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

void installCallCore(CallCore* core) {
  CallCore* previous = gCore.exchange(core, std::memory_order_acq_rel);
  if (previous && previous != core) yieldUntilZero(gUsers);
  if (!core) return;
  SavedCallSettings& saved = savedCallSettings();
  const int32_t slot = saved.analysisSource.load();
  if (slot >= -1 && slot <= 8) core->analysisSource.store(slot);
  applySavedCallSettings(core);
}

CallCore* currentCallCore() { return gCore.load(std::memory_order_acquire); }

CallCore* pinCallCore() {
  gUsers.fetch_add(1, std::memory_order_acq_rel);
  return gCore.load(std::memory_order_acquire);
}

void unpinCallCore() { gUsers.fetch_sub(1, std::memory_order_acq_rel); }

bool claimCallCore(CallCore* core, int32_t owner) {
  if (owner == kOwnerNone) return false;
  int32_t expected = kOwnerNone;
  if (core->owner.compare_exchange_strong(expected, owner) || expected == owner) return true;
  core->claimRefusals.fetch_add(1);
  return false;
}

void releaseCallCoreClaim(CallCore* core, int32_t owner) {
  int32_t expected = owner;
  core->owner.compare_exchange_strong(expected, kOwnerNone);
}

bool openMonoOpusEncoder(CallCore* core) {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, kOpusApplication, &error);
  if (error != OPUS_OK || !encoder) {
    if (encoder) opus_encoder_destroy(encoder);
    return false;
  }
  closeMonoOpusEncoder(core);
  core->encoder = encoder;
  core->encoderChannels.store(1);
  core->settingsGeneration.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void closeMonoOpusEncoder(CallCore* core) {
  if (core->encoder) opus_encoder_destroy(core->encoder);
  core->encoder = nullptr;
}

bool ensureMonoOpusDecoder(CallCore* core) {
  std::lock_guard lock(core->decoderLock);
  if (!core->decoder) {
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    if (error != OPUS_OK) {
      if (decoder) opus_decoder_destroy(decoder);
      decoder = nullptr;
    }
    core->decoder = decoder;
  }
  return core->decoder != nullptr;
}

void closeMonoOpusDecoder(CallCore* core) {
  std::lock_guard lock(core->decoderLock);
  if (core->decoder) opus_decoder_destroy(core->decoder);
  core->decoder = nullptr;
}

bool isOpusCodecName(CallCore*, const char* name) { return name && std::strcmp(name, "opus") == 0; }

void resetCallSessionState(CallCore* core, bool resetWhisper) {
  if (resetWhisper) resetWhisperSource(core);
  core->samplesInBlock = 0;
  core->pcmWrite.store(0);
  core->pcmRead.store(0);
  core->encodedWrite.store(0);
  core->encodedRead.store(0);
  core->sendActive = 0;
  core->sendStartOffset = 0;
  core->forceBoundary = 0;
  core->previousSilent = 1;
  core->fadeInPending = 0;
  core->capturePosition = 0;
  core->frameIndex = 0;
  core->recordSequence = 0;
  core->voiceState = kNotSending;
  core->hangoverEndMs = 0.0;
  core->lastVoiceMs = 0.0;
}

void drainHostedCalls(CallCore* core) {
  core->hostSessionActive.store(0, std::memory_order_release);
  yieldUntilZero(core->hostedInUse);
}

void clearEncodedFrameQueue(CallCore* core) { core->encodedRead.store(core->encodedWrite.load()); }

bool readCallInputLevels(CallCore* core, float* peakDb, float* meanDb) {
  if (!peakDb || !meanDb) return false;
  if (core->inputMeterUpdates.load(std::memory_order_acquire) == 0) {
    *peakDb = -120.0f;
    *meanDb = -120.0f;
    return true;
  }
  *peakDb = 20.0f * std::log10(std::max(core->inputPeak.load(), 1e-6f));
  *meanDb = 10.0f * std::log10(std::max(core->inputMeanSquare.load(), 1e-12f));
  return true;
}

SavedCallSettings& savedCallSettings() {
  static SavedCallSettings* saved = new SavedCallSettings();
  return *saved;
}

void applySavedCallSettings(CallCore* core) {
  SavedCallSettings& saved = savedCallSettings();
  core->roomPermitted.store(saved.roomPermitted.load());
  setTestTone(core, saved.toneFrequency.load(), saved.toneSweep.load() != 0);
  core->archiveSource.store(saved.archiveSource.load());
  setCoreLeanWire(core, saved.leanWire.load() != 0);
  applyEncoderSettings(core, saved.encoder);
  core->receiveConcealment.store(saved.receiveConcealment.load());
  applyCallAecMode(core, saved.aecMode.load());
  core->voiceDspBypass.store(saved.voiceDspBypass.load());
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_abi_version(void) { return 2; }

int32_t quillmere_audio_host_ensure_core(void) {
  return guardedExport(0, [] {
    std::lock_guard lock(callCoreApiMutex());
    if (currentCallCore()) return 1;
    CallCore* core = allocateCallCore();
    if (!core) return 0;
    installCallCore(core);
    return 1;
  });
}

int32_t quillmere_audio_host_start(void) {
  return guardedExport(0, [] {
    std::lock_guard lock(callCoreApiMutex());
    CallCore* core = currentCallCore();
    if (core) core->hostStartStopCalls.fetch_add(1);
    return startHostedCore(core, nullptr);
  });
}

int32_t quillmere_audio_host_start_session(uint64_t* sessionId) {
  if (!sessionId) return -4;
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    return startHostedCore(currentCallCore(), sessionId);
  });
}

int32_t quillmere_audio_host_stop(void) {
  return guardedExport(0, [] {
    std::lock_guard lock(callCoreApiMutex());
    return stopHostedSession(true, 0, true);
  });
}

int32_t quillmere_audio_host_stop_session(uint64_t sessionId) {
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    return stopHostedSession(false, sessionId, false);
  });
}

int32_t quillmere_audio_host_render(uint32_t frames) {
  if (frames < 1 || frames > 2048) return -1;
  PinnedCore pinned;
  CallCore* core = pinned.core;
  if (!core) return 0;
  core->hostedInUse.fetch_add(1, std::memory_order_acq_rel);
  if (core->hostSessionActive.load(std::memory_order_acquire) && core->receiveRunning.load() &&
      core->hostRenderBusy.exchange(1) == 0) {
    mixReceivedSources(core, core->hostRenderBlock, frames, nullptr);
    core->hostRenderBusy.store(0);
    core->hostedInUse.fetch_sub(1, std::memory_order_acq_rel);
    core->hostRendersServed.fetch_add(1);
    return 1;
  }
  core->hostedInUse.fetch_sub(1, std::memory_order_acq_rel);
  if (core->owner.load() == kOwnerHost) core->hostRendersRefused.fetch_add(1);
  return 0;
}

int32_t quillmere_audio_get_host_stats(void* record) {
  if (!record) return -1;
  uint32_t size;
  std::memcpy(&size, record, 4);
  if (size < 4) return -1;
  PinnedCore pinned;
  CallCore* core = pinned.core;
  if (!core) return -1;
  uint8_t out[88] = {};
  const uint32_t filled = std::min<uint32_t>(size, 88);
  putLe<uint32_t>(out + 0, filled);
  putLe<int32_t>(out + 4, core->owner.load());
  putLe<uint64_t>(out + 8, core->hostCapturesAccepted.load());
  putLe<uint64_t>(out + 16, core->hostCapturesRefused.load());
  putLe<uint64_t>(out + 24, core->hostRendersServed.load());
  putLe<uint64_t>(out + 32, core->hostRendersRefused.load());
  putLe<int64_t>(out + 40, core->sendOverflows.load());
  putLe<int64_t>(out + 48, core->receivePushFailures.load());
  putLe<uint64_t>(out + 56, core->freshPushFailures.load());
  putLe<uint64_t>(out + 64, core->claimRefusals.load());
  putLe<uint64_t>(out + 72, core->hostStartStopCalls.load());
  putLe<uint64_t>(out + 80, core->sessionConflicts.load());
  std::memcpy(record, out, filled);
  return 0;
}

}  // extern "C"
