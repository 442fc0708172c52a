#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "dvr/dvr_segment_store.h"
#include "dvr/opus_archive.h"
#include "engine/pcm_block.h"
#include "engine/playback_control.h"

namespace qm::media {

// Drains the archive ring into the Opus archive, polling every 2 ms; pending blocks are
// always written before it stops. A gap (overrun or ingest off) starts a new segment.
class ArchiveWorker {
public:
  ArchiveWorker(ArchiveRing& ring, OpusArchivePort& port, std::function<void(const char*)> onError);
  ~ArchiveWorker();
  bool start();
  void stop();

private:
  void run();

  ArchiveRing& ring_;
  OpusArchivePort& port_;
  std::function<void(const char*)> onError_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::thread thread_;
};

// Reads the archive back from the newest posted seek point into the DVR output ring,
// following the chain of segments and waiting for the next one at the live edge.
class DvrReadWorker {
public:
  DvrReadWorker(PlaybackControl& control, DvrReaderPort& reader, DvrOutputRing& output,
                std::function<void(const char*)> onError,
                std::function<std::optional<SeekPoint>(uint64_t)> nextSegment);
  ~DvrReadWorker();
  bool post(const SeekPoint& point);
  void stop();

private:
  void run();
  bool stopOrNewRequest(uint64_t taken);

  PlaybackControl& control_;
  DvrReaderPort& reader_;
  DvrOutputRing& output_;
  std::function<void(const char*)> onError_;
  std::function<std::optional<SeekPoint>(uint64_t)> nextSegment_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex threadMutex_;
  std::mutex requestMutex_;
  std::condition_variable wake_;
  SeekPoint pending_;
  std::atomic<uint64_t> requests_{0};
  std::thread thread_;
};

}  // namespace qm::media
