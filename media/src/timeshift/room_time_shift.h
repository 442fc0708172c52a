#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace qm::media {

// A posted control command; the value is milliseconds for the two seeks.
struct TimeShiftCommand {
  enum Kind : uint8_t { Pause = 0, Play = 1, SeekTo = 2, SeekBy = 3, JumpToLive = 4 };
  uint64_t kind = Pause;
  int64_t value = 0;
};

struct TimeShiftSnapshot {
  uint64_t capacity = 0;
  uint64_t writePosition = 0;
  uint64_t readPosition = 0;
  uint64_t oldest = 0;
  uint64_t renders = 0;
  bool playing = false;
  bool shifted = false;
};

// Keeps the newest room audio (mono, 48 kHz) in a ring and, while the listener is behind
// live, replaces the live block with delayed audio. Commands come from one control thread
// through a lock-free ring; render() runs on one audio thread and neither locks nor allocates.
class RoomTimeShift {
public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kCommandSlots = 16;
  static constexpr uint32_t kFadeSamples = 240;
  static constexpr uint64_t kRejoinDistance = 2400;

  static uint64_t capacityForSeconds(uint32_t seconds);

  explicit RoomTimeShift(uint32_t seconds);  // throws std::bad_alloc when memory is short

  uint64_t capacity() const { return capacity_; }

  // Control thread. False when 16 commands are already waiting.
  bool post(TimeShiftCommand command);

  // Audio thread: 0 live (output untouched), 1 output holds the shifted audio.
  int render(const int16_t* input, int16_t* output, uint64_t count);

  // Any thread.
  TimeShiftSnapshot snapshot() const;

private:
  void applyCommands();
  void apply(const TimeShiftCommand& command);
  void rejoinLive();
  uint64_t oldest() const;
  double spanSeconds() const;
  void publish();

  const uint64_t capacity_;
  std::unique_ptr<int16_t[]> ring_;
  uint64_t writePosition_ = 0;
  uint64_t readPosition_ = 0;
  bool playing_ = true;
  bool shifted_ = false;
  bool rejoinPending_ = false;
  float gain_ = 1.0f;
  float targetGain_ = 1.0f;
  float gainStep_ = 0.0f;

  std::array<TimeShiftCommand, kCommandSlots> commands_{};
  std::atomic<uint32_t> commandsPosted_{0};
  std::atomic<uint32_t> commandsTaken_{0};

  std::atomic<uint64_t> publishedWrite_{0};
  std::atomic<uint64_t> publishedRead_{0};
  std::atomic<uint64_t> renders_{0};
  std::atomic<bool> publishedPlaying_{true};
  std::atomic<bool> publishedShifted_{false};
};

}  // namespace qm::media
