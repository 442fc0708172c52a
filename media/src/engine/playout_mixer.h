#pragma once

#include <atomic>
#include <cstdint>

#include "engine/pcm_block.h"

namespace qm::media {

enum class PlayoutMode : uint8_t { None = 0, Live = 1, Dvr = 2 };

// Renders what the listener hears: live blocks, decoded DVR blocks of the requested
// generation, or silence. It is the only consumer of the live and DVR output rings; a busy
// flag keeps the device thread and the host's audio thread from rendering at once.
// Allocates nothing, takes no lock, never waits.
class PlayoutMixer {
public:
  // Written by the playback control, read once per render.
  std::atomic<uint8_t> mode{0};
  std::atomic<uint8_t> paused{0};
  std::atomic<uint64_t> requestedGeneration{0};

  void setVolume(float volume);
  float volume() const { return volume_.load(std::memory_order_relaxed); }

  // Device thread: counts the frames on the output clock; silence while another render runs.
  void deviceRender(int16_t* stereo, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
                    std::atomic<uint64_t>& underruns);
  // Host audio thread, count <= 8192: adds the playout as (L + R) / 2; false when busy.
  bool mixInto(int16_t* mono, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
               std::atomic<uint64_t>& underruns);
  bool mixInto(float* mono, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
               std::atomic<uint64_t>& underruns);

  uint64_t playoutSample() const { return playoutSample_.load(std::memory_order_relaxed); }
  uint64_t outputClock() const { return outputClock_.load(std::memory_order_relaxed); }

  // Only while no render can run (stop, destroy). Keeps the volume.
  void reset();

private:
  void render(int16_t* stereo, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
              std::atomic<uint64_t>& underruns);
  template <typename Sample, typename Add>
  bool mixMono(Sample* mono, uint32_t frames, LiveRing& live, DvrOutputRing& dvr,
               std::atomic<uint64_t>& underruns, Add add);

  std::atomic<float> volume_{1.0f};
  uint8_t lastMode_ = 0;
  uint64_t acceptedGeneration_ = 0;
  std::atomic<uint64_t> playoutSample_{0};
  std::atomic<uint64_t> outputClock_{0};
  std::atomic<uint32_t> busy_{0};
  int16_t scratch_[kMaxBlockFrames * 2] = {};
  PcmBlock liveBlock_;
  uint32_t liveOffset_ = 0;
  PcmBlock dvrBlock_;
  uint32_t dvrOffset_ = 0;
};

}  // namespace qm::media
