#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::media {

struct SeekPoint {
  uint64_t segmentNumber = 0;
  uint64_t startSample = 0;
  uint64_t endSample = 0;
  uint64_t size = 0;
  uint32_t preSkip = 0;
  uint64_t targetSample = 0;
};

struct DvrIndexEntry {
  uint64_t segmentNumber = 0;
  uint64_t startSample = 0;
  uint64_t endSample = 0;
  uint64_t size = 0;
  uint32_t preSkip = 0;
  std::string fileName;
};

// The DVR folder: a chain of "segment-<n>.qmopus" files and "rolling.index". Closes
// segments and replaces the index durably (temporary file, fsync, rename, fsync of the
// folder), evicts by time window and byte budget, and deletes files the index does not name.
// Every operation takes one mutex; the three snapshots are read without it.
class DvrSegmentStore {
public:
  static constexpr uint64_t kMaxEntries = 4096;
  static constexpr uint64_t kMaxSegmentBytes = 8 * 1024 * 1024;
  static constexpr uint64_t kMaxWindow = 518400000;
  static constexpr uint64_t kMaxBudget = 2147483648ull;
  static constexpr uint32_t kHeaderBytes = 30;
  static constexpr uint32_t kRecordHeaderBytes = 14;
  static constexpr uint16_t kFullAdvance = 65535;

  DvrSegmentStore(std::filesystem::path root, uint64_t windowSamples, uint64_t budgetBytes,
                  uint64_t segmentLength, uint32_t preSkip);
  ~DvrSegmentStore();
  DvrSegmentStore(const DvrSegmentStore&) = delete;
  DvrSegmentStore& operator=(const DvrSegmentStore&) = delete;

  bool setPreSkip(uint32_t preSkip);
  bool setWindow(uint64_t samples);
  // Restores the index; with freshTimeline the restored entries and their files are
  // discarded, so a new session's timeline (which restarts at 0) can be recorded.
  bool open(bool freshTimeline = false);
  bool appendPacket(uint64_t position, uint32_t frameSamples, const uint8_t* data, size_t bytes, uint32_t advance);
  bool finaliseSegment();
  bool close();

  std::optional<SeekPoint> seekPointBehind(uint64_t live, uint64_t behind);
  std::optional<SeekPoint> nextSegment(uint64_t sample);
  bool readSegment(uint64_t number, std::vector<uint8_t>& bytes);

  uint64_t liveEdge() const { return liveEdge_.load(std::memory_order_relaxed); }
  uint64_t duration() const { return duration_.load(std::memory_order_relaxed); }
  uint64_t totalBytes() const { return totalSnapshot_.load(std::memory_order_relaxed); }
  bool isOpen() const { return open_; }
  std::vector<DvrIndexEntry> entries();  // oldest first

  static bool validateSegment(const std::vector<uint8_t>& bytes, const DvrIndexEntry& entry);
  // The 30-byte segment header: magic, version 2, 48 kHz, stereo, this pre-skip and start.
  static bool headerMatches(const std::vector<uint8_t>& bytes, uint32_t preSkip, uint64_t startSample);

private:
  DvrIndexEntry& at(uint64_t i) { return ring_[(head_ + i) % kMaxEntries]; }
  void clearRing();
  void popOldest();
  void loadIndex();
  bool closeLocked();
  bool finaliseLocked();
  void abandonSegment();
  void evict();
  bool writeIndex();
  bool deleteUnnamed(bool strict);
  void updateSnapshots();
  SeekPoint pointFor(const DvrIndexEntry& entry, uint64_t target) const;

  const std::filesystem::path root_;
  std::atomic<uint64_t> window_;
  const uint64_t budget_;
  const uint64_t segmentLength_;
  uint32_t preSkip_;

  std::mutex mutex_;
  std::unique_ptr<DvrIndexEntry[]> ring_;
  uint64_t head_ = 0;
  uint64_t count_ = 0;
  uint64_t nextNumber_ = 1;
  uint64_t total_ = 0;
  uint64_t lastEnd_ = 0;
  bool open_ = false;

  bool segmentOpen_ = false;
  uint64_t segmentStart_ = 0;
  uint64_t segmentNext_ = 0;
  uint64_t segmentPackets_ = 0;
  uint64_t segmentBytes_ = 0;
  std::filesystem::path segmentTemp_;
  std::filesystem::path segmentFinal_;
  std::FILE* segmentFile_ = nullptr;

  std::atomic<uint64_t> liveEdge_{0};
  std::atomic<uint64_t> duration_{0};
  std::atomic<uint64_t> totalSnapshot_{0};
};

}  // namespace qm::media
