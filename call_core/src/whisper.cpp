// The whisper stream's entry. Whisper records are checked and refused when malformed; this
// core does not reorder or decode them, so a well-formed batch is not admitted (result 0).
#include <cstring>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

using namespace qm::callcore;

namespace {

bool validWhisperBatch(const uint8_t* records, int32_t length) {
  int32_t at = 0, count = 0;
  while (at < length) {
    if (length - at < 4 || ++count > 64) return false;
    uint32_t n;
    std::memcpy(&n, records + at, 4);
    if (n < 28 || n > 65564 || n > static_cast<uint32_t>(length - at)) return false;
    at += static_cast<int32_t>(n);
  }
  return at == length;
}

}  // namespace

extern "C" {

int32_t quillmere_audio_enqueue_whisper_frames_for_source(uint32_t slot, const uint8_t* records, int32_t length) {
  return guardedExport(-1, [&] {
    PinnedCore pinned;
    CallCore* core = pinned.core;
    if (!core || (!core->sendRunning.load() && !core->receiveRunning.load())) return -1;
    if (slot > 8 || !records || length < 1 || length > 64 * 65568) return -1;
    return validWhisperBatch(records, length) ? 0 : -1;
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
