// Companions of the echo-cancelled send path: the self-echo detector, which notices the user's
// own sent voice coming back 100 to 1000 ms later and lowers the send level, and the send gate,
// which keeps the microphone closed while the near end is quieter than the far end.
#pragma once

#include <cstdint>

namespace qm::callcore {

struct SelfEchoDetector {
  float captureRing[4096] = {};
  float sendRing[4096] = {};
  float correlation[2248] = {};
  uint32_t captureCount = 0, sendCount = 0;
  uint32_t captureGroup = 0, sendGroup = 0;
  float captureGroupSum = 0.0f, sendGroupSum = 0.0f;
  float captureDc = 0.0f, sendDc = 0.0f;
  float gain = 1.0f;
  float depthDb = 0.0f;
  float sinceEchoLike = 1e9f;
  int32_t lastLag = -1;
  int32_t hits = 0;
  uint8_t echoLike = 0;
  uint32_t events = 0;
  int32_t delayMs = 0;
  float peakCorrelation = 0.0f;
  float ratio = 0.0f;
};

struct CallSendGate {
  int16_t delay[3][960] = {};
  uint32_t slot = 0;
  uint8_t open = 0;
  uint32_t blocksAbove = 0, blocksLoud = 0;
  float timeBelowMs = 0.0f;
  float ramp = 0.0f;
  float gainDb = 0.0f;
  float smoothed = 1.0f;
  float sinceLoudMs = 1e9f, sinceStepMs = 1e9f;
  float levelDb = -120.0f;
  uint32_t opens = 0, closes = 0, steps = 0;
};

void recordCaptureEnvelope(SelfEchoDetector& d, const int16_t* block);
void analyseSelfEcho(SelfEchoDetector& d);
void applySelfEchoSuppression(SelfEchoDetector& d, int16_t* block);
void clearSelfEchoDetector(SelfEchoDetector& d);  // keeps the event count

void runSendGate(CallSendGate& g, int16_t* block, float thresholdDb);
void resetSendGate(CallSendGate& g);  // keeps the counters
// A trouble report from another detector: one 6 dB step down while open.
void stepSendGateDown(CallSendGate& g);

}  // namespace qm::callcore
