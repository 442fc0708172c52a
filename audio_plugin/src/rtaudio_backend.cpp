#include <rtaudio/RtAudio.h>

#include <atomic>
#include <exception>

#include "audio_backend.h"

namespace qm::audio_plugin {

namespace {

// RtAudio 5's error callback carries no user pointer: the backend whose stream is open receives it.
std::atomic<class RtAudioBackend*> gOpenBackend{nullptr};

class RtAudioBackend final : public AudioBackend {
 public:
  explicit RtAudioBackend(RtAudio::Api api) : audio_(api) { audio_.showWarnings(false); }
  ~RtAudioBackend() override { close(); }

  int apiNumber() const override { return static_cast<int>(audio_.getCurrentApi()); }
  std::string apiName() const override { return RtAudio::getApiName(audio_.getCurrentApi()); }

  std::vector<uint32_t> deviceIds() override {
    std::vector<uint32_t> ids;
    try {
      const unsigned count = audio_.getDeviceCount();
      for (unsigned i = 0; i < count; ++i) ids.push_back(i + 1);
    } catch (const std::exception&) {
    }
    return ids;
  }

  std::optional<DeviceDescription> describe(uint32_t id) override {
    if (id == 0) return std::nullopt;
    try {
      if (id > audio_.getDeviceCount()) return std::nullopt;
      const RtAudio::DeviceInfo info = audio_.getDeviceInfo(id - 1);
      if (!info.probed) return std::nullopt;
      DeviceDescription d;
      d.id = id;
      d.name = info.name;
      d.inputChannels = info.inputChannels;
      d.outputChannels = info.outputChannels;
      d.sampleRates.assign(info.sampleRates.begin(), info.sampleRates.end());
      d.preferredSampleRate = info.preferredSampleRate;
      return d;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  uint32_t defaultInput() override { return defaultDevice(true); }
  uint32_t defaultOutput() override { return defaultDevice(false); }

  bool open(const StreamDirection* output, const StreamDirection* input, uint32_t rate, uint32_t& frames,
            StreamCallback callback, void* user, std::string& error) override {
    RtAudio::StreamParameters out;
    RtAudio::StreamParameters in;
    if (output) {
      out.deviceId = output->deviceId - 1;
      out.nChannels = output->channels;
    }
    if (input) {
      in.deviceId = input->deviceId - 1;
      in.nChannels = input->channels;
    }
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_MINIMIZE_LATENCY;
    unsigned int bufferFrames = frames;
    try {
      gOpenBackend.store(this);
      audio_.openStream(output ? &out : nullptr, input ? &in : nullptr, RTAUDIO_FLOAT32, rate, &bufferFrames,
                        reinterpret_cast<RtAudioCallback>(callback), user, &options, &RtAudioBackend::onError);
    } catch (const RtAudioError& e) {
      error = e.getMessage();
      return false;
    }
    frames = bufferFrames;
    return true;
  }

  bool start(std::string& error) override { return guarded([this] { audio_.startStream(); }, error); }
  bool stop(std::string& error) override { return guarded([this] { audio_.stopStream(); }, error); }

  void close() override {
    try {
      if (audio_.isStreamOpen()) audio_.closeStream();
    } catch (const std::exception&) {
    }
    RtAudioBackend* self = this;
    gOpenBackend.compare_exchange_strong(self, nullptr);
  }

  bool isOpen() const override { return audio_.isStreamOpen(); }
  bool isRunning() const override { return audio_.isStreamRunning(); }
  uint32_t streamRate() const override {
    try {
      return audio_.getStreamSampleRate();
    } catch (const std::exception&) {
      return 0;
    }
  }
  void setErrorCallback(BackendErrorCallback callback, void* user) override {
    errorCallback_ = callback;
    errorUser_ = user;
  }

 private:
  template <class F>
  static bool guarded(F&& f, std::string& error) {
    try {
      f();
      return true;
    } catch (const RtAudioError& e) {
      error = e.getMessage();
      return false;
    }
  }

  uint32_t defaultDevice(bool input) {
    try {
      if (audio_.getDeviceCount() == 0) return 0;
      return (input ? audio_.getDefaultInputDevice() : audio_.getDefaultOutputDevice()) + 1;
    } catch (const std::exception&) {
      return 0;
    }
  }

  // A driver or system error on a running stream is how RtAudio 5 tells that the device went away.
  static void onError(RtAudioError::Type type, const std::string& text) {
    RtAudioBackend* self = gOpenBackend.load();
    if (!self || !self->errorCallback_) return;
    int32_t kind = kBackendError;
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) kind = kBackendWarning;
    if (type == RtAudioError::DRIVER_ERROR || type == RtAudioError::SYSTEM_ERROR) kind = kBackendDeviceLost;
    self->errorCallback_(kind, text, self->errorUser_);
  }

  mutable RtAudio audio_;
  BackendErrorCallback errorCallback_ = nullptr;
  void* errorUser_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioBackend> makeRtAudioBackend() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  for (RtAudio::Api api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    try {
      auto backend = std::make_unique<RtAudioBackend>(api);
      if (!backend->deviceIds().empty()) return backend;
    } catch (const std::exception&) {
    }
  }
  return std::make_unique<RtAudioBackend>(apis.empty() ? RtAudio::UNSPECIFIED : apis.front());
}

}  // namespace qm::audio_plugin
