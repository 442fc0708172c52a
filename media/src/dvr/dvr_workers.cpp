#include "dvr/dvr_workers.h"

#include <chrono>

namespace qm::media {

using namespace std::chrono_literals;

ArchiveWorker::ArchiveWorker(ArchiveRing& ring, OpusArchivePort& port, std::function<void(const char*)> onError)
    : ring_(ring), port_(port), onError_(std::move(onError)) {}

ArchiveWorker::~ArchiveWorker() { stop(); }

bool ArchiveWorker::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return false;
  stop_.store(false);
  running_.store(true);
  thread_ = std::thread([this] { run(); });
  return true;
}

void ArchiveWorker::stop() {
  std::lock_guard lock(mutex_);
  stop_.store(true);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  running_.store(false);
}

void ArchiveWorker::run() {
  if (!port_.open()) {
    onError_("archive_start_failed");
    running_.store(false);
    return;
  }
  // A hole (audio kept out of the archive, or blocks the ring could not take) shows as a jump
  // in the blocks' positions: the block after it starts a new segment. Audio queued on either
  // side of the hole is written, however far behind this thread runs.
  bool havePrevious = false;
  uint64_t nextSample = 0;
  PcmBlock block;
  for (;;) {
    if (stop_.load() && ring_.empty()) break;
    if (!ring_.pop(block)) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    const bool discontinuity = havePrevious && block.firstSample != nextSample;
    if (!port_.write(block, discontinuity)) {
      onError_("archive_write_failed");
      ring_.dropAll();
      break;
    }
    havePrevious = true;
    nextSample = block.firstSample + block.frames;
  }
  if (!port_.close()) onError_("archive_finalize_failed");
  running_.store(false);
}

DvrReadWorker::DvrReadWorker(PlaybackControl& control, DvrReaderPort& reader, DvrOutputRing& output,
                             std::function<void(const char*)> onError,
                             std::function<std::optional<SeekPoint>(uint64_t)> nextSegment)
    : control_(control), reader_(reader), output_(output), onError_(std::move(onError)),
      nextSegment_(std::move(nextSegment)) {}

DvrReadWorker::~DvrReadWorker() { stop(); }

bool DvrReadWorker::post(const SeekPoint& point) {
  std::lock_guard threadLock(threadMutex_);
  if (stop_.load()) return false;
  {
    std::lock_guard lock(requestMutex_);
    pending_ = point;
    requests_.fetch_add(1);
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_all();
  return true;
}

void DvrReadWorker::stop() {
  std::lock_guard threadLock(threadMutex_);
  {
    std::lock_guard lock(requestMutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  thread_ = std::thread();
  running_.store(false);
  stop_.store(false);
}

bool DvrReadWorker::stopOrNewRequest(uint64_t taken) { return stop_.load() || requests_.load() != taken; }

void DvrReadWorker::run() {
  running_.store(true);
  uint64_t taken = 0;
  for (;;) {
    SeekPoint point;
    {
      std::unique_lock lock(requestMutex_);
      wake_.wait(lock, [&] { return stop_.load() || requests_.load() != taken; });
      if (stop_.load()) break;
      point = pending_;
      taken = requests_.load();
    }
    const uint64_t g = control_.beginSeek();
    if (g == 0) continue;
    bool ok = reader_.open(point);
    uint64_t pushed = 0;
    uint64_t segmentEnd = point.endSample;
    PcmBlock block;
    while (ok && !stopOrNewRequest(taken) && control_.seekCounter() == g) {
      if (reader_.read(block)) {
        block.generation = g;
        bool placed = false;
        while (!(placed = output_.push(block))) {
          if (stopOrNewRequest(taken) || control_.seekCounter() != g) break;
          std::this_thread::sleep_for(1ms);
        }
        if (!placed) break;
        ++pushed;
        if (pushed >= 3 && control_.state() == MediaState::Seeking) control_.seekEstablished(g);
        continue;
      }
      if (pushed == 0) break;
      std::optional<SeekPoint> next;
      while (!(next = nextSegment_(segmentEnd))) {
        if (stopOrNewRequest(taken) || control_.seekCounter() != g) break;
        std::this_thread::sleep_for(20ms);
      }
      if (!next) break;
      segmentEnd = next->endSample;
      if (!reader_.open(*next)) break;
    }
    if (requests_.load() != taken && !stop_.load()) continue;
    if (pushed > 0) {
      if (control_.state() == MediaState::Seeking) control_.seekEstablished(g);
      continue;
    }
    if (stop_.load()) continue;
    control_.failed();
    onError_("dvr_read_failed");
  }
  running_.store(false);
}

}  // namespace qm::media
