// The receive side's exported face. This core decodes and mixes nothing: it validates what it
// is given, admits no remote audio, renders silence and reports empty statistics.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

using namespace qm::callcore;

namespace {

bool readSize(const void* record, uint32_t minimum, uint32_t& size) {
  if (!record) return false;
  std::memcpy(&size, record, 4);
  return size >= minimum;
}

// Writes an all-zero statistics record of the given full size, honouring the caller's size.
void writeEmptyRecord(void* record, uint32_t callerSize, uint32_t fullSize) {
  const uint32_t filled = std::min(callerSize, fullSize);
  std::memset(record, 0, filled);
  std::memcpy(record, &filled, std::min<uint32_t>(filled, 4));
}

// A statistics export for slots 0..8: refuses a null record, a size field below minimum, a
// slot outside 0..8 or a missing core; otherwise writes the all-zero record.
int32_t emptyStatsRecord(int64_t slot, void* record, uint32_t minimum, uint32_t fullSize) {
  uint32_t size;
  if (!readSize(record, minimum, size) || slot < 0 || slot > 8) return -1;
  return withApiCore(-1, -1, [&](CallCore*) {
    writeEmptyRecord(record, size, fullSize);
    return 0;
  });
}

// Checks a batch of format-1 records: at most 64, each 1..1275 payload bytes, ending exactly.
bool validRecordBatch(const uint8_t* records, int32_t length) {
  int32_t at = 0, count = 0;
  while (at < length) {
    if (length - at < 4 || ++count > 64) return false;
    uint32_t n;
    std::memcpy(&n, records + at, 4);
    at += 4;
    if (n < 1 || n > 1275 || n > static_cast<uint32_t>(length - at)) return false;
    at += static_cast<int32_t>(n);
  }
  return at == length;
}

int32_t enqueueForSource(uint32_t slot, const uint8_t* records, int32_t length, uint32_t lastSlot) {
  PinnedCore pinned;
  CallCore* core = pinned.core;
  if (!core || (!core->sendRunning.load() && !core->receiveRunning.load())) return -1;
  if (slot > lastSlot || !records || length < 1 || length > 64 * (1275 + 4)) return -1;
  if (!validRecordBatch(records, length)) return -1;
  return 0;  // no playout room: nothing admitted
}

}  // namespace

extern "C" {

int32_t quillmere_audio_enqueue_encoded_frames_for_source(uint32_t slot, const uint8_t* records, int32_t length) {
  return guardedExport(-1, [&] { return enqueueForSource(slot, records, length, 7); });
}

int32_t quillmere_audio_enqueue_whisper_frames_for_source(uint32_t slot, const uint8_t* records, int32_t length) {
  return guardedExport(-1, [&] { return enqueueForSource(slot, records, length, 7); });
}

int32_t quillmere_audio_get_aec_status(int32_t* mode, int32_t* active, float* farEndDb, float* reductionRatio,
                                       float* reductionDb, int32_t* flags) {
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (mode) *mode = core->aecMode.load();
    if (active) *active = 0;
    if (farEndDb) *farEndDb = -120.0f;
    if (reductionRatio) *reductionRatio = 0.0f;
    if (reductionDb) *reductionDb = 0.0f;
    if (flags) *flags = 0;
    return 0;
  });
}

int32_t quillmere_audio_get_buffer_stats(int32_t slot, void* record) {
  return emptyStatsRecord(slot, record, 4, 56);
}

int32_t quillmere_audio_get_receive_stats(int32_t slot, void* record) {
  return emptyStatsRecord(slot, record, 8, 104);
}

int32_t quillmere_audio_get_rx_level(uint32_t slot, void* record) {
  return emptyStatsRecord(slot > 8 ? -1 : static_cast<int64_t>(slot), record, 4, 24);
}

int32_t quillmere_audio_get_rx_stereo(int32_t* channels, int32_t* stereoFrames, int32_t* channelChanges,
                                      int32_t* stereoActive) {
  return withApiCore(-1, -1, [&](CallCore*) {
    for (int32_t* p : {channels, stereoFrames, channelChanges, stereoActive})
      if (p) *p = 0;
    return 0;
  });
}

int32_t quillmere_audio_get_self_echo(int32_t* events, int32_t* delayMs, int32_t* correlation, int32_t* ratio) {
  return withApiCore(-1, -1, [&](CallCore*) {
    for (int32_t* p : {events, delayMs, correlation, ratio})
      if (p) *p = 0;
    return 0;
  });
}

int32_t quillmere_audio_get_send_gate(int32_t* opens, int32_t* closes, int32_t* steps, int32_t* open) {
  return withApiCore(-1, -1, [&](CallCore*) {
    for (int32_t* p : {opens, closes, steps, open})
      if (p) *p = 0;
    return 0;
  });
}

int32_t quillmere_audio_read_decoded_room_pcm(uint32_t reader, int16_t* out, int32_t count, uint64_t* position) {
  if (reader > 1 || !out || !position || count < 1 || count > 2048) return -1;
  PinnedCore pinned;
  if (!pinned.core) return -2;
  return 0;  // nothing decoded or captured into the reader
}

int32_t quillmere_audio_release_source(uint32_t slot) {
  if (slot >= 8) return -1;
  return withApiCore(0, 0, [&](CallCore* core) {
    core->sourceGain[slot].store(1.0f);
    core->driveListener[slot].store(0);
    return 0;  // the slot was not active
  });
}

int32_t quillmere_audio_set_aec_mode(uint32_t mode) {
  if (mode > 2) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().aecMode.exchange(static_cast<int32_t>(mode));
    if (CallCore* core = currentCallCore()) core->aecMode.store(static_cast<int32_t>(mode));
    return 0;
  });
}

int32_t quillmere_audio_set_analysis_source_slot(int32_t slot) {
  if (slot < -1 || slot > 8) return 0;
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().analysisSource.store(slot);
    if (CallCore* core = currentCallCore()) core->analysisSource.store(slot);
    return 1;
  });
}

int32_t quillmere_audio_set_archive_source(uint32_t source) {
  if (source > 1) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().archiveSource.store(static_cast<int32_t>(source));
    if (CallCore* core = currentCallCore()) core->archiveSource.store(static_cast<int32_t>(source));
    return 0;
  });
}

int32_t quillmere_audio_set_buffer_config(int32_t slot, float baseMs, float maxMs, int32_t) {
  if (slot < -1 || slot > 8 || !std::isfinite(baseMs) || !std::isfinite(maxMs)) return -1;
  return withApiCore(-1, -1, [](CallCore*) { return 0; });
}

int32_t quillmere_audio_set_receive_concealment(int32_t on) {
  return guardedExport(0, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().receiveConcealment.store(on != 0 ? 1 : 0);
    if (CallCore* core = currentCallCore()) core->receiveConcealment.store(on != 0 ? 1 : 0);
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

int32_t quillmere_audio_set_room_timeshift_hook(quillmere_audio_room_timeshift_hook fn, uint64_t user) {
  return withApiCore(-2, 0, [&](CallCore* core) {
    core->timeshiftUser.exchange(0);
    core->timeshiftHook.store(nullptr);
    if (fn && user != 0) {
      if ((static_cast<uint32_t>(fn(user, nullptr, nullptr, 0, 48000))) != 0) return 0;
      core->timeshiftHook.store(reinterpret_cast<void*>(fn));
      core->timeshiftUser.store(user, std::memory_order_release);
    }
    return 1;
  });
}

int32_t quillmere_audio_set_source_gain(uint32_t slot, float gain) {
  if (slot > 7 || !std::isfinite(gain) || gain < 0.0f || gain > 1.0f) return 0;
  PinnedCore pinned;
  if (!pinned.core) return 0;
  pinned.core->sourceGain[slot].store(gain);
  return 1;
}

}  // extern "C"
