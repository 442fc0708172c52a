// Echo-cancellation mode and status, and the read-outs of the self-echo detector and send gate.
#include <algorithm>

#include "call_core_internal.h"
#include "export_guard.h"
#include "quillmere_audio/call_core.h"

namespace qm::callcore {

void applyCallAecMode(CallCore* core, int32_t mode) {
  setEchoCancellerMode(core->aec, mode);
  if (mode > 0) {
    if (core->aecMode.load() == 0) core->rx.aecResetRequest.store(1);
    core->aecMode.store(std::min(mode, 2));
  } else {
    core->aecMode.store(0);
  }
}

}  // namespace qm::callcore

using namespace qm::callcore;

extern "C" {

int32_t quillmere_audio_get_aec_status(int32_t* mode, int32_t* active, float* farEndDb, float* reductionRatio,
                                       float* reductionDb, int32_t* flags) {
  return withApiCore(-1, -1, [&](CallCore* core) {
    const EchoStatus s = readEchoCancellerStatus(core->aec);
    if (mode) *mode = s.mode;
    if (active) *active = s.engagedOrFading;
    if (farEndDb) *farEndDb = s.farEndLevel;
    if (reductionRatio) *reductionRatio = s.reductionRatio;
    if (reductionDb) *reductionDb = s.reductionDb;
    if (flags) {
      const uint32_t deepest = static_cast<uint32_t>(-std::min(core->sendDuckDepth.load(), core->rxDuckDepth.load()));
      *flags = static_cast<int32_t>((core->protectionEngaged.load() ? 1u : 0u) |
                                    ((static_cast<uint32_t>(core->protectionEvents.load()) & 0xFFFFu) << 1) |
                                    ((static_cast<uint32_t>(s.switches) & 0x7Fu) << 17) | ((deepest & 63u) << 24));
    }
    return 0;
  });
}

int32_t quillmere_audio_get_self_echo(int32_t* events, int32_t* delayMs, int32_t* correlation, int32_t* ratio) {
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (events) *events = core->selfEchoOut[0].load() & 0xFFFF;
    if (delayMs) *delayMs = core->selfEchoOut[1].load();
    if (correlation) *correlation = core->selfEchoOut[2].load();
    if (ratio) *ratio = core->selfEchoOut[3].load();
    return 0;
  });
}

int32_t quillmere_audio_get_send_gate(int32_t* opens, int32_t* closes, int32_t* steps, int32_t* open) {
  return withApiCore(-1, -1, [&](CallCore* core) {
    if (opens) *opens = core->gateOut[0].load() & 0xFFFF;
    if (closes) *closes = core->gateOut[1].load() & 0xFFFF;
    if (steps) *steps = core->gateOut[2].load() & 0xFFFF;
    if (open) *open = core->gateOut[3].load();
    return 0;
  });
}

int32_t quillmere_audio_set_aec_mode(uint32_t mode) {
  if (mode > 2) return -1;
  return guardedExport(-1, [&] {
    std::lock_guard lock(callCoreApiMutex());
    savedCallSettings().aecMode.exchange(static_cast<int32_t>(mode));
    if (CallCore* core = currentCallCore()) applyCallAecMode(core, static_cast<int32_t>(mode));
    return 0;
  });
}

}  // extern "C"
