#include "plugin_audio_engine.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "quillmere_audio/call_core.h"

namespace qm::audio_plugin {

using namespace qm::callcore;

namespace {

constexpr uint32_t kStreamRate = 48000;
constexpr uint32_t kStreamFrames = 480;
constexpr const char* kCodecFailed = "Pinned Opus 1.5.2 codec initialization failed.";
constexpr const char* kNoDefaultDevice = "No default audio device is available for the requested direction.";

}  // namespace

PluginAudioEngine::PluginAudioEngine(EngineOptions options)
    : backend_(options.backend ? std::move(options.backend) : makeRtAudioBackend()),
      clock_(options.clock ? std::move(options.clock) : steadyMsClock()),
      media_(std::move(options.mediaLibraryPath)),
      externalCallWatcher_(clock_) {
  backend_->setErrorCallback(&PluginAudioEngine::onBackendError, this);
  core_ = createPublishedCallCore(codecReady_);
}

PluginAudioEngine::~PluginAudioEngine() {
  std::string ignored;
  shutdownAll(ignored);
  shutdownCallCore(core_);
  core_ = nullptr;
  backend_->close();
}

void PluginAudioEngine::onBackendError(int32_t type, const std::string&, void* user) {
  auto* self = static_cast<PluginAudioEngine*>(user);
  self->errorType_.store(type);
  if (type == kBackendDeviceLost) self->recoveryRequested_.store(true);
}

bool PluginAudioEngine::outputNeeded() const {
  return playback_.load() || testTone_.load() || (capture_.load() && monitor_.load());
}

void PluginAudioEngine::disableCorePaths() {
  if (!core_) return;
  std::lock_guard lock(callCoreApiMutex());
  core_->sendRunning.store(0);
  core_->receiveRunning.store(0);
  core_->pcmCondition.notify_all();
  joinCallEncoderThread(core_);
}

void PluginAudioEngine::releaseCore() {
  if (core_) releaseCallCoreClaim(core_, kOwnerDevice);
}

void PluginAudioEngine::failSwitches() {
  capture_.store(false);
  playback_.store(false);
  disableCorePaths();
  releaseCore();
}

bool PluginAudioEngine::closeStream(std::string& error) {
  bool ok = true;
  streamRunning_.store(false);
  if (backend_->isRunning()) {
    std::string message;
    if (!backend_->stop(message)) {
      error = message;
      ok = false;
    }
  }
  if (backend_->isOpen()) backend_->close();
  outputOpen_ = false;
  outputAt48k_.store(false);
  rate_.store(0);
  bufferFrames_ = 0;
  if (ok) {
    lastError_.clear();
    errorType_.store(kBackendNoError);
  }
  return ok;
}

bool PluginAudioEngine::prepareCore(bool capture, uint32_t rate, std::string& message) {
  if (!core_) {
    message = kCodecFailed;
    return false;
  }
  std::lock_guard lock(callCoreApiMutex());
  if (!claimCallCore(core_, kOwnerDevice)) {
    message = "The voice core is in use by the in-process call engine.";
    return false;
  }
  bool resampled = configureCallResampler(core_->primaryResampler, rate, 48000) &&
                   configureCallResampler(core_->secondaryResampler, rate, 48000);
  core_->outputPending[0] = 0;
  core_->outputPending[1] = 0;
  resampled = resampled && configureCallResampler(core_->outputResampler[0], 48000, rate) &&
              configureCallResampler(core_->outputResampler[1], 48000, rate);
  if (!resampled) {
    message = "The voice core cannot resample the negotiated " + std::to_string(rate) + " Hz device rate.";
    return false;
  }
  if (capture) {
    closeMonoOpusEncoder(core_);
    if (!openMonoOpusEncoder(core_) || !ensureMonoOpusDecoder(core_)) {
      message = kCodecFailed;
      return false;
    }
    if (resetSendPath_) {
      resetCallSessionState(core_, false);
      resetSendPath_ = false;
    }
  } else if (!ensureMonoOpusDecoder(core_)) {
    message = kCodecFailed;
    return false;
  }
  core_->sendRunning.store(capture ? 1 : 0);
  core_->receiveRunning.store(playback_.load() ? 1 : 0);
  if (capture && !startCallEncoderThread(core_)) {
    core_->sendRunning.store(0);
    core_->receiveRunning.store(0);
    message = "The voice encoder thread is still running; stop capture and retry.";
    return false;
  }
  return true;
}

bool PluginAudioEngine::reconfigure(std::string& error) {
  std::string message;
  const bool closed = closeStream(message);
  disableCorePaths();
  auto fail = [&](std::string text) {
    error = text;
    lastError_ = std::move(text);
    failSwitches();
    return false;
  };
  if (!closed) return fail(message);

  const bool capture = capture_.load();
  const bool output = outputNeeded();
  if (capture && inputFollowsDefault_) {
    inputDevice_ = backend_->defaultInput();
    if (!bluetoothMicAllowed_) inputDevice_ = bluetoothGuard(inputDevice_);
  }
  if (!capture && !output) {
    releaseCore();
    lastError_.clear();
    return true;
  }
  if (output && outputFollowsDefault_) outputDevice_ = backend_->defaultOutput();
  if ((capture && inputDevice_ == 0) || (output && outputDevice_ == 0)) return fail(kNoDefaultDevice);

  StreamDirection in{inputDevice_, 1};
  inputChannels_.store(1);
  if (capture) {
    const auto d = backend_->describe(inputDevice_);
    if (d && d->inputChannels > 1) {
      in.channels = 2;
      inputChannels_.store(2);
    }
  }
  StreamDirection out{outputDevice_, 2};
  if (output) {
    const auto d = backend_->describe(outputDevice_);
    if (d && d->outputChannels == 1) out.channels = 1;
  }
  outputChannels_.store(static_cast<int32_t>(out.channels));

  uint32_t frames = kStreamFrames;
  if (!backend_->open(output ? &out : nullptr, capture ? &in : nullptr, kStreamRate, frames,
                      &PluginAudioEngine::audioCallback, this, message)) {
    return fail(message);
  }
  bufferFrames_ = frames;
  const uint32_t rate = backend_->streamRate() ? backend_->streamRate() : kStreamRate;
  rate_.store(rate);
  outputOpen_ = output;
  outputAt48k_.store(rate == 48000);

  auto failOpen = [&](std::string text) {
    backend_->close();
    rate_.store(0);
    bufferFrames_ = 0;
    outputOpen_ = false;
    outputAt48k_.store(false);
    return fail(std::move(text));
  };
  if (attached_.load() && rate != 48000) return failOpen("Attached program audio requires a 48 kHz output stream.");
  if (!prepareCore(capture, rate, message)) return failOpen(message);

  streamRunning_.store(true);
  if (!backend_->start(message)) {
    streamRunning_.store(false);
    return failOpen(message);
  }
  errorType_.store(kBackendNoError);
  lastError_.clear();
  return true;
}

bool PluginAudioEngine::startCapture(std::string& error) {
  if (capture_.load()) return true;
  if (!playback_.load()) recoveryAttempts_.clear();
  auto fail = [&](const char* text) {
    error = text;
    lastError_ = text;
    return false;
  };
  if (!codecReady_) return fail(kCodecFailed);
  if (quillmere_audio_voice_dsp_prepare(48000) != 1) return fail("Native voice DSP could not initialize for 48 kHz capture.");
  capture_.store(true);
  resetSendPath_ = true;
  if (!reconfigure(error)) {
    capture_.store(false);
    return false;
  }
  return true;
}

bool PluginAudioEngine::stopCapture(std::string& error) {
  quillmere_audio_voice_dsp_cancel_room_tone_retake();
  capture_.store(false);
  return reconfigure(error);
}

bool PluginAudioEngine::startPlayback(std::string& error) {
  if (!capture_.load()) recoveryAttempts_.clear();
  if (!codecReady_) {
    error = kCodecFailed;
    lastError_ = kCodecFailed;
    return false;
  }
  playback_.store(true);
  if (!reconfigure(error)) {
    playback_.store(false);
    return false;
  }
  return true;
}

bool PluginAudioEngine::stopPlayback(std::string& error) {
  playback_.store(false);
  const bool ok = reconfigure(error);
  if (core_) {
    std::lock_guard lock(callCoreApiMutex());
    resetAllCallSources(core_);
  }
  return ok;
}

bool PluginAudioEngine::playTestTone(std::string& error) {
  testTone_.store(false);
  if (!reconfigure(error)) return false;
  testTonePosition_ = 0;
  testTone_.store(true);
  if (!reconfigure(error)) {
    testTone_.store(false);
    return false;
  }
  return true;
}

bool PluginAudioEngine::setMonitor(bool on, std::string& error) {
  const bool was = monitor_.exchange(on);
  if (core_) {
    std::lock_guard lock(callCoreApiMutex());
    if (on) core_->monitorGeneration.fetch_add(1);
    core_->monitor.store(on ? 1 : 0);
  }
  if (was != on && capture_.load()) return reconfigure(error);
  return true;
}

void PluginAudioEngine::setMuted(bool on) {
  muted_ = on;
  if (!core_) return;
  std::lock_guard lock(callCoreApiMutex());
  core_->muted.store(on ? 1 : 0);
}

void PluginAudioEngine::setInputGain(float gain) {
  if (!core_) return;
  std::lock_guard lock(callCoreApiMutex());
  core_->inputGain.store(gain);
}

bool PluginAudioEngine::setQuality(const std::string& name) {
  if (!core_) return false;
  std::lock_guard lock(callCoreApiMutex());
  if (!isOpusCodecName(core_, name.c_str())) return false;
  quality_ = name;
  return true;
}

bool PluginAudioEngine::shutdownAll(std::string& error) {
  quillmere_audio_voice_dsp_cancel_room_tone_retake();
  hls_.stop();
  capture_.store(false);
  playback_.store(false);
  testTone_.store(false);
  disableCorePaths();
  if (core_) {
    std::lock_guard lock(callCoreApiMutex());
    resetAllCallSources(core_);
  }
  bool ok = true;
  const int64_t token = outputToken_.load();
  if (token != 0) {
    std::string detachError;
    if (!detachProgramOutput(token, detachError)) {
      error = detachError;
      ok = false;
    }
  }
  std::string closeError;
  if (!closeStream(closeError)) {
    error = closeError;
    ok = false;
  }
  releaseCore();
  return ok;
}

int32_t PluginAudioEngine::recoverDevices(std::string& error) {
  const int64_t now = clock_();
  if (now < nextRecoveryTime_) return 0;
  if (!capture_.load() && !playback_.load() && !testTone_.load()) {
    recoveryRequested_.store(false);
    deviceWatcher_.takeChanges();
    return 0;
  }
  const auto changes = deviceWatcher_.takeChanges();
  const bool due = recoveryRequested_.load() || (changes.defaultInput && capture_.load() && inputFollowsDefault_) ||
                   (changes.defaultOutput && outputOpen_ && outputFollowsDefault_) || (changes.devices && inError());
  if (!due) return 0;
  std::erase_if(recoveryAttempts_, [now](int64_t t) { return now - t >= 10000; });
  const size_t n = recoveryAttempts_.size();
  if (n >= 4) {
    recoveryRequested_.store(false);
    std::string ignored;
    closeStream(ignored);
    failSwitches();
    error = "The audio device keeps disconnecting; the session was stopped.";
    lastError_ = error;
    return -1;
  }
  static constexpr int64_t kBackOff[4] = {0, 250, 500, 1000};
  recoveryAttempts_.push_back(now);
  nextRecoveryTime_ = now + kBackOff[n];
  std::string message;
  const bool ok = reconfigure(message);
  recoveryRequested_.store(false);
  if (ok) return 1;
  error = message;
  return -1;
}

std::string PluginAudioEngine::statusText() const {
  if (!lastError_.empty()) return lastError_;
  if (inError()) return "RtAudio reported a device or stream error. Refresh devices and retry.";
  return {};
}

std::string PluginAudioEngine::lifecycleName() const {
  const bool c = capture_.load();
  const bool p = playback_.load();
  if (testTone_.load() && !c && !p) return "testTone";
  if (c && p) return "duplex";
  if (c) return "capturing";
  if (p) return "playing";
  return "stopped";
}

bool PluginAudioEngine::inputLevels(float& peak, float& rms) const {
  if (!capture_.load() || !streamRunning_.load() || inError() || !core_) return false;
  readCallInputLevels(core_, &peak, &rms);
  return true;
}

// ---- the audio callback and program output ----

int PluginAudioEngine::audioCallback(void* output, void* input, unsigned int frames, double, unsigned int status,
                                     void* user) {
  auto* self = static_cast<PluginAudioEngine*>(user);
  if (status != 0) self->dropouts_.fetch_add(1, std::memory_order_relaxed);
  const int32_t channels = self->outputChannels_.load(std::memory_order_relaxed);
  float* out = static_cast<float*>(output);
  float* work = nullptr;
  if (out) {
    if (frames <= kMaxCallbackFrames) {
      work = self->mono_;
    } else {
      std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f);
    }
  }
  const bool monitor = self->monitor_.load(std::memory_order_relaxed);
  const double gain = self->outputGain_.load(std::memory_order_relaxed);
  const uint32_t rate = self->rate_.load(std::memory_order_relaxed);
  const bool playback = self->playback_.load(std::memory_order_relaxed);
  CallCore* core = self->core_;

  if (input && core) {
    const auto* in = static_cast<const float*>(input);
    const int32_t inChannels = self->inputChannels_.load(std::memory_order_relaxed);
    if (inChannels < 2) {
      captureCallMonoFloat(core, in, static_cast<int>(frames));
    } else {
      captureCallInterleavedFloat(core, in, inChannels, static_cast<int>(frames));
    }
  }
  if (!work) return 0;

  bool split = false;
  if ((!playback && !monitor) || !core) {
    std::fill(work, work + frames, 0.0f);
  } else if (channels == 2) {
    renderCallStereoFloat(core, self->stereo_, frames, rate);
    for (unsigned i = 0; i < frames; ++i) {
      const float l = self->stereo_[2 * i];
      const float r = self->stereo_[2 * i + 1];
      work[i] = (l + r) * 0.5f;
      self->side_[i] = (l - r) * 0.5f;
    }
    split = true;
  } else {
    renderCallMonoFloat(core, work, frames, rate);
  }

  int result = 0;
  if (self->testTone_.load(std::memory_order_relaxed)) {
    const uint64_t r = rate ? rate : 48000;
    uint64_t p = self->testTonePosition_;
    for (unsigned i = 0; i < frames; ++i) {
      if (p < r) {
        work[i] = static_cast<float>(0.1 * std::sin(static_cast<double>(p) * 2.0 * M_PI * 440.0 / static_cast<double>(r)));
        ++p;
      } else {
        work[i] = 0.0f;
      }
    }
    self->testTonePosition_ = p;
    split = false;
    if (p >= r) {
      self->testTone_.store(false);
      if (!self->capture_.load() && !self->playback_.load() && !monitor) {
        self->streamRunning_.store(false);
        result = 1;
      }
    }
  }

  self->mixProgramOutput(work, frames);

  if (gain != 1.0) {
    for (unsigned i = 0; i < frames; ++i) {
      work[i] = static_cast<float>(std::clamp(static_cast<double>(work[i]) * gain, -1.0, 1.0));
    }
  }
  if (split) {
    for (unsigned i = 0; i < frames; ++i) {
      const float s = static_cast<float>(self->side_[i] * gain);
      out[2 * i] = work[i] + s;
      out[2 * i + 1] = work[i] - s;
    }
  } else {
    for (unsigned i = 0; i < frames; ++i) {
      for (int32_t c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] = work[i];
    }
  }
  return result;
}

void PluginAudioEngine::mixProgramOutput(float* work, uint32_t frames) {
  users_.fetch_add(1, std::memory_order_acq_rel);
  const int64_t token = outputToken_.load(std::memory_order_acquire);
  if (attached_.load(std::memory_order_acquire) && outputAt48k_.load(std::memory_order_relaxed) &&
      frames <= kMaxCallbackFrames && token != 0) {
    const uint8_t format = format_.load(std::memory_order_relaxed);
    if (format == 2 && media_.mixF32) {
      media_.mixF32(static_cast<uint64_t>(token), work, frames, 48000);
    } else if (format == 1 && media_.mixS16) {
      for (uint32_t i = 0; i < frames; ++i) {
        const float s = work[i];
        programScratch_[i] = s <= -1.0f ? int16_t(-32768)
                                        : static_cast<int16_t>(std::nearbyint(std::min(s, 1.0f) * 32767.0f));
      }
      media_.mixS16(static_cast<uint64_t>(token), programScratch_, frames, 48000);
      for (uint32_t i = 0; i < frames; ++i) work[i] = static_cast<float>(programScratch_[i]) / 32768.0f;
    }
  }
  users_.fetch_sub(1, std::memory_order_acq_rel);
}

bool PluginAudioEngine::attachProgramOutput(int64_t token, const std::string& format) {
  media_.bind();
  if (token == 0 || inError() || !streamRunning_.load() || !backend_->isRunning() || !outputOpen_ ||
      rate_.load() != 48000 || bufferFrames_ > kMaxCallbackFrames || outputToken_.load() != 0) {
    return false;
  }
  uint8_t kind = 0;
  if (format == "s16Mono48k" && media_.mixS16 && media_.detach) kind = 1;
  if (format == "f32Mono48k" && media_.mixF32 && media_.detach) kind = 2;
  if (kind == 0) return false;
  int32_t probe = 0;
  if (kind == 1) {
    int16_t silent = 0;
    probe = media_.mixS16(static_cast<uint64_t>(token), &silent, 0, 48000);
  } else {
    float silent = 0.0f;
    probe = media_.mixF32(static_cast<uint64_t>(token), &silent, 0, 48000);
  }
  if (probe != 1) return false;
  format_.store(kind);
  outputToken_.store(token, std::memory_order_release);
  attached_.store(true, std::memory_order_release);
  return true;
}

bool PluginAudioEngine::detachProgramOutput(int64_t token, std::string& error) {
  if (token != outputToken_.load()) return true;
  if (!attached_.exchange(false)) return true;
  while (users_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  const bool ok = media_.detach && media_.detach(static_cast<uint64_t>(token)) == 1;
  outputToken_.store(0);
  format_.store(0);
  if (!ok) error = "The native media output token could not be detached.";
  return ok;
}

}  // namespace qm::audio_plugin
