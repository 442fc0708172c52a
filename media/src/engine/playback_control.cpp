#include "engine/playback_control.h"

namespace qm::media {

bool PlatformPcmHlsDecoder::open(const char* a, const char* b) {
  if (a == nullptr || b == nullptr || *a == '\0' || *b == '\0') return false;
  firstAudioSignalled_.store(false);
  active_.store(true);
  return true;
}

void PlatformPcmHlsDecoder::audioArrived() {
  if (active_.load() && !firstAudioSignalled_.exchange(true) && notify_.started) notify_.started();
}

PlaybackControl::PlaybackControl()
    : port_(std::make_unique<PlatformPcmHlsDecoder>(HlsDecoderPort::Notifications{
          [this] { started(); }, [this] { stalled(); }, [this] { resumed(); }, [this] { failed(); }})) {}

bool PlaybackControl::transition(MediaState from, MediaState to) {
  auto expected = static_cast<uint8_t>(from);
  return state_.compare_exchange_strong(expected, static_cast<uint8_t>(to));
}

bool PlaybackControl::start(const char* a, const char* b) {
  if (!transition(MediaState::Idle, MediaState::Starting)) return false;
  if (a == nullptr) {
    state_.store(static_cast<uint8_t>(MediaState::Failed));
    return false;
  }
  state_.store(static_cast<uint8_t>(MediaState::Opened));
  if (!port_->open(a, b)) {
    state_.store(static_cast<uint8_t>(MediaState::Failed));
    return false;
  }
  mixer_.mode.store(static_cast<uint8_t>(PlayoutMode::Live));
  return true;
}

void PlaybackControl::stop() {
  mixer_.mode.store(static_cast<uint8_t>(PlayoutMode::None));
  port_->close();
  mixer_.paused.store(0);
  state_.store(static_cast<uint8_t>(MediaState::Idle));
}

void PlaybackControl::started() { transition(MediaState::Opened, MediaState::Live); }

void PlaybackControl::stalled() { transition(MediaState::Live, MediaState::Stalled); }

void PlaybackControl::resumed() {
  if (!transition(MediaState::Stalled, MediaState::Live)) transition(MediaState::Reserved, MediaState::Live);
}

void PlaybackControl::failed() {
  mixer_.mode.store(static_cast<uint8_t>(PlayoutMode::None));
  state_.store(static_cast<uint8_t>(MediaState::Failed));
}

uint64_t PlaybackControl::beginSeek() {
  uint8_t current = state_.load();
  do {
    if (current < static_cast<uint8_t>(MediaState::Live) || current > static_cast<uint8_t>(MediaState::Dvr)) return 0;
  } while (!state_.compare_exchange_weak(current, static_cast<uint8_t>(MediaState::Seeking)));
  const uint64_t generation = ++seekCounter_;
  mixer_.requestedGeneration.store(generation);
  return generation;
}

bool PlaybackControl::seekEstablished(uint64_t generation) {
  if (state() != MediaState::Seeking || seekCounter_.load() != generation) return false;
  mixer_.mode.store(static_cast<uint8_t>(PlayoutMode::Dvr));
  return transition(MediaState::Seeking, MediaState::Dvr);
}

void PlaybackControl::returnToLive() {
  if (!transition(MediaState::Seeking, MediaState::ReturningToLive) &&
      !transition(MediaState::Dvr, MediaState::ReturningToLive)) {
    return;
  }
  mixer_.requestedGeneration.store(++seekCounter_);
  mixer_.mode.store(static_cast<uint8_t>(PlayoutMode::Live));
  state_.store(static_cast<uint8_t>(MediaState::Live));
}

}  // namespace qm::media
