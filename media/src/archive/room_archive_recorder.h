#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/room_aac_encoder.h"
#include "archive/room_archive_files.h"

namespace qm::media {

// (reader index, output, capacity in samples, output position) -> samples copied, 0 for
// nothing new, -2 for no room audio, -1 for a refused call.
using DecodedRoomReader = int32_t (*)(uint32_t reader, int16_t* out, int32_t capacity, uint64_t* outPosition);

// The process-wide decoded-room reader. Once present it stays for the life of the process.
bool installDecodedRoomReader(DecodedRoomReader reader);
// The reader present, or one bound by name from libquillmere_audio_plugin.so (loaded only by
// absolute path: the media library's own folder, or QUILLMERE_AUDIO_PLUGIN_LIB), or null.
DecodedRoomReader bindDecodedRoomReader();
// Calls the present reader as the room archive's reader (index 0); -2 without one.
int32_t readDecodedRoomPcm(uint32_t ignored, int16_t* out, int32_t capacity, uint64_t* outPosition);

using RoomArchiveErrorSink = std::function<void(const char* name)>;

class RoomAacArchivePort {
public:
  virtual ~RoomAacArchivePort() = default;
  virtual bool start() = 0;
  virtual bool write(const int16_t* samples, uint32_t count, uint64_t position) = 0;
  virtual bool flush() = 0;
  virtual bool finalize(bool interrupted) = 0;
  virtual void abort() = 0;
};

class RoomAacArchiveRecorder final : public RoomAacArchivePort {
public:
  RoomAacArchiveRecorder(RoomAacArchiveWriter& writer, RoomAacEncoderPort& encoder)
      : writer_(writer), encoder_(encoder) {}
  bool start() override;
  bool write(const int16_t* samples, uint32_t count, uint64_t position) override;
  bool flush() override;
  bool finalize(bool interrupted) override;
  void abort() override;

private:
  static bool appendFrame(void* user, const uint8_t* bytes, uint32_t count, uint32_t samples);

  RoomAacArchiveWriter& writer_;
  RoomAacEncoderPort& encoder_;
  bool started_ = false;
};

struct RoomArchivePcmBlock {
  static constexpr uint32_t kMaxSamples = 2048;
  uint64_t position = 0;
  uint32_t count = 0;
  std::array<int16_t, 2050> samples{};
};

// The ring between the tap (the only producer) and the worker (the only consumer), the
// snapshot handshake and the worker's life.
class RoomArchivePipeline {
public:
  static constexpr uint32_t kSlots = 32;

  RoomArchivePipeline(RoomAacArchivePort& port, RoomArchiveErrorSink sink) : port_(port), sink_(std::move(sink)) {}
  ~RoomArchivePipeline();

  bool startWorker();
  void stopWorker(bool interrupted);
  bool requestSnapshot(uint32_t milliseconds);

  // From the tap thread.
  void pushBlock(const RoomArchivePcmBlock& block);
  void failTap(const char* name);
  bool stopping() const { return stop_.load(std::memory_order_acquire); }
  uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }

private:
  void runWorker();
  void report(const char* name);
  bool popBlock(RoomArchivePcmBlock& block);
  uint32_t queued() const;
  void discardQueued();
  void wakeSnapshotWaiters();

  RoomAacArchivePort& port_;
  RoomArchiveErrorSink sink_;
  std::mutex errorMutex_;
  std::atomic<bool> tapFailed_{false};
  std::array<RoomArchivePcmBlock, kSlots> ring_{};
  alignas(64) std::atomic<uint32_t> head_{0};
  alignas(64) std::atomic<uint32_t> tail_{0};
  alignas(64) std::atomic<bool> stop_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<uint64_t> snapshotRequested_{0};
  uint64_t snapshotCompleted_ = 0;
  bool snapshotResult_ = false;
  std::mutex snapshotMutex_;
  std::condition_variable snapshotCondition_;
  std::atomic<uint64_t> overruns_{0};
  std::mutex lifecycleMutex_;
  std::mutex readyMutex_;
  std::condition_variable readyCondition_;
  bool ready_ = false;
  bool ok_ = false;
  std::thread worker_;
};

class RoomArchiveTap {
public:
  static constexpr int64_t kUnavailableTimeoutMs = 10'000;

  RoomArchiveTap(RoomArchivePipeline& pipeline, DecodedRoomReader reader) : pipeline_(pipeline), reader_(reader) {}
  ~RoomArchiveTap() { stop(); }
  bool start();
  void stop();

private:
  void run();

  RoomArchivePipeline& pipeline_;
  DecodedRoomReader reader_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One recording of a live room: tap thread -> ring -> worker -> encoder -> files.
class alignas(64) RoomArchiveRecorderObject {
public:
  RoomArchiveRecorderObject(std::filesystem::path root, RoomArchiveMetadata metadata, DecodedRoomReader reader,
                            RoomArchiveErrorSink sink);
  ~RoomArchiveRecorderObject();
  RoomArchiveRecorderObject(const RoomArchiveRecorderObject&) = delete;
  RoomArchiveRecorderObject& operator=(const RoomArchiveRecorderObject&) = delete;

  bool start();
  void stop(bool interrupted);
  bool requestSnapshot(uint32_t milliseconds);
  uint64_t overruns() const { return pipeline_.overruns(); }

private:
  RoomAacArchiveWriter writer_;
  PlatformRoomAacEncoder encoder_;
  RoomAacArchiveRecorder port_;
  RoomArchivePipeline pipeline_;
  RoomArchiveTap tap_;
  std::atomic<bool> running_{false};
  std::filesystem::path heldFolder_;
};

}  // namespace qm::media
