// The default output device through RtAudio 5.2 (JACK, PulseAudio or ALSA, whichever
// has a device): 2 channels, signed 16-bit, 48 kHz.
#include <RtAudio.h>

#include "engine/local_output_device.h"

namespace qm::media {
namespace {

class RtAudioOutput final : public OutputBackend {
public:
  ~RtAudioOutput() override { stop(); }

  bool start(Render render, void* user) override {
    render_ = render;
    user_ = user;
    try {
      audio_ = std::make_unique<RtAudio>();
      audio_->showWarnings(false);
      if (audio_->getDeviceCount() == 0) {
        audio_.reset();
        return false;
      }
      RtAudio::StreamParameters out;
      out.deviceId = audio_->getDefaultOutputDevice();
      out.nChannels = 2;
      unsigned int frames = 480;
      RtAudio::StreamOptions options;
      options.streamName = "quillmere_media";
      audio_->openStream(&out, nullptr, RTAUDIO_SINT16, 48000, &frames, &RtAudioOutput::callback, this, &options);
      audio_->startStream();
      return true;
    } catch (...) {
      closeQuietly();
      return false;
    }
  }

  void stop() override { closeQuietly(); }

private:
  static int callback(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<RtAudioOutput*>(user);
    if (output != nullptr && self != nullptr) {
      self->render_(self->user_, static_cast<int16_t*>(output), frames);
    }
    return 0;
  }

  void closeQuietly() {
    if (!audio_) return;
    try {
      if (audio_->isStreamRunning()) audio_->stopStream();
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (...) {
    }
    audio_.reset();
  }

  std::unique_ptr<RtAudio> audio_;
  Render render_ = nullptr;
  void* user_ = nullptr;
};

}  // namespace

std::unique_ptr<OutputBackend> makeRtAudioOutput() { return std::make_unique<RtAudioOutput>(); }

}  // namespace qm::media
