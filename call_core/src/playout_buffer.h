// One source's playout buffer: four seconds of decoded 48 kHz audio between arrival and the
// render path. It keeps a target delay by removing quiet stretches (and, as a last resort, by
// dropping audio), conceals underruns with the room tone through equal-power fades and, in
// adaptive mode, raises its target after an underrun during speech and lets it decay again.
#pragma once

#include <cstdint>

namespace qm::callcore {

// The local room tone as a comfort-noise source: sample p of the 48 kHz stream is the buffer's
// sample at (p × rate / 48000) mod length. A tone shorter than two seconds is not used.
struct RoomToneSampler {
  const float* samples = nullptr;
  uint32_t length = 0;
  uint32_t rate = 0;
  uint32_t length48k() const;
  bool usable() const { return samples && rate > 0 && length48k() >= 96000; }
  float at(uint32_t position) const;
};

struct PlayoutStats {
  float bufferedMs;
  float targetMs;
  uint32_t speechUnderruns;
  uint32_t silenceUnderruns;
  uint32_t overflowDrops;
  uint8_t concealing;
  uint64_t pulledSamples;
  uint64_t starvedSamples;
};

class PlayoutBuffer {
 public:
  static constexpr uint32_t kCapacity = 192000;

  PlayoutBuffer() { reset(); }
  void configure(bool adaptive, float baseMs, float maxMs, bool capAtMax);
  void setFloor(float ms);
  void push(const int16_t* mid, uint32_t count, uint8_t speech, uint8_t dtxGap, const int16_t* side);
  void pull(float* out, uint32_t count, const RoomToneSampler* roomTone, float* sideOut);
  void reset();
  PlayoutStats stats() const;

  bool started() const { return started_ != 0; }
  bool concealing() const { return concealing_ != 0; }
  uint32_t fill() const { return fill_; }

 private:
  uint32_t targetSamples() const;
  uint32_t maxSamples() const;
  void trim();
  uint32_t removeQuiet(uint32_t limit);
  float pop();
  float roomTone(const RoomToneSampler* tone);

  double floorMs_ = 0.0;
  float mid_[kCapacity];
  uint8_t speechFlags_[kCapacity];
  int16_t side_[kCapacity];
  float poppedSide_ = 0.0f;
  float lastSideOut_ = 0.0f;
  float heldSide_ = 0.0f;
  uint32_t writePos_ = 0;
  uint32_t readPos_ = 0;
  uint32_t fill_ = 0;
  uint32_t roomTonePos_ = 0;
  uint8_t adaptive_ = 1;
  double baseMs_ = 40.0;
  double targetMs_ = 40.0;
  double maxMs_ = 100.0;
  uint8_t capAtMax_ = 1;
  uint32_t overflowDrops_ = 0;
  uint8_t concealing_ = 0;
  uint32_t fadeLeft_ = 0;
  uint8_t fadeToConceal_ = 1;
  uint32_t dropFadeLeft_ = 0;
  float lastOut_ = 0.0f;
  float heldOut_ = 0.0f;
  uint8_t hasData_ = 0;
  uint8_t started_ = 0;
  uint64_t sinceSpeechUnderrun_ = 0;
  uint32_t speechUnderruns_ = 0;
  uint32_t silenceUnderruns_ = 0;
  uint8_t lastPulledSpeech_ = 0;
  uint8_t lastUnderrunSilent_ = 0;
  uint8_t pendingUndo_ = 0;
  float undoStepMs_ = 0.0f;
  uint64_t pulledSamples_ = 0;
  uint64_t starvedSamples_ = 0;
};

// Samples in a duration: round(ms × 48).
uint32_t msToSamples(double ms);

}  // namespace qm::callcore
