#include "core_link.h"

#include <mutex>
#include <new>

namespace qm::audio_plugin {

using namespace qm::callcore;

CallCore* createPublishedCallCore(bool& codecReady) {
  CallCore* core = allocateCallCore();
  if (!core) return nullptr;
  std::lock_guard lock(callCoreApiMutex());
  codecReady = openMonoOpusEncoder(core) && ensureMonoOpusDecoder(core);
  closeMonoOpusEncoder(core);
  isOpusCodecName(core, "opus");
  installCallCore(core);
  return core;
}

void shutdownCallCore(CallCore* core) {
  if (!core) return;
  {
    std::lock_guard lock(callCoreApiMutex());
    if (currentCallCore() == core) installCallCore(nullptr);
    core->sendRunning.store(0);
    core->receiveRunning.store(0);
    core->pcmCondition.notify_all();
    joinCallEncoderThread(core);
    stopWhisperThread(core);
    resetAllCallSources(core);
    resetWhisperSource(core);
    closeMonoOpusEncoder(core);
    closeMonoOpusDecoder(core);
  }
  core->~CallCore();
  ::operator delete(core, std::align_val_t{64});
}

}  // namespace qm::audio_plugin
