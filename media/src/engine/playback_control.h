#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/playout_mixer.h"

namespace qm::media {

enum class MediaState : uint8_t {
  Idle = 0, Starting = 1, Opened = 2, Live = 3, Stalled = 4, Seeking = 5, Dvr = 6,
  ReturningToLive = 7, Reserved = 8, Failed = 9
};

// The HLS input of the engine. Its notifications drive the playback control.
class HlsDecoderPort {
public:
  struct Notifications {
    std::function<void()> started, stalled, resumed, failed;
  };
  explicit HlsDecoderPort(Notifications notifications) : notify_(std::move(notifications)) {}
  virtual ~HlsDecoderPort() = default;
  virtual bool open(const char* a, const char* b) = 0;
  virtual void poll() = 0;
  virtual void close() = 0;

protected:
  Notifications notify_;
};

// The platform input: decodes nothing itself; the HLS player pushes PCM through
// qm_media_submit_hls_pcm, whose first block after an open raises "started".
class PlatformPcmHlsDecoder final : public HlsDecoderPort {
public:
  using HlsDecoderPort::HlsDecoderPort;
  bool open(const char* a, const char* b) override;
  void poll() override {}
  void close() override { active_.store(false); }
  bool active() const { return active_.load(); }
  // Submission path: raises "started" once per open.
  void audioArrived();

private:
  std::atomic<bool> active_{false};
  std::atomic<bool> firstAudioSignalled_{false};
};

// The playback state machine (opened, live, stalled, seeking, DVR) and the mode the mixer
// follows. Each operation is a short step on atomics; none blocks.
class PlaybackControl {
public:
  PlaybackControl();

  PlayoutMixer& mixer() { return mixer_; }
  PlatformPcmHlsDecoder& input() { return *port_; }
  MediaState state() const { return static_cast<MediaState>(state_.load()); }
  uint64_t seekCounter() const { return seekCounter_.load(); }

  bool start(const char* a, const char* b);
  void stop();
  void started();
  void stalled();
  void resumed();
  void failed();
  uint64_t beginSeek();  // 0 when refused
  bool seekEstablished(uint64_t generation);
  void returnToLive();

private:
  bool transition(MediaState from, MediaState to);

  PlayoutMixer mixer_;
  std::atomic<uint8_t> state_{0};
  std::atomic<uint64_t> seekCounter_{0};
  std::unique_ptr<PlatformPcmHlsDecoder> port_;
};

}  // namespace qm::media
