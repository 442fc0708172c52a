#include "timeshift/room_time_shift.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::media {

namespace {
constexpr uint64_t kLargestCapacity = 4194304;  // what 88 s and more hold
constexpr float kAudibleGain = 0.0001f;

uint64_t clampPosition(__int128 position, uint64_t low, uint64_t high) {
  if (position < static_cast<__int128>(low)) return low;
  if (position > static_cast<__int128>(high)) return high;
  return static_cast<uint64_t>(position);
}
}  // namespace

uint64_t RoomTimeShift::capacityForSeconds(uint32_t seconds) {
  if (seconds == 0) seconds = 60;
  if (seconds >= 88) return kLargestCapacity;
  return static_cast<uint64_t>(seconds) * kSampleRate;
}

RoomTimeShift::RoomTimeShift(uint32_t seconds)
    : capacity_(capacityForSeconds(seconds)), ring_(new int16_t[capacity_]()) {}

bool RoomTimeShift::post(TimeShiftCommand command) {
  const uint32_t posted = commandsPosted_.load(std::memory_order_relaxed);
  if (posted - commandsTaken_.load(std::memory_order_acquire) >= kCommandSlots) return false;
  commands_[posted % kCommandSlots] = command;
  commandsPosted_.store(posted + 1, std::memory_order_release);
  return true;
}

uint64_t RoomTimeShift::oldest() const {
  return writePosition_ > capacity_ ? writePosition_ - capacity_ : 0;
}

double RoomTimeShift::spanSeconds() const {
  const uint64_t span = writePosition_ - oldest();
  if (span == 0) return 60.0;
  return std::max(1.0, static_cast<double>(span) / kSampleRate);
}

void RoomTimeShift::applyCommands() {
  const uint32_t posted = commandsPosted_.load(std::memory_order_acquire);
  uint32_t taken = commandsTaken_.load(std::memory_order_relaxed);
  for (; taken != posted; ++taken) apply(commands_[taken % kCommandSlots]);
  commandsTaken_.store(taken, std::memory_order_release);
}

void RoomTimeShift::rejoinLive() {
  readPosition_ = writePosition_;
  playing_ = true;
  shifted_ = true;
  gain_ = 0.0f;
  targetGain_ = 1.0f;
  gainStep_ = 1.0f / kFadeSamples;
}

void RoomTimeShift::apply(const TimeShiftCommand& command) {
  const uint64_t w = writePosition_;
  const uint64_t o = oldest();
  bool fade = true;  // every change inside the buffer fades over 240 samples
  switch (command.kind) {
    case TimeShiftCommand::Pause:
      playing_ = false;
      shifted_ = true;
      rejoinPending_ = false;
      targetGain_ = 0.0f;
      break;
    case TimeShiftCommand::Play:
      playing_ = true;
      targetGain_ = 1.0f;
      break;
    case TimeShiftCommand::SeekTo: {
      rejoinPending_ = false;
      shifted_ = true;
      gain_ = 0.0f;
      const double seconds = static_cast<double>(std::max<int64_t>(command.value, 0)) / 1000.0;
      if (seconds < 0.9 * spanSeconds()) {
        readPosition_ = clampPosition(
            static_cast<__int128>(o) + static_cast<__int128>(std::floor(seconds * kSampleRate)), o, w);
        targetGain_ = playing_ ? 1.0f : 0.0f;
      } else {
        rejoinLive();
        fade = false;
      }
      break;
    }
    case TimeShiftCommand::SeekBy: {
      shifted_ = true;
      rejoinPending_ = false;
      gain_ = 0.0f;
      const __int128 delta = static_cast<__int128>(command.value) * (kSampleRate / 1000);
      readPosition_ = clampPosition(static_cast<__int128>(readPosition_) + delta, o, w);
      targetGain_ = playing_ ? 1.0f : 0.0f;
      break;
    }
    case TimeShiftCommand::JumpToLive:
      rejoinPending_ = false;
      rejoinLive();
      fade = false;
      break;
    default:
      fade = false;
      break;
  }
  if (fade) gainStep_ = (targetGain_ - gain_) / kFadeSamples;
}

int RoomTimeShift::render(const int16_t* input, int16_t* output, uint64_t count) {
  applyCommands();
  if (rejoinPending_) {
    rejoinPending_ = false;
    rejoinLive();
  }

  // Append the live block; count never exceeds the capacity, so at most two pieces.
  const uint64_t start = writePosition_ % capacity_;
  const uint64_t first = std::min(count, capacity_ - start);
  std::copy(input, input + first, ring_.get() + start);
  std::copy(input + first, input + count, ring_.get());
  writePosition_ += count;

  if (!shifted_) {
    readPosition_ = writePosition_;
    publish();
    return 0;
  }

  const uint64_t o = oldest();
  readPosition_ = std::max(readPosition_, o);
  for (uint64_t i = 0; i < count; ++i) {
    int16_t sample = 0;
    if ((playing_ || gain_ > kAudibleGain) && readPosition_ < writePosition_) {
      const float value = static_cast<float>(ring_[readPosition_ % capacity_]) * gain_;
      sample = static_cast<int16_t>(std::lround(value));
      ++readPosition_;
    }
    output[i] = sample;
    gain_ = std::clamp(gain_ + gainStep_, 0.0f, 1.0f);
  }

  if (playing_ && readPosition_ < writePosition_) {
    const uint64_t behind = writePosition_ - readPosition_;
    const double heldSeconds = static_cast<double>(readPosition_ - o) / kSampleRate;
    if (behind <= kRejoinDistance || heldSeconds >= 0.9 * spanSeconds()) rejoinPending_ = true;
  } else if (playing_ && gain_ >= 1.0f && targetGain_ >= 1.0f) {
    shifted_ = false;
  }
  publish();
  return 1;
}

void RoomTimeShift::publish() {
  publishedWrite_.store(writePosition_, std::memory_order_relaxed);
  publishedRead_.store(readPosition_, std::memory_order_relaxed);
  publishedPlaying_.store(playing_, std::memory_order_relaxed);
  publishedShifted_.store(shifted_, std::memory_order_relaxed);
  renders_.fetch_add(1, std::memory_order_release);
}

TimeShiftSnapshot RoomTimeShift::snapshot() const {
  TimeShiftSnapshot s;
  s.renders = renders_.load(std::memory_order_acquire);
  s.capacity = capacity_;
  s.writePosition = publishedWrite_.load(std::memory_order_relaxed);
  s.oldest = s.writePosition > capacity_ ? s.writePosition - capacity_ : 0;
  s.readPosition = std::clamp(publishedRead_.load(std::memory_order_relaxed), s.oldest, s.writePosition);
  s.playing = publishedPlaying_.load(std::memory_order_relaxed);
  s.shifted = publishedShifted_.load(std::memory_order_relaxed);
  return s;
}

}  // namespace qm::media
