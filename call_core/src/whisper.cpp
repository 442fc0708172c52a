// The whisper stream: sequenced records that may arrive late, twice or out of order. They
// wait in a per-slot reorder buffer, leave in sequence order on arrival or from a 20 ms
// thread, are decoded and pushed into their slot; gaps are concealed with Opus in-band FEC and
// packet-loss concealment.
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

constexpr int32_t kMaxWhisperRecords = 64;
constexpr uint32_t kWhisperHeader = 28;
constexpr uint32_t kMaxWhisperRecord = 65564;

uint64_t readBe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

struct WhisperView {
  const uint8_t* header;  // the byte after the length field
  uint32_t payloadBytes;
  const uint8_t* payload() const { return header + kWhisperHeader; }
  uint8_t kind() const { return header[24]; }
  uint8_t codec() const { return header[25]; }
  uint8_t channels() const { return header[26]; }
};

uint32_t recordSamples(uint8_t codec, uint8_t channels, const uint8_t* payload, uint32_t bytes) {
  if (codec != 1 && codec != 3) return 0;
  if (bytes == 0) return 960;
  if (codec == 1) {
    const int n = opus_packet_get_nb_samples(payload, static_cast<opus_int32>(bytes), 48000);
    return n <= 0 ? 960 : std::min<uint32_t>(static_cast<uint32_t>(n), kMaxFrameSamples);
  }
  if (channels == 0) return 0;
  return std::min<uint32_t>(bytes / (4u * channels), kMaxFrameSamples);
}

uint32_t entrySamples(const ReorderEntry& e) {
  return recordSamples(e.codec, e.channels, e.payload.data(), static_cast<uint32_t>(e.payload.size()));
}

bool splitWhisperBatch(const uint8_t* records, int32_t length, WhisperView* views, int32_t& count) {
  int32_t at = 0;
  count = 0;
  while (at < length) {
    if (length - at < 4 || count >= kMaxWhisperRecords) return false;
    uint32_t n;
    std::memcpy(&n, records + at, 4);
    at += 4;
    if (n < kWhisperHeader || n > kMaxWhisperRecord || n > static_cast<uint32_t>(length - at)) return false;
    views[count++] = {records + at, n - kWhisperHeader};
    at += static_cast<int32_t>(n);
  }
  return at == length;
}

uint64_t queuedSamples(const ReorderBuffer& r) {
  uint64_t total = 0;
  for (const ReorderEntry& e : r.entries)
    if (e.valid) total += entrySamples(e);
  return total;
}

void freeDecoder(ReorderBuffer& r) {
  if (r.decoder) opus_decoder_destroy(r.decoder);
  r.decoder = nullptr;
  r.decoderChannels = 0;
}

// Decodes one Opus frame (or conceals one when there is no payload) into the whisper scratch.
int32_t decodeOpusFrame(CallCore* core, ReorderBuffer& r, uint32_t channels, const uint8_t* payload,
                        uint32_t bytes, uint32_t n, bool fec) {
  ReceiveSide& rx = core->rx;
  rx.whisperSideValid = 0;
  if (!r.decoder || r.decoderChannels != channels) {
    if (!payload) return -1;
    freeDecoder(r);
    int error = OPUS_OK;
    r.decoder = opus_decoder_create(48000, static_cast<int>(channels), &error);
    if (error != OPUS_OK || !r.decoder) {
      freeDecoder(r);
      return -1;
    }
    r.decoderChannels = channels;
  }
  int16_t* pcm = channels == 2 ? rx.whisperInterleaved : rx.whisperMid;
  const int k = opus_decode(r.decoder, payload, payload ? static_cast<opus_int32>(bytes) : 0, pcm,
                            static_cast<int>(std::min(n, kMaxFrameSamples)), fec ? 1 : 0);
  if (k <= 0 || k > static_cast<int>(kMaxFrameSamples)) return -1;
  if (channels == 2) {
    for (int j = 0; j < k; ++j) {
      const int l = pcm[2 * j], rr = pcm[2 * j + 1];
      rx.whisperMid[j] = static_cast<int16_t>((l + rr) / 2);
      rx.whisperSide[j] = static_cast<int16_t>((l - rr) / 2);
    }
    rx.whisperSideValid = 1;
    rx.stereoFrames.fetch_add(1);
  }
  return k;
}

bool pushWhisper(CallCore* core, uint32_t slot, uint32_t count, uint8_t speech, uint8_t dtxGap) {
  ReceiveSide& rx = core->rx;
  return pushDecodedAudio(core, slot, rx.whisperMid, count, speech, dtxGap,
                          rx.whisperSideValid ? rx.whisperSide : nullptr);
}

void fillGap(CallCore* core, uint32_t slot, const ReorderEntry& entry, uint64_t pending) {
  ReceiveSide& rx = core->rx;
  ReorderBuffer& r = rx.reorder[slot];
  if (r.lastGap == 0 || r.lastPayloadBytes == 0 || !r.decoder || entry.codec != 1) return;
  const CallSourceSlot& s = rx.slots[slot];
  const uint32_t d = r.lastFrameSamples != 0 ? r.lastFrameSamples : 960;
  auto room = [&](uint32_t k) {
    if (freeSamples(s) >= pending + k &&
        freeBlocks(s) > static_cast<uint64_t>(rx.recordsInFlight) + r.queued)
      return true;
    rx.backpressureCount.fetch_add(1);
    return false;
  };
  const auto bytes = static_cast<uint32_t>(entry.payload.size());
  if (r.lastPayloadBytes > 2) {
    const uint64_t n = std::min<uint64_t>(r.lastGap, 6);
    for (uint64_t i = 1; i <= n; ++i) {
      if (i == n && r.lastGap <= 6 && bytes > 2) {
        const int k = opus_packet_get_nb_samples(entry.payload.data(), static_cast<opus_int32>(bytes), 48000);
        if (k > 0) {
          if (!room(static_cast<uint32_t>(k))) return;
          const int32_t got =
              decodeOpusFrame(core, r, entry.channels, entry.payload.data(), bytes, static_cast<uint32_t>(k), true);
          if (got > 0) {
            if (pushWhisper(core, slot, static_cast<uint32_t>(got), 1, 0)) ++r.fecRecoveries;
            return;
          }
        }
      }
      if (!room(d)) return;
      const int32_t got = decodeOpusFrame(core, r, r.decoderChannels, nullptr, 0, d, false);
      if (got <= 0 || !pushWhisper(core, slot, static_cast<uint32_t>(got), 1, 0)) return;
      ++r.plcFrames;
    }
    return;
  }
  if (entry.kind == 0 && bytes <= 2) return;
  if (!room(d)) return;
  const int32_t got = decodeOpusFrame(core, r, r.decoderChannels, nullptr, 0, d, false);
  if (got > 0 && pushWhisper(core, slot, static_cast<uint32_t>(got), 0, 1)) ++r.dtxGapFrames;
}

void decodeReleased(CallCore* core, uint32_t slot, const ReorderEntry& entry) {
  ReceiveSide& rx = core->rx;
  ReorderBuffer& r = rx.reorder[slot];
  const uint32_t frame = static_cast<uint32_t>(static_cast<uint64_t>(entry.format.frameSamples) * 48000 /
                                               std::max<uint32_t>(entry.format.rate, 1));
  const bool voice = entry.kind != 0 && entry.kind != 4;
  const bool conceal = core->receiveConcealment.load() != 0;
  const auto bytes = static_cast<uint32_t>(entry.payload.size());
  if (conceal) {
    const uint64_t pending = std::min<uint64_t>(rx.samplesInFlight + queuedSamples(r), 0xFFFFFFFFull);
    fillGap(core, slot, entry, pending);
  }
  const bool inDtx = conceal && r.lastGap > 0 && (r.lastPayloadBytes == 1 || r.lastPayloadBytes == 2) && r.decoder &&
                     entry.codec == 1 && entry.kind == 0 && bytes <= 2;
  reportReceivedChannels(core, slot, entry.channels);
  uint32_t count = frame;
  bool failed = false;
  rx.whisperSideValid = 0;
  if (!voice && bytes == 0) {
    ++r.silenceFrames;
    failed = true;  // plays silence, without counting a skip
  } else if (entry.codec == 1) {
    const int32_t k = decodeOpusFrame(core, r, entry.channels, entry.payload.data(), bytes, kMaxFrameSamples, false);
    if (k <= 0) {
      ++r.skipped;
      failed = true;
    } else {
      count = static_cast<uint32_t>(k);
      if (bytes > 0) r.lastFrameSamples = count;
    }
  } else {
    const uint32_t c = entry.channels;
    const bool fits = bytes % (4u * c) == 0 && bytes / (4u * c) <= kMaxFrameSamples;
    if (fits) {
      const uint32_t n = bytes / (4u * c);
      const auto* f = entry.payload.data();
      auto at = [&](uint32_t ch, uint32_t i) {
        float v;
        std::memcpy(&v, f + 4 * (ch * n + i), 4);
        return v;
      };
      for (uint32_t i = 0; i < n && !failed; ++i) {
        const float l = at(0, i), rr = c == 2 ? at(1, i) : l;
        if (!std::isfinite(l) || !std::isfinite(rr)) {
          failed = true;
          break;
        }
        rx.whisperMid[i] = static_cast<int16_t>(std::clamp((l + rr) * 0.5f * 32768.0f, -32768.0f, 32767.0f));
        if (c == 2) rx.whisperSide[i] = static_cast<int16_t>(std::clamp((l - rr) * 0.5f * 32768.0f, -32768.0f, 32767.0f));
      }
      rx.whisperSideValid = c == 2 && !failed ? 1 : 0;
      count = n;
    }
    if (!fits || failed) {
      ++r.skipped;
      failed = true;
    }
  }
  if (failed) {
    count = frame;
    std::fill(rx.whisperMid, rx.whisperMid + count, int16_t{0});
    rx.whisperSideValid = 0;
  }
  r.lastPayloadBytes = bytes;
  if (entry.channels == 2 && !rx.whisperSideValid) {
    std::fill(rx.whisperSide, rx.whisperSide + count, int16_t{0});
    rx.whisperSideValid = 1;
  }
  if (!pushWhisper(core, slot, count, voice ? 1 : 0, inDtx ? 1 : 0)) {
    ++r.pushFailures;
    rx.decodePushFailures.fetch_add(1);
  }
}

void admitWhisperPacket(CallCore* core, uint32_t slot, const WhisperView& v, double now) {
  ReceiveSide& rx = core->rx;
  ReorderBuffer& r = rx.reorder[slot];
  const uint32_t samples = recordSamples(v.codec(), v.channels(), v.payload(), v.payloadBytes);
  --rx.recordsInFlight;
  rx.samplesInFlight -= std::min<uint64_t>(samples, rx.samplesInFlight);
  const uint64_t sequence = readBe64(v.header);
  const uint64_t timestamp = readBe64(v.header + 8);

  [&] {
    if (v.channels() != 1 && v.channels() != 2) {
      ++r.rejected;
      return;
    }
    if (v.codec() != r.format.codec || v.channels() != r.format.channels) {
      if (v.codec() != 1 && v.codec() != 3) {
        ++r.rejected;
        return;
      }
      r.format = {v.codec(), 48000, v.channels(), 960};
    }
    if (r.hasLast && sequence <= r.lastSequence) {
      if (sequence < r.lastSequence) ++r.late;
      else ++r.duplicates;
      return;
    }
    for (const ReorderEntry& e : r.entries)
      if (e.valid && e.sequence == sequence) {
        ++r.duplicates;
        return;
      }
    auto free = std::find_if(r.entries.begin(), r.entries.end(), [](const ReorderEntry& e) { return !e.valid; });
    ReorderEntry& e = free != r.entries.end() ? *free : r.entries.emplace_back();
    e.sequence = sequence;
    e.timestamp = timestamp;
    e.reserved = readBe64(v.header + 16);
    e.kind = v.kind();
    e.codec = v.codec();
    e.channels = v.channels();
    e.flags = v.header[27];
    e.payload.assign(v.payload(), v.payload() + v.payloadBytes);
    e.format = r.format;
    e.arrivalMs = now;
    e.valid = 1;
    ++r.queued;
  }();

  CallSourceSlot& s = rx.slots[slot];
  const bool lean = core->leanWire.load() != 0;
  if (v.codec() == 1 && v.payloadBytes > 0) {
    const int n = opus_packet_get_nb_samples(v.payload(), static_cast<opus_int32>(v.payloadBytes), 48000);
    if (n > 0) {
      const double d = n / 48.0;
      r.holdMs = std::max(std::min(120.0, d) - 20.0, 0.0) + 60.0;
      r.frameMs = d;
      if (!lean) s.delayFloorMs.store(d > 20.5 ? static_cast<float>(d + 20.0) : 0.0f);
    }
  }

  SequenceStats& q = rx.sequenceStats[slot];
  ++q.packets;
  q.bytes += v.payloadBytes + 28;
  if (q.seen) {
    if (sequence > q.highestSequence) {
      if (!q.previousShort) q.lost += sequence - q.highestSequence - 1;
      q.highestSequence = sequence;
    } else if (q.lost > 0) {
      --q.lost;
    }
  } else {
    q.highestSequence = sequence;
    q.seen = 1;
  }
  q.previousShort = v.payloadBytes == 1 || v.payloadBytes == 2;

  const double f = now - static_cast<double>(timestamp) / 48.0;
  if (!q.transitBaseSet) {
    q.transitBaseSet = 1;
    q.transitBaseMs = f;
    q.lastRelativeTransitMs = 0.0;
  } else if (v.header[27] & 1u) {
    q.transitBaseMs = f - q.lastRelativeTransitMs;
  }
  const double rel = f - q.transitBaseMs;
  if (q.transitCount != 0) q.jitterMs += (std::fabs(rel - q.lastRelativeTransitMs) - q.jitterMs) / 16.0;
  q.lastRelativeTransitMs = rel;
  q.transitSumMs += rel;
  ++q.transitCount;

  if (lean && v.codec() == 1) {
    LeanDelayFloor& fl = rx.leanFloor[slot];
    const double frameFloor = r.frameMs + 20.0;
    const double j = std::isfinite(q.jitterMs) && q.jitterMs > 2.0 ? q.jitterMs - 2.0 : 0.0;
    const double c = 5.0 * std::ceil((2.5 * j + frameFloor) / 5.0);
    const double ideal = std::max(std::min(c, std::max(frameFloor, 80.0)), frameFloor);
    if (!fl.set) {
      fl.set = 1;
      fl.levelMs = ideal;
      fl.lowSinceMs = -1.0;
    } else if (frameFloor > fl.levelMs) {
      fl.levelMs = frameFloor;
      fl.lowSinceMs = -1.0;
    }
    if (fl.levelMs + 5.0 <= ideal) {
      fl.levelMs = ideal;
      fl.lowSinceMs = -1.0;
    } else if (fl.levelMs - 10.0 >= ideal) {
      if (fl.lowSinceMs < 0.0) fl.lowSinceMs = now;
      if (now - fl.lowSinceMs >= 5000.0) {
        fl.levelMs = std::max({fl.levelMs - 10.0, ideal, frameFloor});
        fl.lowSinceMs = now;
      }
    } else {
      fl.lowSinceMs = -1.0;
    }
    s.delayFloorMs.store(static_cast<float>(fl.levelMs));
  }

  recordArrival(s.arrivals, now);
  s.lastReceiveMs.store(static_cast<uint64_t>(now));

  double hold = r.holdMs;
  if (s.active.load()) {
    const double queuedMs =
        (s.ringWritten.load(std::memory_order_relaxed) - s.ringRead.load(std::memory_order_acquire)) / 48.0;
    hold = std::min(std::max(queuedMs + s.bufferedMs.load() - 12.0, 8.0), r.holdMs);
  }
  releaseWhisperPackets(core, slot, now, hold, 9);
}

void whisperThreadMain(CallCore* core) {
  ReceiveSide& rx = core->rx;
  while (!rx.whisperStop.load(std::memory_order_acquire)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    {
      std::unique_lock wait(rx.whisperWaitLock);
      rx.whisperWake.wait_until(wait, until, [&] { return rx.whisperStop.load(std::memory_order_acquire) != 0; });
    }
    if (rx.whisperStop.load(std::memory_order_acquire)) break;
    std::lock_guard lock(rx.sourcesLock);
    const double now = callCoreClockMs();
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) releaseWhisperPackets(core, slot, now, rx.reorder[slot].holdMs, 9);
    adjustWhisperTarget(core, now);
  }
}

}  // namespace

void releaseWhisperPackets(CallCore* core, uint32_t slot, double now, double hold, uint32_t limit) {
  ReorderBuffer& r = core->rx.reorder[slot];
  for (uint32_t round = 0; round < limit && r.queued > 0; ++round) {
    ReorderEntry* smallest = nullptr;
    double earliest = std::numeric_limits<double>::infinity();
    for (ReorderEntry& e : r.entries) {
      if (!e.valid) continue;
      if (!smallest || e.sequence < smallest->sequence) smallest = &e;
      earliest = std::min(earliest, e.arrivalMs);
    }
    const uint64_t expected = r.hasLast ? r.lastSequence + 1 : smallest->sequence;
    ReorderEntry* taken = nullptr;
    for (ReorderEntry& e : r.entries)
      if (e.valid && e.sequence == expected) taken = &e;
    if (!taken) {
      if (r.queued <= 8 && now - earliest < hold) return;
      r.skipped += smallest->sequence - expected;
      taken = smallest;
    }
    r.lastGap = r.hasLast ? taken->sequence - expected : 0;
    r.lastSequence = taken->sequence;
    r.hasLast = 1;
    ++r.released;
    decodeReleased(core, slot, *taken);
    taken->valid = 0;
    --r.queued;
  }
}

void adjustWhisperTarget(CallCore* core, double now) {
  ReceiveSide& rx = core->rx;
  WhisperAutoTarget& t = rx.autoTarget;
  if (!t.automatic || now - t.lastCheckMs < 1000.0) return;
  t.lastCheckMs = now;
  CallSourceSlot& s = rx.slots[kWhisperSlot];
  const double before = t.targetMs;
  if (!core->receiveRunning.load() || !s.active.load()) {
    if (t.targetMs != 100.0) {
      t.targetMs = 100.0;
      t.raiseVotes = 0;
      t.stable = 0;
      t.havePrevious = 0;
      t.lastChangeMs = -1e300;
      writeBufferConfig(s.bufferConfig, 100.0f, 600.0f, 1);
    }
    t.havePrevious = 1;
    t.previousPulled = t.previousStarved = 0;
    t.previousTimeMs = now;
    t.raiseVotes = 0;
    t.stable = 0;
    return;
  }
  const uint64_t pulled = s.pulledSamples.load(), starved = s.starvedSamples.load();
  if (!t.havePrevious || pulled < t.previousPulled || starved < t.previousStarved) {
    t.raiseVotes = 0;
    t.stable = 0;
  } else {
    const uint64_t delta = pulled - t.previousPulled;
    const double ratio = delta > 0 ? static_cast<double>(starved - t.previousStarved) / delta : 0.0;
    if (delta > 0 && ratio <= 0.001) {
      if (!t.stable) {
        t.stable = 1;
        t.stableSinceMs = t.previousTimeMs;
      }
      if (now - t.stableSinceMs >= 10000.0 && t.targetMs > 100.0) {
        t.targetMs = std::max(t.targetMs - 20.0, 100.0);
        t.stableSinceMs = t.lastChangeMs = now;
      }
    } else {
      t.stable = 0;
    }
    if (delta > 0 && ratio > 0.01) {
      ++t.raiseVotes;
      if (t.raiseVotes >= 2 && now - t.lastChangeMs >= 5000.0 && t.targetMs < 600.0) {
        t.targetMs = std::min(t.targetMs + 20.0, 600.0);
        t.lastChangeMs = now;
        t.raiseVotes = 0;
      }
    } else {
      t.raiseVotes = 0;
    }
  }
  t.havePrevious = 1;
  t.previousPulled = pulled;
  t.previousStarved = starved;
  t.previousTimeMs = now;
  if (t.targetMs != before) writeBufferConfig(s.bufferConfig, static_cast<float>(t.targetMs), 600.0f, 1);
}

void resetReorderBuffer(CallCore* core, uint32_t slot) {
  ReceiveSide& rx = core->rx;
  ReorderBuffer& r = rx.reorder[slot];
  freeDecoder(r);
  std::vector<ReorderEntry> keep = std::move(r.entries);
  for (ReorderEntry& e : keep) e.valid = 0;
  r = ReorderBuffer{};
  r.entries = std::move(keep);
  rx.sequenceStats[slot] = SequenceStats{};
  rx.leanFloor[slot] = LeanDelayFloor{};
  rx.slots[slot].delayFloorMs.store(0.0f);
}

int32_t enqueueWhisperBatch(CallCore* core, uint32_t slot, const uint8_t* records, int32_t length, double now,
                            bool startThread) {
  if (!core || (!core->sendRunning.load() && !core->receiveRunning.load())) return -1;
  if (slot > 8 || !records || length < 1 || length > kMaxWhisperRecords * static_cast<int32_t>(kMaxWhisperRecord + 4)) return -1;
  WhisperView views[kMaxWhisperRecords];
  int32_t count = 0;
  if (!splitWhisperBatch(records, length, views, count)) return -1;
  ReceiveSide& rx = core->rx;
  std::lock_guard lock(rx.sourcesLock);
  if (!core->sendRunning.load() && !core->receiveRunning.load()) return -1;
  ReorderBuffer& r = rx.reorder[slot];
  const CallSourceSlot& s = rx.slots[slot];
  uint64_t incoming = 0;
  for (int32_t i = 0; i < count; ++i)
    incoming += recordSamples(views[i].codec(), views[i].channels(), views[i].payload(), views[i].payloadBytes);
  if (queuedSamples(r) + incoming > freeSamples(s) || r.queued + count > freeBlocks(s)) {
    rx.backpressureCount.fetch_add(1);
    return 0;
  }
  rx.recordsInFlight = count;
  rx.samplesInFlight = incoming;
  if (std::isnan(now)) now = callCoreClockMs();
  for (int32_t i = 0; i < count; ++i) admitWhisperPacket(core, slot, views[i], now);
  rx.recordsInFlight = 0;
  rx.samplesInFlight = 0;
  if (startThread && !rx.whisperStarted) {
    rx.whisperStop.store(0);
    try {
      rx.whisperThread = std::thread(whisperThreadMain, core);
      rx.whisperStarted = 1;
    } catch (...) {
      // Without the thread, packets leave the reorder buffer only as later ones arrive.
    }
  }
  return length;
}

void stopWhisperThread(CallCore* core) {
  ReceiveSide& rx = core->rx;
  {
    std::lock_guard wait(rx.whisperWaitLock);
    rx.whisperStop.store(1, std::memory_order_release);
  }
  rx.whisperWake.notify_all();
  if (rx.whisperThread.joinable()) rx.whisperThread.join();
  std::lock_guard lock(rx.sourcesLock);
  rx.whisperStarted = 0;
}

ReceiveSide::~ReceiveSide() {
  {
    std::lock_guard wait(whisperWaitLock);
    whisperStop.store(1);
  }
  whisperWake.notify_all();
  if (whisperThread.joinable()) whisperThread.join();
  for (ReorderBuffer& r : reorder) freeDecoder(r);
  for (CallSourceSlot& s : slots)
    if (s.decoder) opus_decoder_destroy(s.decoder);
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_enqueue_whisper_frames_for_source(uint32_t slot, const uint8_t* records, int32_t length) {
  return guardedExport(-1, [&] {
    PinnedCore pinned;
    return enqueueWhisperBatch(pinned.core, slot, records, length, NAN, true);
  });
}

int32_t quillmere_audio_set_receive_concealment(int32_t on) {
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().receiveConcealment.store(on != 0 ? 1 : 0);
    if (CallCore* core = currentCallCore()) core->receiveConcealment.store(on != 0 ? 1 : 0);
    return 0;
  });
}

}  // extern "C"
