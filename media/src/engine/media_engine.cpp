#include "engine/media_engine.h"

#include <chrono>
#include <cmath>

#include "engine/media_slot_table.h"

using namespace qm::media;

namespace {
uint64_t monotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
constexpr uint64_t kStallMs = 6000;
constexpr uint32_t kMaxSeekMs = 10800000;
}  // namespace

qm_media_engine::qm_media_engine(const std::filesystem::path& root, uint32_t windowMinutes, uint64_t budget)
    : store(root, windowMinutes * kSamplesPerMinute, budget, kSegmentSamples, kDefaultPreSkip),
      archiveWriter(store, kSegmentSamples),
      archiveWorker(archiveRing, archiveWriter, [this](const char*) { setError(MediaError::Archive); }),
      dvrReader(store),
      dvrReadWorker(control, dvrReader, dvrOutputRing, [this](const char*) { setError(MediaError::DvrRead); },
                    [this](uint64_t sample) { return store.nextSegment(sample); }),
      localDevice(control.mixer(), liveRing, dvrOutputRing, outputUnderrunFrames) {}

qm_media_engine::~qm_media_engine() {
  MediaSlotTable::instance().release(*this);
  shutDown();
}

void qm_media_engine::shutDown() {
  hlsInputOpen.store(false);
  dvrReadWorker.stop();
  control.stop();
  localDevice.stop();
  archiveWorker.stop();
  liveRing.dropAll();
  dvrOutputRing.dropAll();
  control.mixer().reset();
}

void qm_media_engine::stop() {
  MediaSlotTable::instance().release(*this);
  externalOutputOn.store(false);
  externalOutputAttached.store(false);
  shutDown();
  started.store(false);
}

bool qm_media_engine::startHls(const char* a, const char* b) {
  if (started.exchange(true)) return false;
  try {
    hlsInputOpen.store(false);
    if (slotIndex.load() == kNoSlot && !MediaSlotTable::instance().claim(*this)) {
      setError(MediaError::NoSlot);
      started.store(false);
      return false;
    }
    lastError.store(0);
    submittedSamples.store(0);
    lastPcmMs.store(0);
    paused.store(false);
    pausePosition.store(0);
    archiveIngest.store(true);
    // A failure of an earlier start or DVR read leaves the control failed; a start begins anew.
    control.stop();
    if (!archiveWorker.start()) {
      setError(MediaError::Archive);
      started.store(false);
      return false;
    }
    if (!control.start(a, b)) {
      archiveWorker.stop();
      setError(MediaError::InputStart);
      started.store(false);
      return false;
    }
    hlsInputOpen.store(true);
    if (!externalOutputOn.load() && !localDevice.start()) {
      control.stop();
      archiveWorker.stop();
      hlsInputOpen.store(false);
      setError(MediaError::OutputDevice);
      started.store(false);
      return false;
    }
    return true;
  } catch (...) {
    shutDown();
    setError(MediaError::InputStart);
    started.store(false);
    return false;
  }
}

bool qm_media_engine::submit(const int16_t* frames, uint32_t count) {
  if (!started.load() || !hlsInputOpen.load()) return false;
  const uint64_t first = submittedSamples.fetch_add(count);
  if (!liveRing.push(first, 0, frames, count)) liveOverruns.fetch_add(1);
  // Audio kept out of the archive leaves a hole in the positions the archive sees.
  if (archiveIngest.load() && !archiveRing.push(first, 0, frames, count)) archiveOverruns.fetch_add(1);
  // Audio that reaches only the listener still counts as a live stream.
  lastPcmMs.store(monotonicMs());
  control.input().audioArrived();
  if (control.state() == MediaState::Stalled) control.resumed();
  return true;
}

uint8_t qm_media_engine::state() {
  if (started.load() && control.state() == MediaState::Live) {
    const uint64_t last = lastPcmMs.load();
    if (last != 0 && monotonicMs() - last > kStallMs) control.stalled();
  }
  return static_cast<uint8_t>(control.state());
}

bool qm_media_engine::setExternalOutput(bool on) {
  if (on) {
    localDevice.stop();
    externalOutputOn.store(true);
    if (slotIndex.load() == kNoSlot) return !started.load();
    return MediaSlotTable::instance().attachOutput(*this);
  }
  if (!externalOutputOn.load()) return true;
  if (externalOutputAttached.load()) return false;
  externalOutputOn.store(false);
  if (started.load() && !localDevice.start()) {
    setError(MediaError::OutputDevice);
    return false;
  }
  return true;
}

bool qm_media_engine::seekBehindLive(uint32_t ms) {
  if (!started.load() || ms > kMaxSeekMs) return false;
  const uint64_t live = store.liveEdge();
  if (live == 0) return false;
  const auto point = store.seekPointBehind(live, uint64_t{ms} * kMediaSampleRate / 1000);
  return point && dvrReadWorker.post(*point);
}

bool qm_media_engine::returnToLive() {
  if (!started.load()) return false;
  dvrReadWorker.stop();
  control.returnToLive();
  return true;
}

bool qm_media_engine::setPaused(bool pause) {
  if (!started.load()) return false;
  if (paused.exchange(pause) == pause) return true;
  PlayoutMixer& mixer = control.mixer();
  if (pause) {
    pausePosition.store(mixer.playoutSample());
    mixer.paused.store(1);
    return true;
  }
  try {
    const uint64_t position = pausePosition.load();
    const uint64_t edge = store.liveEdge();
    if (position != 0 && position < edge) {
      const auto point = store.seekPointBehind(edge, edge - position);
      if (point && dvrReadWorker.post(*point)) {
        mixer.paused.store(0);
        return true;
      }
    }
  } catch (...) {
  }
  // The paused audio is not in the archive yet: go on from live.
  dvrReadWorker.stop();
  control.returnToLive();
  mixer.paused.store(0);
  return true;
}

bool qm_media_engine::setVolume(float volume) {
  if (!started.load() || !(volume >= 0.0f && volume <= 2.0f)) return false;
  control.mixer().setVolume(volume);
  return true;
}

bool qm_media_engine::setWindowMinutes(uint32_t minutes) {
  if (minutes < 1 || minutes > 180) return false;
  return store.setWindow(uint64_t{minutes} * kSamplesPerMinute);
}
