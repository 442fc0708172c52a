#include "engine/local_output_device.h"

#include <cstdlib>
#include <cstring>

namespace qm::media {

LocalOutputDevice::LocalOutputDevice(PlayoutMixer& mixer, LiveRing& live, DvrOutputRing& dvr,
                                     std::atomic<uint64_t>& underruns)
    : mixer_(mixer), live_(live), dvr_(dvr), underruns_(underruns) {}

LocalOutputDevice::~LocalOutputDevice() { stop(); }

void LocalOutputDevice::renderInto(void* user, int16_t* stereo, uint32_t frames) {
  auto* self = static_cast<LocalOutputDevice*>(user);
  if (self == nullptr || stereo == nullptr) return;
  self->mixer_.deviceRender(stereo, frames, self->live_, self->dvr_, self->underruns_);
}

bool LocalOutputDevice::start() {
  std::lock_guard lock(mutex_);
  if (running_.load()) return true;
  const char* choice = std::getenv("QUILLMERE_MEDIA_OUTPUT");
  std::unique_ptr<OutputBackend> backend;
  if (choice != nullptr && std::strcmp(choice, "null") == 0) {
    backend = makeNullOutput(std::getenv("QUILLMERE_MEDIA_NULL_CAPTURE"));
  } else {
    backend = makeRtAudioOutput();
  }
  if (!backend || !backend->start(&LocalOutputDevice::renderInto, this)) return false;
  backend_ = std::move(backend);
  running_.store(true);
  return true;
}

void LocalOutputDevice::stop() {
  std::lock_guard lock(mutex_);
  running_.store(false);
  if (backend_) {
    backend_->stop();
    backend_.reset();
  }
}

}  // namespace qm::media
