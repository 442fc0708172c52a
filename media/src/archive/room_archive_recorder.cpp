#include "archive/room_archive_recorder.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/room_archive_store.h"

namespace qm::media {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr const char* kPluginFileName = "libquillmere_audio_plugin.so";
constexpr const char* kPluginReaderExport = "quillmere_audio_read_decoded_room_pcm";
constexpr uint32_t kRoomArchiveReaderIndex = 0;

std::mutex readerMutex;
DecodedRoomReader presentReader = nullptr;

// The audio plug-in is looked for only by absolute path, never through the loader's search
// list: a folder the host chose, or the folder this library was loaded from.
std::string pluginPath() {
  if (const char* chosen = std::getenv("QUILLMERE_AUDIO_PLUGIN_LIB"); chosen != nullptr && chosen[0] == '/')
    return chosen;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&readDecodedRoomPcm), &info) == 0 || info.dli_fname == nullptr) return {};
  const fs::path self(info.dli_fname);
  if (!self.is_absolute()) return {};
  return (self.parent_path() / kPluginFileName).string();
}

}  // namespace

bool installDecodedRoomReader(DecodedRoomReader reader) {
  if (reader == nullptr) return false;
  std::lock_guard lock(readerMutex);
  if (presentReader != nullptr) return presentReader == reader;
  presentReader = reader;
  return true;
}

DecodedRoomReader bindDecodedRoomReader() {
  std::lock_guard lock(readerMutex);
  if (presentReader == nullptr) {
    const std::string path = pluginPath();
    if (path.empty()) return nullptr;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    void* symbol = ::dlsym(library, kPluginReaderExport);
    if (symbol == nullptr) {
      ::dlclose(library);
      return nullptr;
    }
    // The library stays loaded for the life of the process: the handle is never closed.
    presentReader = reinterpret_cast<DecodedRoomReader>(symbol);
  }
  return &readDecodedRoomPcm;
}

int32_t readDecodedRoomPcm(uint32_t, int16_t* out, int32_t capacity, uint64_t* outPosition) {
  DecodedRoomReader reader = nullptr;
  {
    std::lock_guard lock(readerMutex);
    reader = presentReader;
  }
  return reader == nullptr ? -2 : reader(kRoomArchiveReaderIndex, out, capacity, outPosition);
}

// ---- The port over encoder and writer ----

bool RoomAacArchiveRecorder::appendFrame(void* user, const uint8_t* bytes, uint32_t count, uint32_t samples) {
  return static_cast<RoomAacArchiveRecorder*>(user)->writer_.appendFrame(bytes, count, samples);
}

bool RoomAacArchiveRecorder::start() {
  if (started_ || !writer_.open()) return false;
  const RoomArchiveMetadata& m = writer_.metadata();
  started_ = encoder_.start(m.sampleRate, m.channelCount, m.bitrate, &appendFrame, this);
  if (!started_) writer_.abandon();
  return started_;
}

bool RoomAacArchiveRecorder::write(const int16_t* samples, uint32_t count, uint64_t position) {
  return started_ && encoder_.write(samples, count, position);
}

bool RoomAacArchiveRecorder::flush() { return started_ && encoder_.flush() && writer_.commit(); }

bool RoomAacArchiveRecorder::finalize(bool interrupted) {
  if (!started_) return false;
  const bool finished = encoder_.finish();
  const bool finalized = writer_.finalize(interrupted);
  started_ = false;
  return finished && finalized;
}

void RoomAacArchiveRecorder::abort() {
  if (started_) encoder_.finish();
  started_ = false;
  writer_.abandon();
}

// ---- The pipeline ----

RoomArchivePipeline::~RoomArchivePipeline() { stopWorker(true); }

void RoomArchivePipeline::report(const char* name) {
  std::lock_guard lock(errorMutex_);
  if (sink_) sink_(name);
}

void RoomArchivePipeline::wakeSnapshotWaiters() {
  std::lock_guard lock(snapshotMutex_);
  snapshotCondition_.notify_all();
}

void RoomArchivePipeline::failTap(const char* name) {
  if (!tapFailed_.exchange(true)) {
    report(name);
    wakeSnapshotWaiters();
  }
}

void RoomArchivePipeline::pushBlock(const RoomArchivePcmBlock& block) {
  const uint32_t head = head_.load(std::memory_order_relaxed);
  const uint32_t next = (head + 1) % kSlots;
  if (next == tail_.load(std::memory_order_acquire)) {
    overruns_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ring_[head] = block;
  head_.store(next, std::memory_order_release);
}

bool RoomArchivePipeline::popBlock(RoomArchivePcmBlock& block) {
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == head_.load(std::memory_order_acquire)) return false;
  block = ring_[tail];
  tail_.store((tail + 1) % kSlots, std::memory_order_release);
  return true;
}

uint32_t RoomArchivePipeline::queued() const {
  const uint32_t head = head_.load(std::memory_order_acquire);
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  return (head + kSlots - tail) % kSlots;
}

void RoomArchivePipeline::discardQueued() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

bool RoomArchivePipeline::startWorker() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (worker_.joinable()) return false;
  stop_.store(false, std::memory_order_release);
  interrupted_.store(false);
  {
    std::lock_guard lock(readyMutex_);
    ready_ = false;
    ok_ = false;
  }
  try {
    worker_ = std::thread([this] { runWorker(); });
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(readyMutex_);
  readyCondition_.wait(lock, [this] { return ready_; });
  if (!ok_) {
    lock.unlock();
    worker_.join();
    return false;
  }
  return true;
}

void RoomArchivePipeline::stopWorker(bool interrupted) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!worker_.joinable()) return;
  interrupted_.store(interrupted);
  stop_.store(true, std::memory_order_release);
  worker_.join();
}

void RoomArchivePipeline::runWorker() {
  bool started = false;
  try {
    started = port_.start();
  } catch (...) {
    started = false;
  }
  if (!started) {
    try {
      port_.abort();
    } catch (...) {
    }
  }
  {
    std::lock_guard lock(readyMutex_);
    ready_ = true;
    ok_ = started;
    readyCondition_.notify_all();
  }
  if (!started) return;

  RoomArchivePcmBlock block;
  bool failed = false;
  try {
    for (;;) {
      if (stop_.load(std::memory_order_acquire) && queued() == 0) break;
      const uint64_t requested = snapshotRequested_.load();
      uint64_t completed;
      {
        std::lock_guard lock(snapshotMutex_);
        completed = snapshotCompleted_;
      }
      if (requested > completed) {
        const uint32_t n = queued();
        bool result = true;
        for (uint32_t i = 0; i < n && result; ++i)
          result = popBlock(block) && port_.write(block.samples.data(), block.count, block.position);
        if (result) result = port_.flush();
        {
          std::lock_guard lock(snapshotMutex_);
          snapshotResult_ = result;
          snapshotCompleted_ = requested;
          snapshotCondition_.notify_all();
        }
        if (!result) failed = true;
      }
      if (queued() == 0) {
        if (failed) {
          report("room_archive_write_failed");
          stop_.store(true, std::memory_order_release);
          break;
        }
        std::this_thread::sleep_for(milliseconds(2));
        continue;
      }
      if (!popBlock(block) || failed || !port_.write(block.samples.data(), block.count, block.position)) {
        report("room_archive_write_failed");
        stop_.store(true, std::memory_order_release);
        break;
      }
    }
    if (!port_.finalize(interrupted_.load())) report("room_archive_finalize_failed");
  } catch (...) {
    report("room_archive_finalize_failed");
  }
  discardQueued();
  wakeSnapshotWaiters();
}

bool RoomArchivePipeline::requestSnapshot(uint32_t ms) {
  if (stop_.load(std::memory_order_acquire) || tapFailed_.load()) return false;
  const uint64_t request = snapshotRequested_.fetch_add(1) + 1;
  std::unique_lock lock(snapshotMutex_);
  const auto deadline = Clock::now() + milliseconds(ms);
  const bool reached = snapshotCondition_.wait_until(lock, deadline, [&] {
    return snapshotCompleted_ >= request || stop_.load(std::memory_order_acquire) || tapFailed_.load();
  });
  return reached && snapshotCompleted_ >= request && !tapFailed_.load() && snapshotResult_;
}

// ---- The tap ----

bool RoomArchiveTap::start() {
  if (reader_ == nullptr || thread_.joinable()) return false;
  if (!pipeline_.startWorker()) return false;
  stop_.store(false);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    pipeline_.stopWorker(true);
    return false;
  }
  return true;
}

void RoomArchiveTap::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void RoomArchiveTap::run() {
  RoomArchivePcmBlock block;
  std::array<int16_t, RoomArchivePcmBlock::kMaxSamples> buffer{};
  bool waiting = false;
  Clock::time_point waitingSince;
  while (!stop_.load()) {
    uint64_t position = 0;
    int32_t answer;
    try {
      answer = reader_(0, buffer.data(), RoomArchivePcmBlock::kMaxSamples, &position);
    } catch (...) {
      answer = -1;
    }
    if (answer == -2) {
      const auto now = Clock::now();
      if (!waiting) {
        waiting = true;
        waitingSince = now;
      } else if (now - waitingSince >= milliseconds(kUnavailableTimeoutMs)) {
        pipeline_.failTap("room_archive_tap_unavailable");
        return;
      }
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    waiting = false;
    if (answer == 0) {
      std::this_thread::sleep_for(milliseconds(2));
      continue;
    }
    if (answer < 0 || answer > static_cast<int32_t>(RoomArchivePcmBlock::kMaxSamples)) {
      pipeline_.failTap("room_archive_tap_failed");
      return;
    }
    if (pipeline_.stopping()) continue;
    const auto count = static_cast<uint32_t>(answer);
    block.position = position;
    block.count = count;
    std::copy_n(buffer.begin(), count, block.samples.begin());
    std::fill(block.samples.begin() + count, block.samples.end(), int16_t{0});
    pipeline_.pushBlock(block);
  }
}

// ---- The recorder object ----

RoomArchiveRecorderObject::RoomArchiveRecorderObject(fs::path root, RoomArchiveMetadata metadata,
                                                     DecodedRoomReader reader, RoomArchiveErrorSink sink)
    : writer_(std::move(root), std::move(metadata)),
      port_(writer_, encoder_),
      pipeline_(port_, std::move(sink)),
      tap_(pipeline_, reader) {}

RoomArchiveRecorderObject::~RoomArchiveRecorderObject() { stop(true); }

bool RoomArchiveRecorderObject::start() {
  if (running_.load()) return false;
  if (!tap_.start()) return false;
  heldFolder_ = writer_.folder();
  holdActiveDateFolder(heldFolder_);
  running_.store(true);
  return true;
}

void RoomArchiveRecorderObject::stop(bool interrupted) {
  if (!running_.exchange(false)) return;
  tap_.stop();
  pipeline_.stopWorker(interrupted);
  releaseActiveDateFolder(heldFolder_);
}

bool RoomArchiveRecorderObject::requestSnapshot(uint32_t milliseconds) {
  return running_.load() && pipeline_.requestSnapshot(milliseconds);
}

}  // namespace qm::media
