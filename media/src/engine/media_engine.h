#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "dvr/dvr_segment_store.h"
#include "dvr/dvr_workers.h"
#include "dvr/opus_archive.h"
#include "engine/local_output_device.h"
#include "engine/pcm_block.h"
#include "engine/playback_control.h"

namespace qm::media {

enum class MediaError : int32_t {
  None = 0, InputStart = 1, Archive = 2, DvrRead = 3, OutputDevice = 4, NoSlot = 5
};

constexpr uint64_t kSamplesPerMinute = 2880000;
constexpr uint64_t kSegmentSamples = 240000;
constexpr uint32_t kDefaultPreSkip = 3840;
constexpr uint32_t kNoSlot = 32;

}  // namespace qm::media

// One DVR session: rings, store, workers, playout and the local device. Members are built
// in this order and torn down in reverse.
struct alignas(64) qm_media_engine {
  qm_media_engine(const std::filesystem::path& root, uint32_t windowMinutes, uint64_t budget);
  ~qm_media_engine();

  // Owner thread.
  bool startHls(const char* a, const char* b);
  void stop();
  void shutDown();  // stop's work without releasing the slot
  uint8_t state();
  bool setExternalOutput(bool on);
  bool seekBehindLive(uint32_t ms);
  bool returnToLive();
  bool setPaused(bool paused);
  bool setVolume(float volume);
  bool setWindowMinutes(uint32_t minutes);

  // HLS player thread, with the input token held.
  bool submit(const int16_t* frames, uint32_t count);

  void setError(qm::media::MediaError error) { lastError.store(static_cast<int32_t>(error)); }

  qm::media::LiveRing liveRing;
  qm::media::ArchiveRing archiveRing;
  std::atomic<bool> archiveIngest{true};
  std::atomic<uint64_t> liveOverruns{0};
  std::atomic<uint64_t> archiveOverruns{0};
  qm::media::DvrSegmentStore store;
  qm::media::PlaybackControl control;
  qm::media::DvrOutputRing dvrOutputRing;
  std::atomic<uint64_t> dvrOutputOverruns{0};
  qm::media::OpusArchiveWriter archiveWriter;
  qm::media::ArchiveWorker archiveWorker;
  qm::media::OpusDvrReader dvrReader;
  qm::media::DvrReadWorker dvrReadWorker;
  std::atomic<uint64_t> outputUnderrunFrames{0};
  qm::media::LocalOutputDevice localDevice;
  std::atomic<int32_t> lastError{0};
  std::atomic<bool> started{false};
  std::atomic<bool> externalOutputOn{false};
  std::atomic<bool> externalOutputAttached{false};
  std::atomic<bool> hlsInputOpen{false};
  std::atomic<uint64_t> outputToken{0};
  std::atomic<uint64_t> inputToken{0};
  alignas(64) std::atomic<uint64_t> submittedSamples{0};
  std::atomic<uint64_t> lastPcmMs{0};
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> pausePosition{0};
  std::atomic<uint32_t> slotIndex{qm::media::kNoSlot};
};
