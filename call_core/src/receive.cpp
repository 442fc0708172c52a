// The receive side: admission of Opus batches into the nine source slots, release, gain and
// buffer settings, the per-slot statistics and the received-channel report.
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

constexpr int32_t kMaxRecords = 64;
constexpr int32_t kMaxPayload = 1275;

struct RecordView {
  const uint8_t* payload;
  int32_t bytes;
};

// Splits a batch of frame records: at most 64, each 1..1275 payload bytes, ending exactly.
bool splitRecordBatch(const uint8_t* records, int32_t length, RecordView* views, int32_t& count) {
  int32_t at = 0;
  count = 0;
  while (at < length) {
    if (length - at < 4 || count >= kMaxRecords) return false;
    uint32_t n;
    std::memcpy(&n, records + at, 4);
    at += 4;
    if (n < 1 || n > kMaxPayload || n > static_cast<uint32_t>(length - at)) return false;
    views[count++] = {records + at, static_cast<int32_t>(n)};
    at += static_cast<int32_t>(n);
  }
  return at == length;
}

double arrivalJitter(const ArrivalRecord& a) {
  if (a.count < 2) return 0.0;
  double mean = 0.0, square = 0.0;
  for (uint32_t i = 0; i < a.count; ++i) mean += a.gaps[i];
  mean /= a.count;
  for (uint32_t i = 0; i < a.count; ++i) square += (a.gaps[i] - mean) * (a.gaps[i] - mean);
  return std::sqrt(square / a.count);
}

}  // namespace

void reportReceivedChannels(CallCore* core, uint32_t slot, int32_t channels) {
  CallSourceSlot& s = core->rx.slots[slot];
  if (s.lastChannels == channels) return;
  s.lastChannels = channels;
  core->rx.lastChannelCount.store(channels);
  core->rx.channelChanges.fetch_add(1);
  std::fprintf(stderr, "audio.rx channels=%d slot=%u\n", channels, slot);
}

void snapshotPlayoutStats(CallSourceSlot& s) {
  const PlayoutStats p = s.playout.stats();
  s.bufferedMs.store(p.bufferedMs);
  s.targetMs.store(p.targetMs);
  s.speechUnderruns.store(p.speechUnderruns);
  s.overflowDrops.store(p.overflowDrops);
  s.silenceUnderruns.store(p.silenceUnderruns);
  s.concealing.store(p.concealing);
  s.pulledSamples.store(p.pulledSamples);
  s.starvedSamples.store(p.starvedSamples);
}

namespace {

// Decodes a checked batch into the decode vectors with the primed scratch decoder.
int32_t decodeBatch(CallCore* core, const RecordView* views, int32_t count, int32_t channels, uint32_t& total) {
  ReceiveSide& rx = core->rx;
  total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int n = opus_packet_get_nb_samples(views[i].payload, views[i].bytes, 48000);
    if (n < 120 || n > static_cast<int>(kMaxFrameSamples)) return -1;
    if (opus_packet_get_nb_channels(views[i].payload) != channels) return -1;
    rx.decodeCounts[static_cast<size_t>(i)] = n;
    total += static_cast<uint32_t>(n);
  }
  rx.decodeMid.resize(total);
  if (channels == 2) rx.decodeSide.resize(total);
  auto* scratch = reinterpret_cast<OpusDecoder*>(rx.scratchDecoder.data());
  uint32_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int n = rx.decodeCounts[static_cast<size_t>(i)];
    int16_t* pcm = channels == 2 ? rx.decodeInterleaved.data() : rx.decodeMid.data() + at;
    if (opus_decode(scratch, views[i].payload, views[i].bytes, pcm, n, 0) != n) return -1;
    if (channels == 2) {
      for (int j = 0; j < n; ++j) {
        const int l = pcm[2 * j], r = pcm[2 * j + 1];
        rx.decodeMid[at + j] = static_cast<int16_t>((l + r) / 2);
        rx.decodeSide[at + j] = static_cast<int16_t>((l - r) / 2);
      }
    }
    at += static_cast<uint32_t>(n);
  }
  return 0;
}

int32_t enqueueEncoded(uint32_t slot, const uint8_t* records, int32_t length) {
  PinnedCore pinned;
  CallCore* core = pinned.core;
  if (!core || (!core->sendRunning.load() && !core->receiveRunning.load())) return -1;
  if (slot >= 8 || !records || length < 1 || length > kMaxRecords * (kMaxPayload + 4)) return -1;
  RecordView views[kMaxRecords];
  int32_t count = 0;
  if (!splitRecordBatch(records, length, views, count)) return -1;

  ReceiveSide& rx = core->rx;
  CallSourceSlot& s = rx.slots[slot];
  std::lock_guard lock(rx.sourcesLock);
  if (!core->sendRunning.load() && !core->receiveRunning.load()) return -1;
  if (rx.scratchDecoder.empty()) return -1;
  const int32_t channels = opus_packet_get_nb_channels(views[0].payload) == 2 ? 2 : 1;
  auto* scratch = reinterpret_cast<OpusDecoder*>(rx.scratchDecoder.data());
  if (s.active.load() && s.decoder && s.decoderChannels == static_cast<uint32_t>(channels)) {
    std::memcpy(scratch, s.decoder, static_cast<size_t>(rx.decoderSize[channels - 1]));
  } else if (opus_decoder_init(scratch, 48000, channels) != OPUS_OK) {
    return -1;
  }
  // The whole batch must fit the slot at all; one that never can is refused before decoding.
  uint32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int n = opus_packet_get_nb_samples(views[i].payload, views[i].bytes, 48000);
    if (n > 0) total += static_cast<uint32_t>(n);
  }
  if (total > kSlotRing || static_cast<uint32_t>(count) > kSlotBlocks) return -1;
  if (decodeBatch(core, views, count, channels, total) != 0) return -1;
  if (total > freeSamples(s) || static_cast<uint32_t>(count) > freeBlocks(s)) {
    rx.backpressureCount.fetch_add(1);
    return 0;
  }
  if (s.decoder && s.decoderChannels != static_cast<uint32_t>(channels)) {
    opus_decoder_destroy(s.decoder);
    s.decoder = nullptr;
  }
  if (!s.decoder) {
    int error = OPUS_OK;
    s.decoder = opus_decoder_create(48000, channels, &error);
    if (error != OPUS_OK || !s.decoder) {
      if (s.decoder) opus_decoder_destroy(s.decoder);
      s.decoder = nullptr;
      s.decoderChannels = 0;
      return -1;
    }
  }
  s.decoderChannels = static_cast<uint32_t>(channels);
  std::memcpy(s.decoder, scratch, static_cast<size_t>(rx.decoderSize[channels - 1]));
  reportReceivedChannels(core, slot, channels);

  const double now = callCoreClockMs();
  uint32_t at = 0;
  for (int32_t i = 0; i < count; ++i) {
    const auto n = static_cast<uint32_t>(rx.decodeCounts[static_cast<size_t>(i)]);
    pushDecodedAudio(core, slot, rx.decodeMid.data() + at, n, 1, 0,
                     channels == 2 ? rx.decodeSide.data() + at : nullptr);
    if (channels == 2) rx.stereoFrames.fetch_add(1);
    recordArrival(s.arrivals, now);
    at += n;
  }
  s.lastReceiveMs.store(static_cast<uint64_t>(now));
  return length;
}

uint32_t clampCounter(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Statistics records: the caller's size field says how much of the full record it takes.
template <size_t N, typename Fill>
int32_t writeStatsRecord(int64_t slot, void* record, uint32_t minimum, Fill&& fill) {
  if (!record) return -1;
  uint32_t size;
  std::memcpy(&size, record, 4);
  if (size < minimum || slot < 0 || slot > 8) return -1;
  return withApiCore(-1, -1, [&](CallCore* core) {
    uint8_t out[N] = {};
    fill(core, core->rx.slots[slot], out);
    const uint32_t filled = std::min<uint32_t>(size, N);
    putLe<uint32_t>(out, filled);
    std::memcpy(record, out, filled);
    return 0;
  });
}

}  // namespace

double callCoreClockMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void initReceiveSide(CallCore* core) {
  ReceiveSide& rx = core->rx;
  rx.decoderSize[0] = opus_decoder_get_size(1);
  rx.decoderSize[1] = opus_decoder_get_size(2);
  rx.scratchDecoder.assign(static_cast<size_t>(std::max(rx.decoderSize[0], rx.decoderSize[1])), 0);
  rx.decodeMid.reserve(kMaxRecords * kMaxFrameSamples);
  rx.decodeSide.reserve(kMaxRecords * kMaxFrameSamples);
  rx.decodeInterleaved.assign(2 * kMaxFrameSamples, 0);
  rx.decodeCounts.assign(kMaxRecords, 0);
  for (CallSourceSlot& s : rx.slots) resetDriveProcessor(s.driveListener);
  writeBufferConfig(rx.slots[kWhisperSlot].bufferConfig, 100.0f, 600.0f, 1);
}

bool pushDecodedAudio(CallCore* core, uint32_t slot, const int16_t* mid, uint32_t count, uint8_t speech,
                      uint8_t dtxGap, const int16_t* side) {
  if (count == 0) return true;
  ReceiveSide& rx = core->rx;
  CallSourceSlot& s = rx.slots[slot];
  if (freeSamples(s) < count || freeBlocks(s) == 0) {
    rx.backpressureCount.fetch_add(1);
    return false;
  }
  if (core->analysisSource.load(std::memory_order_acquire) == static_cast<int32_t>(slot))
    writeDecodedRoom(rx.readers[1], mid, count);
  const uint32_t written = s.ringWritten.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = (written + i) % kSlotRing;
    s.midRing[at] = mid[i];
    if (side) s.sideRing[at] = side[i];
  }
  s.ringWritten.store(written + count, std::memory_order_release);
  const uint32_t blocks = s.blocksWritten.load(std::memory_order_relaxed);
  s.blockRing[blocks % kSlotBlocks] = {count, speech, static_cast<uint8_t>(side ? 1 : 0), dtxGap};
  s.blocksWritten.store(blocks + 1, std::memory_order_release);
  s.active.store(1, std::memory_order_release);
  return true;
}

void resetSourceSlot(CallCore* core, uint32_t slot) {
  CallSourceSlot& s = core->rx.slots[slot];
  s.active.store(0, std::memory_order_seq_cst);
  while (s.mixUsers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  s.ringWritten.store(0);
  s.ringRead.store(0);
  s.blocksWritten.store(0);
  s.blocksRead.store(0);
  s.stereoHold = 0;
  s.playout.reset();
  s.lastReceiveMs.store(0);
  s.arrivals = ArrivalRecord{};
  core->rx.sequenceStats[slot] = SequenceStats{};
  core->rx.leanFloor[slot] = LeanDelayFloor{};
  s.delayFloorMs.store(0.0f);
  s.meter.resetRequested.fetch_add(1);
  snapshotPlayoutStats(s);
}

namespace {

void freeSlotDecoder(CallSourceSlot& s) {
  if (s.decoder) opus_decoder_destroy(s.decoder);
  s.decoder = nullptr;
  s.decoderChannels = 0;
}

}  // namespace

void resetAllCallSources(CallCore* core) {
  std::lock_guard lock(core->rx.sourcesLock);
  for (uint32_t slot = 0; slot < 8; ++slot) {
    resetReorderBuffer(core, slot);
    resetSourceSlot(core, slot);
    freeSlotDecoder(core->rx.slots[slot]);
    core->sourceGain[slot].store(1.0f);
    core->driveListener[slot].store(0);
  }
}

void resetWhisperSource(CallCore* core) {
  std::lock_guard lock(core->rx.sourcesLock);
  resetReorderBuffer(core, kWhisperSlot);
  resetSourceSlot(core, kWhisperSlot);
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_enqueue_encoded_frames_for_source(uint32_t slot, const uint8_t* records, int32_t length) {
  return guardedExport(-1, [&] { return enqueueEncoded(slot, records, length); });
}

int32_t quillmere_audio_get_buffer_stats(int32_t slot, void* record) {
  return writeStatsRecord<56>(slot, record, 4, [](CallCore* core, CallSourceSlot& s, uint8_t* out) {
    putLe<float>(out + 4, s.bufferedMs.load());
    putLe<float>(out + 8, s.targetMs.load());
    const auto slot = static_cast<size_t>(&s - core->rx.slots);
    {
      std::lock_guard lock(core->rx.sourcesLock);
      const ReorderBuffer& r = core->rx.reorder[slot];
      putLe<float>(out + 12, static_cast<float>(arrivalJitter(s.arrivals)));
      putLe<uint32_t>(out + 28, clampCounter(r.skipped));
      putLe<uint32_t>(out + 40, clampCounter(r.fecRecoveries));
      putLe<uint32_t>(out + 44, clampCounter(r.plcFrames));
      putLe<uint32_t>(out + 48, clampCounter(r.dtxGapFrames));
    }
    putLe<uint32_t>(out + 16, s.speechUnderruns.load());
    putLe<uint32_t>(out + 20, s.overflowDrops.load());
    putLe<uint32_t>(out + 24, s.concealing.load());
    putLe<uint64_t>(out + 32, s.lastReceiveMs.load());
  });
}

int32_t quillmere_audio_get_receive_stats(int32_t slot, void* record) {
  return writeStatsRecord<104>(slot, record, 8, [](CallCore* core, CallSourceSlot& s, uint8_t* out) {
    std::lock_guard lock(core->rx.sourcesLock);
    const auto slot = static_cast<size_t>(&s - core->rx.slots);
    const SequenceStats& q = core->rx.sequenceStats[slot];
    const ReorderBuffer& r = core->rx.reorder[slot];
    putLe<uint64_t>(out + 8, q.packets);
    putLe<uint64_t>(out + 16, q.lost);
    putLe<uint64_t>(out + 24, q.bytes);
    putLe<uint64_t>(out + 32, q.highestSequence);
    putLe<double>(out + 40, q.jitterMs);
    putLe<double>(out + 48, q.transitSumMs);
    putLe<uint64_t>(out + 56, q.transitCount);
    putLe<uint32_t>(out + 64, clampCounter(r.fecRecoveries));
    putLe<uint32_t>(out + 68, clampCounter(r.plcFrames));
    putLe<uint32_t>(out + 72, clampCounter(r.dtxGapFrames));
    putLe<uint32_t>(out + 76, clampCounter(r.skipped));
    putLe<float>(out + 80, s.targetMs.load());
    putLe<float>(out + 84, s.delayFloorMs.load());
    putLe<double>(out + 88, r.frameMs);
    putLe<double>(out + 96, callCoreClockMs());
  });
}

int32_t quillmere_audio_release_source(uint32_t slot) {
  if (slot >= 8) return -1;
  return withApiCore(0, 0, [&](CallCore* core) {
    std::lock_guard lock(core->rx.sourcesLock);
    CallSourceSlot& s = core->rx.slots[slot];
    resetReorderBuffer(core, slot);
    if (core->analysisSource.load() == static_cast<int32_t>(slot)) {
      handOverDecodedRoom(core->rx.readers[1]);
      savedCallSettings().analysisSource.store(-1);
      core->analysisSource.store(-1, std::memory_order_release);
    }
    core->sourceGain[slot].store(1.0f);
    core->driveListener[slot].store(0);
    const bool wasActive = s.active.load() != 0;
    if (wasActive || s.decoder) {
      resetSourceSlot(core, slot);
      freeSlotDecoder(s);
    }
    return wasActive ? 1 : 0;
  });
}

int32_t quillmere_audio_set_buffer_config(int32_t slot, float baseMs, float maxMs, int32_t fixed) {
  if (slot < -1 || slot > 8 || !std::isfinite(baseMs) || !std::isfinite(maxMs)) return -1;
  return withApiCore(-1, -1, [&](CallCore* core) {
    std::lock_guard lock(core->rx.sourcesLock);
    for (int32_t i = 0; i < static_cast<int32_t>(kSlotCount); ++i)
      if (slot == -1 || slot == i)
        writeBufferConfig(core->rx.slots[i].bufferConfig, baseMs, maxMs, fixed == 0 ? 1 : 0);
    if (slot == -1 || slot == static_cast<int32_t>(kWhisperSlot)) core->rx.autoTarget.automatic = 0;
    return 0;
  });
}

int32_t quillmere_audio_set_source_gain(uint32_t slot, float gain) {
  if (slot > 7 || !std::isfinite(gain) || gain < 0.0f || gain > 1.0f) return 0;
  PinnedCore pinned;
  if (!pinned.core) return 0;
  pinned.core->sourceGain[slot].store(gain);
  return 1;
}

int32_t quillmere_audio_get_rx_stereo(int32_t* channels, int32_t* stereoFrames, int32_t* channelChanges,
                                      int32_t* stereoActive) {
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (channels) *channels = core->rx.lastChannelCount.load();
    if (stereoFrames) *stereoFrames = static_cast<int32_t>(core->rx.stereoFrames.load() & 0xFFFFFFFFu);
    if (channelChanges) *channelChanges = core->rx.channelChanges.load();
    if (stereoActive) *stereoActive = core->rx.stereoActive.load();
    return 0;
  });
}

}  // extern "C"
