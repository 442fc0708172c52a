// Acoustic echo cancellation of the call's own rendered output over speexdsp, with the
// engagement state machine that chooses between the cancelled and the unprocessed capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct SpeexEchoState_;

namespace qm::callcore {

inline constexpr uint32_t kEchoRing = 16384;

struct CallEchoCanceller {
  ~CallEchoCanceller();
  std::atomic<int32_t> mode{0};
  std::atomic<SpeexEchoState_*> state{nullptr};
  std::mutex creationLock;
  int16_t referenceRing[kEchoRing] = {};
  std::atomic<uint64_t> referenceWritten{0};
  uint64_t referenceRead = 0;
  uint8_t aligned = 0;
  int16_t farEnd[960] = {};
  int16_t output[960] = {};
  double inputEnergy[10] = {};
  double outputEnergy[10] = {};
  double farEndLevels[10] = {-200, -200, -200, -200, -200, -200, -200, -200, -200, -200};
  uint32_t ringIndex = 0;
  uint32_t quietBlocks = 0;
  uint32_t farEndSilence = 0;
  uint32_t stall = 0;
  uint32_t candidate = 0;
  uint32_t blocksRun = 0;
  uint8_t engaged = 0;
  uint8_t warmUp = 1;
  uint32_t warmUpBlocks = 0;
  float wet = 0.0f;
  uint8_t active = 0;
  uint8_t previousActive = 0;
  int32_t hold = 0;
  uint8_t farEndActive = 0;
  std::atomic<int32_t> engagedOrFading{0};
  std::atomic<int32_t> idle{0};
  std::atomic<float> farEndLevel{-120.0f};
  std::atomic<float> reductionRatio{0.0f};
  std::atomic<float> reductionDb{0.0f};
  std::atomic<int32_t> engagements{0};
  std::atomic<int32_t> switches{0};
};

// Warm-up, fade-in and reveal of the send level while echo cancellation is on.
struct SendReveal {
  uint32_t warmUpSamples = 0;
  uint32_t fadeInSamples = 72000;
  uint8_t started = 0;
  float levelDb = -15.0f;
  float timer = 0.0f;
  float elapsed = 0.0f;
  float gain = 1.0f;
  int32_t duckCountSeen = 0;
  int32_t howlCountSeen = 0;
};

struct EchoStatus {
  int32_t mode, engagedOrFading, idle;
  float farEndLevel, reductionRatio, reductionDb;
  int32_t engagements, switches;
};

void setEchoCancellerMode(CallEchoCanceller& aec, int32_t mode);
void appendEchoReference(CallEchoCanceller& aec, const int16_t* samples, uint32_t count);
void processEchoCanceller(CallEchoCanceller& aec, int16_t* block, bool wanted);
EchoStatus readEchoCancellerStatus(const CallEchoCanceller& aec);

// The send level after a (re)start: silent while no far end has been heard for up to 4 s, a
// 1.5 s fade-in, then a reveal from -15 dB in 3 dB steps. `duckCount` and `howlCount` are the
// event counts whose change lowers the reveal level again.
void runSendReveal(SendReveal& r, int16_t* block, bool farEndPresent, bool cancellerEngaged, int32_t duckCount,
                   int32_t howlCount);
void clearSendReveal(SendReveal& r);
void completeSendReveal(SendReveal& r);

}  // namespace qm::callcore
