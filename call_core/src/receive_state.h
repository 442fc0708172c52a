// The receive side's state inside the call core: nine source slots with their decoded-audio
// rings and playout buffers, the two decoded-audio readers and the mix buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "drive_processor.h"
#include "playout_buffer.h"

struct OpusDecoder;

namespace qm::callcore {

inline constexpr uint32_t kSlotCount = 9;
inline constexpr uint32_t kWhisperSlot = 8;
inline constexpr uint32_t kSlotRing = 61440;
inline constexpr uint32_t kSlotBlocks = 1024;
inline constexpr uint32_t kReaderRing = 48000;
inline constexpr uint32_t kMixBlock = 2048;
inline constexpr uint32_t kMaxFrameSamples = 5760;

struct SlotBlockEntry {
  uint32_t count;
  uint8_t speech;
  uint8_t hasSide;
  uint8_t dtxGap;
};

// Written under a sequence counter (odd while a write is in progress), read lock-free.
struct SlotBufferConfig {
  std::atomic<uint32_t> sequence{0};
  std::atomic<float> baseMs{40.0f};
  std::atomic<float> maxMs{100.0f};
  std::atomic<uint8_t> adaptive{1};
};

struct ReceivedLevelMeter {
  double sum = 0.0;
  float peak = 0.0f;
  uint32_t samples = 0;
  uint32_t resetSeen = 0;
  std::atomic<uint32_t> resetRequested{0};
  std::atomic<float> lastMeanSquare{0.0f};
  std::atomic<float> lastPeak{0.0f};
  std::atomic<float> highestMeanSquare{0.0f};
  std::atomic<int32_t> windows{0};
  std::atomic<int32_t> activeWindows{0};
};

struct ArrivalRecord {
  double gaps[100] = {};
  uint32_t next = 0;
  uint32_t count = 0;
  double lastMs = 0.0;
  uint8_t valid = 0;
};

struct CallSourceSlot {
  OpusDecoder* decoder = nullptr;
  uint32_t decoderChannels = 0;
  int16_t midRing[kSlotRing];
  int16_t sideRing[kSlotRing];
  uint32_t stereoHold = 0;
  std::atomic<uint32_t> ringWritten{0};
  std::atomic<uint32_t> ringRead{0};
  SlotBlockEntry blockRing[kSlotBlocks];
  std::atomic<uint32_t> blocksWritten{0};
  std::atomic<uint32_t> blocksRead{0};
  std::atomic<int32_t> mixUsers{0};
  std::atomic<uint8_t> active{0};
  DriveProcessor driveListener;
  SlotBufferConfig bufferConfig;
  std::atomic<float> delayFloorMs{0.0f};
  float appliedDelayFloorMs = 0.0f;
  uint32_t appliedConfigSequence = 0;
  PlayoutBuffer playout;
  std::atomic<float> bufferedMs{0.0f};
  std::atomic<float> targetMs{40.0f};
  std::atomic<uint32_t> speechUnderruns{0};
  std::atomic<uint32_t> overflowDrops{0};
  std::atomic<uint32_t> silenceUnderruns{0};
  std::atomic<uint8_t> concealing{0};
  std::atomic<uint64_t> pulledSamples{0};
  std::atomic<uint64_t> starvedSamples{0};
  std::atomic<uint64_t> lastReceiveMs{0};
  ReceivedLevelMeter meter;
  int32_t lastChannels = 0;
  ArrivalRecord arrivals;
};

// One decoded-audio reader: writers and the reader meet through `written`, `readCursor`, the
// generation tags and the inside counts; a handover empties it without a lock.
struct DecodedRoomRing {
  int16_t samples[kReaderRing];
  uint64_t positions[kReaderRing];
  int32_t tags[kReaderRing];
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> readCursor{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<int32_t> generation{1};
  std::atomic<int32_t> readersInside{0};
  std::atomic<int32_t> writersInside{0};
  std::atomic<uint8_t> resetting{0};
  std::atomic<uint64_t> positionCounter{0};
  std::mutex readLock;
};

struct StreamFormat {
  uint8_t codec = 1;
  uint32_t rate = 48000;
  uint8_t channels = 1;
  uint32_t frameSamples = 960;
};

struct ReorderEntry {
  uint64_t sequence = 0;
  uint64_t timestamp = 0;
  uint64_t reserved = 0;
  uint8_t kind = 0;
  uint8_t codec = 0;
  uint8_t channels = 0;
  uint8_t flags = 0;
  std::vector<uint8_t> payload;
  StreamFormat format;
  double arrivalMs = 0.0;
  uint8_t valid = 0;
};

struct ReorderBuffer {
  std::vector<ReorderEntry> entries;
  uint64_t queued = 0;
  uint8_t hasLast = 0;
  uint64_t lastSequence = 0;
  uint64_t lastGap = 0;
  double holdMs = 60.0;
  StreamFormat format;
  uint64_t released = 0;
  uint64_t late = 0;
  uint64_t duplicates = 0;
  uint64_t rejected = 0;
  uint64_t skipped = 0;
  uint64_t silenceFrames = 0;
  uint64_t pushFailures = 0;
  OpusDecoder* decoder = nullptr;
  uint32_t decoderChannels = 0;
  uint64_t lastPayloadBytes = 0;
  uint32_t lastFrameSamples = 0;
  uint64_t fecRecoveries = 0;
  uint64_t plcFrames = 0;
  uint64_t dtxGapFrames = 0;
  double frameMs = 20.0;
};

struct SequenceStats {
  uint64_t packets = 0;
  uint64_t lost = 0;
  uint64_t bytes = 0;
  uint64_t highestSequence = 0;
  double jitterMs = 0.0;
  double transitSumMs = 0.0;
  uint64_t transitCount = 0;
  uint8_t seen = 0;
  uint8_t previousShort = 0;
  uint8_t transitBaseSet = 0;
  double transitBaseMs = 0.0;
  double lastRelativeTransitMs = 0.0;
};

struct LeanDelayFloor {
  uint8_t set = 0;
  double levelMs = 0.0;
  double lowSinceMs = -1.0;
};

struct WhisperAutoTarget {
  double targetMs = 100.0;
  int32_t raiseVotes = 0;
  double lastChangeMs = -1e300;
  uint8_t havePrevious = 0;
  uint64_t previousPulled = 0;
  uint64_t previousStarved = 0;
  double previousTimeMs = 0.0;
  uint8_t stable = 0;
  double stableSinceMs = 0.0;
  double lastCheckMs = -1e18;
  uint8_t automatic = 1;
};

struct ReceiveSide {
  ~ReceiveSide();

  CallSourceSlot slots[kSlotCount];
  std::mutex sourcesLock;
  std::vector<uint8_t> scratchDecoder;
  int32_t decoderSize[2] = {0, 0};
  std::vector<int16_t> decodeMid, decodeSide, decodeInterleaved;
  std::vector<int32_t> decodeCounts;
  std::atomic<int32_t> backpressureCount{0};
  std::atomic<int32_t> lastChannelCount{0};
  std::atomic<int32_t> channelChanges{0};
  std::atomic<uint64_t> stereoFrames{0};

  // whisper stream
  ReorderBuffer reorder[kSlotCount];
  SequenceStats sequenceStats[kSlotCount];
  LeanDelayFloor leanFloor[kSlotCount];
  WhisperAutoTarget autoTarget;
  int32_t recordsInFlight = 0;
  uint64_t samplesInFlight = 0;
  int16_t whisperInterleaved[2 * kMaxFrameSamples] = {};
  int16_t whisperMid[kMaxFrameSamples] = {};
  int16_t whisperSide[kMaxFrameSamples] = {};
  uint8_t whisperSideValid = 0;
  std::atomic<uint64_t> decodePushFailures{0};
  std::thread whisperThread;
  uint8_t whisperStarted = 0;
  std::atomic<uint8_t> whisperStop{0};
  std::mutex whisperWaitLock;
  std::condition_variable whisperWake;

  DecodedRoomRing readers[2];
  std::atomic<uint8_t> mixWriterBusy{0};
  std::atomic<uint8_t> captureWriterBusy{0};
  std::atomic<int32_t> timeshiftUsers{0};
  int16_t exchangeIn[kMixBlock] = {};
  int16_t exchangeOut[kMixBlock] = {};
  float weighted[kMixBlock] = {};
  float plain[kMixBlock] = {};
  float sideSum[kMixBlock] = {};
  float source[kMixBlock] = {};
  float sourceSide[kMixBlock] = {};
  int16_t roomBlock[kMixBlock] = {};

  std::atomic<float> farEndLevelDb{-120.0f};
  std::atomic<uint8_t> farEndPresent{0};
  uint8_t farEndAudible = 0;
  std::atomic<uint8_t> aecResetRequest{0};
  std::atomic<uint8_t> stereoActive{0};
  std::atomic<int32_t> playoutUnderruns{0};

  // device render: mid and side queues at the device rate
  float queue[2][8192] = {};
  uint32_t queueFill[2] = {0, 0};
  int16_t mixScratch[2][128] = {};
  uint8_t stereoRender = 0;
};

// Room left in a slot's rings (wrapping counts, unsigned subtraction).
inline uint32_t freeSamples(const CallSourceSlot& s) {
  return s.ringRead.load(std::memory_order_acquire) - s.ringWritten.load(std::memory_order_relaxed) + kSlotRing;
}

inline uint32_t freeBlocks(const CallSourceSlot& s) {
  return s.blocksRead.load(std::memory_order_acquire) - s.blocksWritten.load(std::memory_order_relaxed) +
         kSlotBlocks;
}

inline void recordArrival(ArrivalRecord& a, double now) {
  if (a.valid) {
    a.gaps[a.next] = now - a.lastMs;
    a.next = (a.next + 1) % 100;
    a.count = a.count < 100 ? a.count + 1 : 100;
  }
  a.lastMs = now;
  a.valid = 1;
}

inline void writeBufferConfig(SlotBufferConfig& c, float baseMs, float maxMs, uint8_t adaptive) {
  c.sequence.fetch_add(1, std::memory_order_acq_rel);
  c.baseMs.store(baseMs, std::memory_order_relaxed);
  c.maxMs.store(maxMs, std::memory_order_relaxed);
  c.adaptive.store(adaptive, std::memory_order_relaxed);
  c.sequence.fetch_add(1, std::memory_order_release);
}

}  // namespace qm::callcore
