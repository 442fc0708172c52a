// The send path's end: encoder settings, the encoder thread that turns queued 20 ms frames into
// Opus packets, the encoded-frame queue and its two read formats.
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {
namespace {

bool validBitrate(uint32_t b) { return b == 0 || (b >= 6000 && b <= 510000); }


// Copies the saved settings, lets change() edit them, validates and stores them and applies
// them to the installed core. Caller holds the API mutex.
template <typename F>
int32_t updateSavedSettings(F&& change) {
  EncoderSettings next = savedCallSettings().encoder;
  const int32_t verdict = change(next);
  if (verdict != 0) return verdict;
  if (!validEncoderSettings(next)) return -1;
  savedCallSettings().encoder = next;
  if (CallCore* core = currentCallCore()) applyEncoderSettings(core, next);
  return 0;
}

bool waitForPcmFrames(CallCore* core, uint32_t atLeast) {
  std::unique_lock lock(core->pcmLock);
  return core->pcmCondition.wait_for(lock, std::chrono::milliseconds(5), [&] {
    return core->pcmWrite.load(std::memory_order_acquire) - core->pcmRead.load(std::memory_order_relaxed) >=
               atLeast ||
           !core->sendRunning.load(std::memory_order_acquire);
  });
}

void configureEncoder(OpusEncoder* encoder, const EncoderSettings& s, uint32_t ms) {
  const uint32_t r20 = std::max<uint32_t>(s.bitrate20, 64000);
  const uint32_t r40 = std::max<uint32_t>(s.bitrate40, 64000);
  opus_encoder_ctl(encoder, OPUS_SET_VBR(1));
  opus_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(ms == 40 ? r40 : r20)));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(static_cast<opus_int32>(s.expectedLoss)));
  opus_encoder_ctl(encoder, OPUS_SET_LSB_DEPTH(24));
  opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(encoder, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
}

struct EncoderThreadState {
  EncoderSettings settings;
  uint32_t generation = 0;
  bool changed = true;
  uint32_t appliedMs = 0;
  double averageBitrate = 0.0;
  uint8_t packet[kMaxPacket];
  float input[kBlock * 2 * 2];
};

void appendRecord(CallCore* core, const PcmFrameSlot& cur, const uint8_t* packet, int32_t length,
                  uint8_t voiceState, uint8_t flags) {
  const uint64_t sequence = core->recordSequence++;
  const uint32_t write = core->encodedWrite.load(std::memory_order_relaxed);
  if (write - core->encodedRead.load(std::memory_order_acquire) >= kQueueSize) {
    core->sendOverflows.fetch_add(1);
    return;
  }
  EncodedFrameSlot& slot = core->encodedQueue[write % kQueueSize];
  if (length > 0) std::memcpy(slot.payload, packet, static_cast<size_t>(length));
  slot.length = length;
  slot.sequence = sequence;
  slot.capturePosition = cur.capturePosition;
  slot.voiceState = (voiceState == kHangover && (length == 1 || length == 2)) ? uint8_t{kQuiet} : voiceState;
  slot.flags = flags;
  slot.format = 1;
  slot.channels = static_cast<uint8_t>(core->encoderChannels.load());
  slot.sending = cur.sending;
  core->encodedWrite.store(write + 1, std::memory_order_release);
  if (cur.sending && length > 0) {
    core->stats.packets.fetch_add(1);
    core->stats.bytes.fetch_add(static_cast<uint64_t>(length));
    core->stats.lastPacketBytes.store(static_cast<uint32_t>(length));
  }
}

// One loop round; false when the thread should end.
bool encoderRound(CallCore* core, EncoderThreadState& st) {
  const bool sending = core->sendRunning.load(std::memory_order_acquire);
  uint32_t read = core->pcmRead.load(std::memory_order_relaxed);
  uint32_t queued = core->pcmWrite.load(std::memory_order_acquire) - read;
  if (!sending && queued == 0) return false;
  if (queued == 0) {
    waitForPcmFrames(core, 1);
    return true;
  }
  const uint32_t generation = core->settingsGeneration.load(std::memory_order_acquire);
  if (generation != st.generation) {
    std::lock_guard lock(core->settingsLock);
    st.settings = core->pendingSettings;
    st.generation = core->settingsGeneration.load(std::memory_order_acquire);
    st.changed = true;
  }
  const PcmFrameSlot& cur = core->pcmQueue[read % kQueueSize];
  const bool fortyMode = core->leanWire.load() && !core->legacyReader.load() && st.settings.frameMs == 40;
  uint32_t ms = 20;
  uint32_t n = 1;
  uint8_t flags = cur.flags;
  uint8_t voiceState = cur.voiceState;
  if (fortyMode) {
    ms = 40;
    if (cur.sending && !(cur.flags & kFlagSilent)) {
      if (queued < 2) {
        if (sending) {
          waitForPcmFrames(core, 2);
          return true;
        }
      } else {
        const PcmFrameSlot& next = core->pcmQueue[(read + 1) % kQueueSize];
        if (next.sending && !(next.flags & kFlagSilent) && next.stereo == cur.stereo) {
          n = 2;
          flags = cur.flags | next.flags;
          if (cur.voiceState == kVoice || next.voiceState == kVoice)
            voiceState = kVoice;
          else if (cur.voiceState == kHangover || next.voiceState == kHangover)
            voiceState = kHangover;
        }
      }
    }
  }

  int32_t length = 0;
  if (cur.sending && (cur.flags & kFlagSilent) && !(cur.flags & kFlagBoundary)) {
    core->pcmRead.store(read + n, std::memory_order_release);
    return true;
  }
  if (cur.sending && !(cur.flags & kFlagSilent) && core->encoder) {
    const int32_t wanted = (st.settings.channels == 2 && cur.stereo) ? 2 : 1;
    if (wanted != core->encoderChannels.load()) {
      int error = OPUS_OK;
      OpusEncoder* fresh = opus_encoder_create(48000, wanted, kOpusApplication, &error);
      if (error == OPUS_OK && fresh) {
        opus_encoder_destroy(core->encoder);
        core->encoder = fresh;
        flags |= kFlagBoundary;
        core->encoderChannels.store(wanted);
        st.changed = true;
      } else if (fresh) {
        opus_encoder_destroy(fresh);
      }
    }
    if (st.changed || ms != st.appliedMs) {
      configureEncoder(core->encoder, st.settings, ms);
      core->stats.preset.store(st.settings.preset);
      core->stats.expectedLoss.store(st.settings.expectedLoss);
      core->stats.lossFlagPending.store(0);
      core->stats.frameMs.store(ms);
      st.appliedMs = ms;
      st.changed = false;
    }
    const int32_t channels = core->encoderChannels.load();
    float* in = st.input;
    for (uint32_t f = 0; f < n; ++f) {
      const PcmFrameSlot& slot = core->pcmQueue[(read + f) % kQueueSize];
      for (uint32_t j = 0; j < kBlock; ++j) {
        if (channels == 2) {
          *in++ = slot.main[j];
          *in++ = slot.stereo ? slot.second[j] : slot.main[j];
        } else {
          *in++ = slot.stereo ? (slot.main[j] + slot.second[j]) * 0.5f : slot.main[j];
        }
      }
    }
    length = opus_encode_float(core->encoder, st.input, static_cast<int>(kBlock * n), st.packet, kMaxPacket);
    if (length < 0) {
      core->pcmRead.store(read + n, std::memory_order_release);
      return true;
    }
    opus_int32 bitrate = 0;
    if (opus_encoder_ctl(core->encoder, OPUS_GET_BITRATE(&bitrate)) == OPUS_OK)
      core->stats.reportedBitrate.store(std::max<opus_int32>(bitrate, 0));
    opus_int32 inDtx = 0;
    if (opus_encoder_ctl(core->encoder, OPUS_GET_IN_DTX(&inDtx)) == OPUS_OK)
      core->stats.inDtx.store(inDtx != 0 ? 1 : 0);
  }
  if (cur.sending) {
    st.averageBitrate += (length * 8000.0 / (n * 20.0) - st.averageBitrate) * 0.05;
    core->stats.measuredBitrate.store(static_cast<int32_t>(st.averageBitrate));
  }
  appendRecord(core, cur, st.packet, length, voiceState, flags);
  core->pcmRead.store(read + n, std::memory_order_release);
  return true;
}

}  // namespace

bool validEncoderSettings(const EncoderSettings& s) {
  return s.complexity <= 10 && s.expectedLoss <= 100 && (s.frameMs == 20 || s.frameMs == 40) &&
         (s.channels == 1 || s.channels == 2) && validBitrate(s.bitrate20) && validBitrate(s.bitrate40);
}

bool applyEncoderSettings(CallCore* core, const EncoderSettings& settings) {
  if (!validEncoderSettings(settings)) return false;
  {
    std::lock_guard lock(core->settingsLock);
    core->pendingSettings = settings;
  }
  core->stats.preset.store(settings.preset);
  core->stats.lossFlagPending.store(settings.lossFlag);
  core->stats.expectedLoss.store(settings.expectedLoss);
  core->settingsGeneration.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void setCoreLeanWire(CallCore* core, bool on) {
  core->leanWire.store(on ? 1 : 0);
  core->settingsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void callEncoderThreadMain(CallCore* core) {
  auto st = std::make_unique<EncoderThreadState>();
  while (encoderRound(core, *st)) {
  }
}

bool startCallEncoderThread(CallCore* core) {
  if (core->encoderThread.joinable()) {
    if (core->sendRunning.load()) return false;
    core->encoderThread.join();
  }
  try {
    core->encoderThread = std::thread(callEncoderThreadMain, core);
  } catch (...) {
    return false;
  }
  return true;
}

void joinCallEncoderThread(CallCore* core) {
  if (core->encoderThread.joinable()) core->encoderThread.join();
}

int32_t readEncodedFramesV1(CallCore* core, uint8_t* buffer, int32_t capacity) {
  core->legacyReader.store(1);
  const uint32_t write = core->encodedWrite.load(std::memory_order_acquire);
  uint32_t read = core->encodedRead.load(std::memory_order_relaxed);
  auto emittableMarker = [&](const EncodedFrameSlot& e) {
    return e.length == 0 && (e.flags & kFlagSilent) && !core->silenceMarkerEmitted;
  };
  while (read != write) {
    const EncodedFrameSlot& e = core->encodedQueue[read % kQueueSize];
    if (e.sending && (e.length > 0 || emittableMarker(e))) break;
    ++read;
  }
  core->encodedRead.store(read, std::memory_order_release);
  if (read == write) return 0;
  const EncodedFrameSlot& first = core->encodedQueue[read % kQueueSize];
  const int32_t needed = (first.length > 0 ? first.length : 1) + 4;
  if (capacity < needed) return -(needed + 1);
  int32_t written = 0;
  while (read != write) {
    const EncodedFrameSlot& e = core->encodedQueue[read % kQueueSize];
    if (e.sending && e.length > 0) {
      if (written + e.length + 4 > capacity) break;
      putLe<uint32_t>(buffer + written, static_cast<uint32_t>(e.length));
      std::memcpy(buffer + written + 4, e.payload, static_cast<size_t>(e.length));
      written += e.length + 4;
      core->silenceMarkerEmitted = 0;
    } else if (e.sending && emittableMarker(e)) {
      if (written + 5 > capacity) break;
      putLe<uint32_t>(buffer + written, 1);
      buffer[written + 4] = 0xFF;
      written += 5;
      core->silenceMarkerEmitted = 1;
    }
    ++read;
  }
  core->encodedRead.store(read, std::memory_order_release);
  return written;
}

int32_t readEncodedFramesV2(CallCore* core, uint8_t* buffer, int32_t capacity) {
  core->legacyReader.store(0);
  const uint32_t write = core->encodedWrite.load(std::memory_order_acquire);
  uint32_t read = core->encodedRead.load(std::memory_order_relaxed);
  if (read == write) return 0;
  auto payloadOf = [](const EncodedFrameSlot& e) { return (e.flags & kFlagSilent) ? 0 : e.length; };
  const int32_t firstLength = payloadOf(core->encodedQueue[read % kQueueSize]);
  if (capacity < firstLength + 24) return -(firstLength + 25);
  int32_t written = 0;
  while (read != write) {
    const EncodedFrameSlot& e = core->encodedQueue[read % kQueueSize];
    const int32_t n = payloadOf(e);
    if (written + n + 24 > capacity) break;
    uint8_t* out = buffer + written;
    putLe<uint32_t>(out, static_cast<uint32_t>(n + 20));
    putLe<uint64_t>(out + 4, e.sequence);
    putLe<uint64_t>(out + 12, e.capturePosition);
    out[20] = e.voiceState;
    out[21] = e.flags;
    out[22] = e.format;
    out[23] = e.channels;
    if (n > 0) std::memcpy(out + 24, e.payload, static_cast<size_t>(n));
    written += n + 24;
    ++read;
  }
  core->encodedRead.store(read, std::memory_order_release);
  return written;
}

void fillEncoderStats(CallCore* core, uint8_t* out, uint32_t size) {
  uint8_t record[64] = {};
  const uint32_t filled = std::min<uint32_t>(size, 64);
  const EncoderStats& s = core->stats;
  putLe<uint32_t>(record + 0, filled);
  putLe<uint32_t>(record + 4, s.preset.load());
  putLe<int32_t>(record + 8, s.reportedBitrate.load());
  putLe<int32_t>(record + 12, s.measuredBitrate.load());
  putLe<uint32_t>(record + 16, s.frameMs.load());
  putLe<uint32_t>(record + 20, s.inDtx.load());
  putLe<uint32_t>(record + 24, s.lossFlagPending.load());
  putLe<uint32_t>(record + 28, s.expectedLoss.load());
  putLe<uint32_t>(record + 32, core->leanWire.load());
  putLe<uint32_t>(record + 36, s.lastPacketBytes.load());
  putLe<uint64_t>(record + 40, s.packets.load());
  putLe<uint64_t>(record + 48, s.bytes.load());
  std::memcpy(out, record, filled);
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_set_encoder_bitrate(uint32_t bitrate20ms, uint32_t bitrate40ms) {
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    return updateSavedSettings([&](EncoderSettings& s) {
      s.bitrate20 = bitrate20ms;
      s.bitrate40 = bitrate40ms;
      return 0;
    });
  });
}

int32_t quillmere_audio_set_encoder_channels(uint32_t channels) {
  if (channels != 1 && channels != 2) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    return updateSavedSettings([&](EncoderSettings& s) {
      s.channels = channels;
      return 0;
    });
  });
}

int32_t quillmere_audio_set_encoder_loss(uint32_t percent, int32_t flag) {
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    return updateSavedSettings([&](EncoderSettings& s) {
      s.expectedLoss = percent;
      s.lossFlag = flag != 0 ? 1 : 0;
      return 0;
    });
  });
}

int32_t quillmere_audio_set_frame_ms(int32_t ms) {
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    return updateSavedSettings([&](EncoderSettings& s) {
      if (ms != 20 && ms != 40) return -1;
      if (ms == 40 && !savedCallSettings().leanWire.load()) return -2;
      s.frameMs = static_cast<uint32_t>(ms);
      return 0;
    });
  });
}

int32_t quillmere_audio_set_encoder_config(const quillmere_audio_encoder_config* config) {
  if (!config) return -1;
  return guardedExport(-1, [&] {
    quillmere_audio_encoder_config c;
    std::memcpy(&c.size, config, 4);
    if (c.size < 48) return -1;
    std::memcpy(&c, config, sizeof c);
    std::lock_guard lock(callCoreApiMutex());
    return updateSavedSettings([&](EncoderSettings& s) {
      if (c.profile > 2) return -1;
      s.preset = 3;
      s.bitrate20 = c.bitrate20ms;
      s.bitrate40 = c.bitrate40ms;
      s.flagA = c.flagA != 0;
      s.flagB = c.flagB != 0;
      s.lossFlag = c.lossFlag != 0;
      s.expectedLoss = c.expectedLossPercent;
      s.flagC = c.flagC != 0;
      s.complexity = c.complexity;
      s.profileField = c.profile;
      s.flagD = c.flagD != 0;
      s.frameMs = c.frameMs;
      if (!validEncoderSettings(s)) return -1;
      if (c.frameMs == 40 && !savedCallSettings().leanWire.load()) return -2;
      return 0;
    });
  });
}

int32_t quillmere_audio_set_encoder_profile(uint32_t profile) {
  if (profile > 2) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    return updateSavedSettings([&](EncoderSettings& s) {
      EncoderSettings fresh;
      if (profile != 0) {
        fresh.bitrate20 = fresh.bitrate40 = 64000;
        fresh.expectedLoss = 5;
        fresh.complexity = 10;
        fresh.profileField = 2;
      }
      fresh.frameMs = s.frameMs;
      fresh.channels = s.channels;
      fresh.preset = profile;
      s = fresh;
      return 0;
    });
  });
}

int32_t quillmere_audio_set_lean_wire(int32_t on) {
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().leanWire.store(on != 0 ? 1 : 0);
    if (CallCore* core = currentCallCore()) setCoreLeanWire(core, on != 0);
    return 0;
  });
}

int32_t quillmere_audio_get_encoder_channels(void) {
  return withApiCore(1, 1, [](CallCore* core) { return core->encoderChannels.load(); });
}

int32_t quillmere_audio_get_encoder_stats(void* record) {
  if (!record) return -1;
  uint32_t size;
  std::memcpy(&size, record, 4);
  if (size < 4) return -1;
  return withApiCore(-1, -1, [&](CallCore* core) {
    fillEncoderStats(core, static_cast<uint8_t*>(record), size);
    return 0;
  });
}

int32_t quillmere_audio_read_encoded_frames(uint8_t* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return -1;
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (!core->sendRunning.load() && !core->receiveRunning.load()) return -1;
    return readEncodedFramesV1(core, buffer, capacity);
  });
}

int32_t quillmere_audio_read_encoded_frames_v2(uint8_t* buffer, int32_t capacity) {
  if (!buffer || capacity <= 0) return -1;
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (!core->sendRunning.load() && !core->receiveRunning.load()) return -1;
    return readEncodedFramesV2(core, buffer, capacity);
  });
}

}  // extern "C"
