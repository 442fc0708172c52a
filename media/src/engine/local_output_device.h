#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/pcm_block.h"
#include "engine/playout_mixer.h"

namespace qm::media {

// A playback stream that pulls 48 kHz stereo 16-bit frames from a render callable.
class OutputBackend {
public:
  using Render = void (*)(void* user, int16_t* stereo, uint32_t frames);
  virtual ~OutputBackend() = default;
  virtual bool start(Render render, void* user) = 0;  // false when the device cannot run
  virtual void stop() = 0;
};

// The engine's own playback device: the default RtAudio output, or with
// QUILLMERE_MEDIA_OUTPUT=null a timer thread that renders 480 frames every 10 ms (for
// machines without sound hardware). A failed RtAudio start stays a failure.
class LocalOutputDevice {
public:
  LocalOutputDevice(PlayoutMixer& mixer, LiveRing& live, DvrOutputRing& dvr, std::atomic<uint64_t>& underruns);
  ~LocalOutputDevice();

  bool start();
  void stop();
  bool running() const { return running_.load(); }

private:
  static void renderInto(void* user, int16_t* stereo, uint32_t frames);

  PlayoutMixer& mixer_;
  LiveRing& live_;
  DvrOutputRing& dvr_;
  std::atomic<uint64_t>& underruns_;
  std::mutex mutex_;
  std::unique_ptr<OutputBackend> backend_;
  std::atomic<bool> running_{false};
};

std::unique_ptr<OutputBackend> makeRtAudioOutput();
// With a capture path the null device also appends everything it plays (raw s16le stereo).
std::unique_ptr<OutputBackend> makeNullOutput(const char* capturePath);

}  // namespace qm::media
