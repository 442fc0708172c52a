// Echo-cancellation mode and the send-side read-outs. This core does not cancel echo, detect
// its own returning voice or gate the send: the read-outs report those stages idle.
#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_get_aec_status(int32_t* mode, int32_t* active, float* farEndDb, float* reductionRatio,
                                       float* reductionDb, int32_t* flags) {
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (mode) *mode = core->aecMode.load();
    if (active) *active = 0;
    if (farEndDb) *farEndDb = core->rx.farEndLevelDb.load();
    if (reductionRatio) *reductionRatio = 0.0f;
    if (reductionDb) *reductionDb = 0.0f;
    if (flags) *flags = 0;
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

int32_t quillmere_audio_set_aec_mode(uint32_t mode) {
  if (mode > 2) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().aecMode.exchange(static_cast<int32_t>(mode));
    if (CallCore* core = currentCallCore()) core->aecMode.store(static_cast<int32_t>(mode));
    return 0;
  });
}

}  // extern "C"
