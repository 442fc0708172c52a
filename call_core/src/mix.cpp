// The render path: every active slot's queued blocks move into its playout buffer, the
// buffers are pulled, weighted and summed; the sum feeds the time-shift hook, the far-end
// level, the received-level meters and decoded-audio reader 0. Also the readers, their
// switches and the device render entries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

int16_t toSample(float v) {
  if (!(v == v)) return 0;
  return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

void moveSlotToPlayout(CallSourceSlot& s) {
  const uint32_t seq = s.bufferConfig.sequence.load(std::memory_order_acquire);
  if (seq != s.appliedConfigSequence && (seq & 1u) == 0) {
    const float base = s.bufferConfig.baseMs.load(std::memory_order_relaxed);
    const float max = s.bufferConfig.maxMs.load(std::memory_order_relaxed);
    const bool adaptive = s.bufferConfig.adaptive.load(std::memory_order_relaxed) != 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.bufferConfig.sequence.load(std::memory_order_relaxed) == seq) {
      s.playout.configure(adaptive, base, max, true);
      s.appliedConfigSequence = seq;
    }
  }
  const float floor = s.delayFloorMs.load(std::memory_order_relaxed);
  if (floor != s.appliedDelayFloorMs || std::isnan(floor) || std::isnan(s.appliedDelayFloorMs)) {
    s.playout.setFloor(floor);
    s.appliedDelayFloorMs = floor;
  }
  int16_t mid[kMaxFrameSamples], side[kMaxFrameSamples];
  const uint32_t blocksWritten = s.blocksWritten.load(std::memory_order_acquire);
  uint32_t blocksRead = s.blocksRead.load(std::memory_order_relaxed);
  while (blocksRead != blocksWritten) {
    const SlotBlockEntry e = s.blockRing[blocksRead % kSlotBlocks];
    const uint32_t read = s.ringRead.load(std::memory_order_relaxed);
    if (e.count > s.ringWritten.load(std::memory_order_acquire) - read || e.count > kMaxFrameSamples) break;
    for (uint32_t i = 0; i < e.count; ++i) {
      const uint32_t at = (read + i) % kSlotRing;
      mid[i] = s.midRing[at];
      side[i] = e.hasSide ? s.sideRing[at] : 0;
    }
    if (e.hasSide) s.stereoHold = 72000;
    s.playout.push(mid, e.count, e.speech, e.dtxGap, e.hasSide ? side : nullptr);
    ++blocksRead;
    s.blocksRead.store(blocksRead, std::memory_order_release);
    s.ringRead.store(read + e.count, std::memory_order_release);
  }
}

void updateReceivedLevel(CallSourceSlot& s, const float* block, uint32_t n) {
  ReceivedLevelMeter& m = s.meter;
  const uint32_t requested = m.resetRequested.load(std::memory_order_acquire);
  if (requested != m.resetSeen) {
    m.resetSeen = requested;
    m.sum = 0.0;
    m.peak = 0.0f;
    m.samples = 0;
    m.lastMeanSquare.store(0.0f);
    m.lastPeak.store(0.0f);
    m.highestMeanSquare.store(0.0f);
    m.windows.store(0);
    m.activeWindows.store(0);
  }
  if (s.playout.concealing()) return;
  for (uint32_t i = 0; i < n; ++i) {
    m.sum += static_cast<double>(block[i]) * block[i];
    m.peak = std::max(m.peak, std::fabs(block[i]));
  }
  m.samples += n;
  if (m.samples >= 24000) {
    const auto meanSquare = static_cast<float>(m.sum / m.samples);
    m.lastMeanSquare.store(meanSquare);
    m.lastPeak.store(m.peak);
    if (meanSquare > m.highestMeanSquare.load()) m.highestMeanSquare.store(meanSquare);
    m.windows.fetch_add(1);
    if (meanSquare > 1e-12f && 10.0f * std::log10(meanSquare) > -60.0f) m.activeWindows.fetch_add(1);
    m.sum = 0.0;
    m.peak = 0.0f;
    m.samples = 0;
  }
}

// Offers the weighted block to the room time-shift hook; true when the hook replaced it.
bool applyRoomTimeshift(CallCore* core, float* block, uint32_t n) {
  ReceiveSide& rx = core->rx;
  const uint64_t user = core->timeshiftUser.load(std::memory_order_acquire);
  if (user == 0) return false;
  rx.timeshiftUsers.fetch_add(1, std::memory_order_acq_rel);
  auto fn = reinterpret_cast<quillmere_audio_room_timeshift_hook>(core->timeshiftHook.load(std::memory_order_acquire));
  bool applied = false;
  if (fn && core->timeshiftUser.load(std::memory_order_acquire) == user) {
    for (uint32_t i = 0; i < n; ++i) rx.exchangeIn[i] = toSample(block[i]);
    const int32_t r = fn(user, rx.exchangeIn, rx.exchangeOut, n, 48000);
    if (static_cast<uint32_t>(r) == 1) {
      for (uint32_t i = 0; i < n; ++i) block[i] = rx.exchangeOut[i];
      applied = true;
    }
  }
  rx.timeshiftUsers.fetch_sub(1, std::memory_order_acq_rel);
  return applied;
}

void mixBlock(CallCore* core, int16_t* out, uint32_t n, int16_t* sideOut, CallSourceSlot* const* mixed,
              uint32_t mixedCount, const RoomToneSampler* roomTone, bool& underrunCall) {
  ReceiveSide& rx = core->rx;
  std::fill(rx.weighted, rx.weighted + n, 0.0f);
  std::fill(rx.plain, rx.plain + n, 0.0f);
  if (sideOut) std::fill(rx.sideSum, rx.sideSum + n, 0.0f);
  bool anyStarted = false, anyStereo = false;
  const DriveParams params{core->driveDepth.load(), core->driveHold.load(), core->driveCutoff.load()};
  for (uint32_t k = 0; k < mixedCount; ++k) {
    CallSourceSlot& s = *mixed[k];
    const auto slot = static_cast<uint32_t>(&s - rx.slots);
    s.playout.pull(rx.source, n, roomTone, sideOut ? rx.sourceSide : nullptr);
    updateReceivedLevel(s, rx.source, n);
    const bool driveOn = slot < 8 && core->driveListener[slot].load() != 0;
    if (driveOn || s.driveListener.mix > 0.0f)
      runDriveProcessor(s.driveListener, rx.source, sideOut ? rx.sourceSide : nullptr, n, driveOn, params);
    if (s.playout.started()) anyStarted = true;
    if (s.playout.concealing()) underrunCall = true;
    const float gain = slot < 8 ? core->sourceGain[slot].load(std::memory_order_relaxed) : 1.0f;
    for (uint32_t i = 0; i < n; ++i) {
      const float v = rx.source[i] * 32768.0f;
      rx.weighted[i] += v * gain;
      rx.plain[i] += v;
      if (sideOut) rx.sideSum[i] += rx.sourceSide[i] * 32768.0f * gain;
    }
    s.stereoHold -= std::min(n, s.stereoHold);
    if (s.stereoHold > 0) anyStereo = true;
  }
  if (anyStarted) {
    rx.farEndPresent.store(1);
    if (!rx.farEndAudible) rx.aecResetRequest.store(1);
    rx.farEndAudible = 1;
  } else {
    rx.farEndAudible = 0;
    if (mixedCount == 0) rx.farEndPresent.store(0);
    if (core->receiveRunning.load()) underrunCall = true;
  }
  if (applyRoomTimeshift(core, rx.weighted, n) && sideOut) std::fill(rx.sideSum, rx.sideSum + n, 0.0f);
  rx.stereoActive.store(anyStereo ? 1 : 0);
  if (core->monitor.load(std::memory_order_relaxed)) {
    const uint32_t write = core->monitorWrite.load(std::memory_order_acquire);
    uint32_t read = core->monitorRead.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n && read != write; ++i, ++read) rx.weighted[i] += core->monitorRing[read % 48000];
    core->monitorRead.store(read, std::memory_order_release);
  }
  const float outputGain = core->outputGain.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = toSample(outputGain * rx.weighted[i]);
    rx.roomBlock[i] = toSample(rx.plain[i]);
    if (sideOut) sideOut[i] = toSample(outputGain * rx.sideSum[i]);
  }
  if (core->aecMode.load(std::memory_order_relaxed) != 0) {
    runRxLoudSoundDucker(core, out, n, sideOut);
  } else if (duckerEngaged(core->rxDucker)) {
    core->rxDucker = receiveSideDucker();
  }
  core->rxDuckDepth.store(static_cast<int32_t>(std::lround(core->rxDucker.stage.target)));
  double energy = 0.0;
  for (uint32_t i = 0; i < n; ++i) energy += static_cast<double>(out[i]) * out[i];
  const auto level = static_cast<float>(10.0 * std::log10(energy / n / 1073741824.0 + 1e-12));
  const float previous = rx.farEndLevelDb.load(std::memory_order_relaxed);
  rx.farEndLevelDb.store(std::max(previous - n * 4.0f / 4800.0f, level));
  appendEchoReference(core->aec, out, n);
  rx.mixWriterBusy.store(1, std::memory_order_seq_cst);
  if (anyStarted && core->archiveSource.load(std::memory_order_seq_cst) == 0)
    writeDecodedRoom(rx.readers[0], rx.roomBlock, n);
  rx.mixWriterBusy.store(0, std::memory_order_release);
}

int32_t readDecodedRoom(DecodedRoomRing& ring, int16_t* out, int32_t count, uint64_t* position) {
  std::lock_guard lock(ring.readLock);
  if (ring.resetting.load()) return 0;
  ring.readersInside.fetch_add(1, std::memory_order_seq_cst);
  if (ring.resetting.load(std::memory_order_seq_cst)) {
    ring.readersInside.fetch_sub(1);
    return 0;
  }
  const int32_t generation = ring.generation.load(std::memory_order_acquire);
  const uint64_t written = ring.written.load(std::memory_order_acquire);
  uint64_t cursor = ring.readCursor.load(std::memory_order_relaxed);
  int32_t copied = 0;
  while (cursor < written && copied < count) {
    const auto at = static_cast<uint32_t>(cursor % kReaderRing);
    if (ring.tags[at] == generation) {
      if (copied == 0) *position = ring.positions[at];
      out[copied++] = ring.samples[at];
    }
    ++cursor;
  }
  ring.readCursor.store(cursor, std::memory_order_release);
  ring.readersInside.fetch_sub(1, std::memory_order_release);
  return copied;
}

void refillQueue(CallCore* core, uint32_t n, bool stereo) {
  ReceiveSide& rx = core->rx;
  float block[2][128];
  while (rx.queueFill[0] < n || (stereo && rx.queueFill[1] < n)) {
    mixReceivedSources(core, rx.mixScratch[0], 128, stereo ? rx.mixScratch[1] : nullptr);
    for (uint32_t c = 0; c < (stereo ? 2u : 1u); ++c) {
      for (uint32_t i = 0; i < 128; ++i) block[c][i] = rx.mixScratch[c][i];
      rx.queueFill[c] += resampleCallBlock(core->outputResampler[c], block[c], 128, rx.queue[c] + rx.queueFill[c],
                                           8192 - rx.queueFill[c]);
    }
  }
}

void takeQueue(ReceiveSide& rx, uint32_t c, float* out, uint32_t n) {
  std::copy(rx.queue[c], rx.queue[c] + n, out);
  std::memmove(rx.queue[c], rx.queue[c] + n, (rx.queueFill[c] - n) * sizeof(float));
  rx.queueFill[c] -= n;
}

void ensureOutputRate(CallCore* core, uint32_t deviceRate) {
  for (CallResampler& r : core->outputResampler)
    if (r.outputRate != deviceRate && deviceRate > 0) configureCallResampler(r, 48000, deviceRate);
}

bool directOutput(const CallCore* core) {
  return core->outputResampler[0].inputRate == core->outputResampler[0].outputRate;
}

void renderCallMono(CallCore* core, int16_t* out, uint32_t frames) {
  ReceiveSide& rx = core->rx;
  if (rx.stereoRender) {
    rx.stereoRender = 0;
    rx.queueFill[0] = rx.queueFill[1] = 0;
  }
  if (directOutput(core)) {
    mixReceivedSources(core, out, frames, nullptr);
    return;
  }
  float block[1024];
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min<uint32_t>(1024, frames - done);
    refillQueue(core, n, false);
    takeQueue(rx, 0, block, n);
    for (uint32_t i = 0; i < n; ++i) out[done + i] = toSample(block[i]);
    done += n;
  }
}

void renderCallStereo(CallCore* core, int16_t* interleaved, uint32_t frames) {
  ReceiveSide& rx = core->rx;
  if (!rx.stereoRender) {
    rx.stereoRender = 1;
    rx.queueFill[0] = rx.queueFill[1] = 0;
  }
  int16_t mid[1024], side[1024];
  float fmid[1024], fside[1024];
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min<uint32_t>(1024, frames - done);
    if (directOutput(core)) {
      mixReceivedSources(core, mid, n, side);
    } else {
      refillQueue(core, n, true);
      takeQueue(rx, 0, fmid, n);
      takeQueue(rx, 1, fside, n);
      for (uint32_t i = 0; i < n; ++i) {
        mid[i] = toSample(fmid[i]);
        side[i] = toSample(fside[i]);
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      interleaved[2 * (done + i)] = static_cast<int16_t>(std::clamp(mid[i] + side[i], -32768, 32767));
      interleaved[2 * (done + i) + 1] = static_cast<int16_t>(std::clamp(mid[i] - side[i], -32768, 32767));
    }
    done += n;
  }
}

}  // namespace

void runRxLoudSoundDucker(CallCore* core, int16_t* out, uint32_t n, int16_t* sideOut) {
  LoudSoundDucker& d = core->rxDucker;
  const bool engagedBefore = duckerEngaged(d);
  double before = 0.0;
  if (sideOut && engagedBefore)
    for (uint32_t i = 0; i < n; ++i) before += std::fabs(static_cast<double>(out[i]));
  if (accumulateFrameEnergy(d, out, n) && d.stage.state != 1 && core->captureLevelDb.load() < -55.0f) {
    const double a = recentMeanLevelDb(d);
    const bool onset = isSteadyLoudOnset(d, 12.0, -12.0) && (d.stage.sinceTrigger >= 10.0 || a > d.stage.triggerLevel + 3.0);
    bool sustained = d.framesStored >= 25 && levelsSteadyWithin(d, 25, 3.0);
    for (uint32_t back = 0; back < 25 && sustained; ++back)
      sustained = 10.0 * std::log10(d.energies[back] + 1e-12) >= -14.0;
    if (onset || sustained) {
      triggerDuck(d.stage, a);
      core->rxDuckCount.fetch_add(1);
    }
  }
  applyDuckGain(d.stage, out, n);
  if (sideOut && engagedBefore) {
    double after = 0.0;
    for (uint32_t i = 0; i < n; ++i) after += std::fabs(static_cast<double>(out[i]));
    if (before > 0.0 && before * 0.9999 > after)
      for (uint32_t i = 0; i < n; ++i)
        sideOut[i] = static_cast<int16_t>(static_cast<float>(sideOut[i]) * static_cast<float>(after / before));
  }
}

void writeDecodedRoom(DecodedRoomRing& ring, const int16_t* samples, uint32_t n) {
  const uint64_t first = ring.positionCounter.fetch_add(n, std::memory_order_acq_rel);
  if (ring.resetting.load(std::memory_order_acquire)) return;
  ring.writersInside.fetch_add(1, std::memory_order_seq_cst);
  if (ring.resetting.load(std::memory_order_seq_cst)) {
    ring.writersInside.fetch_sub(1, std::memory_order_release);
    return;
  }
  const uint64_t written = ring.written.load(std::memory_order_relaxed);
  const uint64_t unread = written - ring.readCursor.load(std::memory_order_acquire);
  const uint64_t room = kReaderRing - std::min<uint64_t>(unread, kReaderRing);
  const auto k = static_cast<uint32_t>(std::min<uint64_t>(room, n));
  const int32_t generation = ring.generation.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < k; ++i) {
    const auto at = static_cast<uint32_t>((written + i) % kReaderRing);
    ring.samples[at] = samples[i];
    ring.positions[at] = first + i;
    ring.tags[at] = generation;
  }
  if (n > k) ring.dropped.fetch_add(n - k);
  ring.written.store(written + k, std::memory_order_release);
  ring.writersInside.fetch_sub(1, std::memory_order_release);
}

void handOverDecodedRoom(DecodedRoomRing& ring) {
  ring.resetting.exchange(1, std::memory_order_seq_cst);
  while (ring.readersInside.load(std::memory_order_seq_cst) != 0 ||
         ring.writersInside.load(std::memory_order_seq_cst) != 0)
    std::this_thread::yield();
  ring.generation.fetch_add(1, std::memory_order_acq_rel);
  ring.readCursor.store(ring.written.load(std::memory_order_acquire), std::memory_order_release);
  ring.resetting.store(0, std::memory_order_release);
}

void mixReceivedSources(CallCore* core, int16_t* out, uint32_t frames, int16_t* sideOut) {
  ReceiveSide& rx = core->rx;
  CallSourceSlot* mixed[kSlotCount];
  uint32_t mixedCount = 0;
  const bool receiving = core->receiveRunning.load(std::memory_order_acquire) != 0;
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    CallSourceSlot& s = rx.slots[slot];
    if ((slot == kWhisperSlot && !receiving) || !s.active.load(std::memory_order_acquire)) continue;
    s.mixUsers.fetch_add(1, std::memory_order_seq_cst);
    if (!s.active.load(std::memory_order_seq_cst)) {
      s.mixUsers.fetch_sub(1, std::memory_order_release);
      continue;
    }
    mixed[mixedCount++] = &s;
    moveSlotToPlayout(s);
  }
  quillmere_audio_room_tone_handle handle{};
  RoomToneSampler roomTone;
  const bool haveTone = quillmere_audio_voice_dsp_room_tone_acquire(&handle) != 0;
  if (haveTone) roomTone = {handle.samples, handle.length, handle.sample_rate};
  bool underrunCall = false;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(kMixBlock, frames - done);
    mixBlock(core, out + done, n, sideOut ? sideOut + done : nullptr, mixed, mixedCount,
             roomTone.usable() ? &roomTone : nullptr, underrunCall);
    done += n;
  }
  if (haveTone) quillmere_audio_voice_dsp_room_tone_release(&handle);
  for (uint32_t k = 0; k < mixedCount; ++k) {
    CallSourceSlot& s = *mixed[k];
    snapshotPlayoutStats(s);
    s.mixUsers.fetch_sub(1, std::memory_order_release);
  }
  if (underrunCall) rx.playoutUnderruns.fetch_add(1);
}

void renderCallMonoFloat(CallCore* core, float* out, uint32_t frames, uint32_t deviceRate) {
  DenormalFlushScope flush;
  ensureOutputRate(core, deviceRate);
  int16_t block[1024];
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min<uint32_t>(1024, frames - done);
    renderCallMono(core, block, n);
    for (uint32_t i = 0; i < n; ++i) out[done + i] = block[i] * (1.0f / 32768.0f);
    done += n;
  }
}

void renderCallStereoFloat(CallCore* core, float* out, uint32_t frames, uint32_t deviceRate) {
  DenormalFlushScope flush;
  ensureOutputRate(core, deviceRate);
  int16_t block[1024];
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min<uint32_t>(512, frames - done);
    renderCallStereo(core, block, n);
    for (uint32_t i = 0; i < 2 * n; ++i) out[2 * done + i] = block[i] * (1.0f / 32768.0f);
    done += n;
  }
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_read_decoded_room_pcm(uint32_t reader, int16_t* out, int32_t count, uint64_t* position) {
  if (reader > 1 || !out || !position || count < 1 || count > 2048) return -1;
  return guardedExport(-1, [&] {
    PinnedCore pinned;
    if (!pinned.core) return -2;
    return readDecodedRoom(pinned.core->rx.readers[reader], out, count, position);
  });
}

int32_t quillmere_audio_set_archive_source(uint32_t source) {
  if (source > 1) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().archiveSource.store(static_cast<int32_t>(source));
    if (CallCore* core = currentCallCore()) {
      core->archiveSource.store(-1, std::memory_order_seq_cst);
      while (core->rx.mixWriterBusy.load(std::memory_order_seq_cst) ||
             core->rx.captureWriterBusy.load(std::memory_order_seq_cst))
        std::this_thread::yield();
      handOverDecodedRoom(core->rx.readers[0]);
      core->archiveSource.store(static_cast<int32_t>(source), std::memory_order_seq_cst);
    }
    return 0;
  });
}

int32_t quillmere_audio_set_analysis_source_slot(int32_t slot) {
  if (slot < -1 || slot > 8) return 0;
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().analysisSource.store(slot);
    if (CallCore* core = currentCallCore()) {
      handOverDecodedRoom(core->rx.readers[1]);
      core->analysisSource.store(slot, std::memory_order_release);
    }
    return 1;
  });
}

int32_t quillmere_audio_set_room_timeshift_hook(quillmere_audio_room_timeshift_hook fn, uint64_t user) {
  return withApiCore(-2, 0, [&](CallCore* core) {
    core->timeshiftUser.exchange(0);
    while (core->rx.timeshiftUsers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    core->timeshiftHook.store(nullptr);
    if (fn && user != 0) {
      if (static_cast<uint32_t>(fn(user, nullptr, nullptr, 0, 48000)) != 0) return 0;
      core->timeshiftHook.store(reinterpret_cast<void*>(fn));
      core->timeshiftUser.store(user, std::memory_order_release);
    }
    return 1;
  });
}

int32_t quillmere_audio_get_rx_level(uint32_t slot, void* record) {
  if (!record) return -1;
  uint32_t size;
  std::memcpy(&size, record, 4);
  if (size < 4 || slot > 8) return -1;
  return withApiCore(-1, -1, [&](CallCore* core) {
    const ReceivedLevelMeter& m = core->rx.slots[slot].meter;
    auto db = [](float power, float floor, float scale) {
      return power <= floor ? -120.0f : std::max(-120.0f, scale * std::log10(power));
    };
    uint8_t out[24] = {};
    const uint32_t filled = std::min<uint32_t>(size, 24);
    putLe<uint32_t>(out, filled);
    putLe<float>(out + 4, db(m.lastMeanSquare.load(), 1e-12f, 10.0f));
    putLe<float>(out + 8, db(m.lastPeak.load(), 1e-6f, 20.0f));
    putLe<float>(out + 12, db(m.highestMeanSquare.load(), 1e-12f, 10.0f));
    putLe<int32_t>(out + 16, m.windows.load());
    putLe<int32_t>(out + 20, m.activeWindows.load());
    std::memcpy(record, out, filled);
    return 0;
  });
}

int32_t quillmere_audio_set_room_permitted(int32_t on) {
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().roomPermitted.store(on != 0 ? 1 : 0);
    if (CallCore* core = currentCallCore()) core->roomPermitted.store(on != 0 ? 1 : 0);
    return 0;
  });
}

}  // extern "C"
