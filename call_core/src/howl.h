// Feedback protection: a tone detector for sustained near-pure tones, the howl suppressor
// that notches, mutes or ducks them on the send path, and the loud-sound ducker that catches
// steady sounds building up like a feedback loop.
#pragma once

#include <cstdint>

namespace qm::callcore {

struct ToneDetector {
  double rate = 48000.0;
  uint32_t windowCount = 0;
  double sumX2 = 0, sumX1Sq = 0, sumCross = 0, sumPair2 = 0;
  double x1 = 0, x2 = 0;
  double toneTime = 0, loudTime = 0;
  double lastFrequency = 0;
  uint8_t tonal = 0;
  double rms = 0;
  uint32_t analysisCount = 0;
};

struct HowlNotch {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0, centre = 0;
};

struct HowlSuppressor {
  double rate = 48000.0;
  ToneDetector input, output;
  HowlNotch notches[3];
  int32_t notchCount = 0;
  uint8_t muting = 0, releasing = 0;
  double notchMix = 0, outputGain = 1;
  double toneAbsent = 0, sinceNotch = 0, hold = 10, cycleTime = 0;
  int32_t events = 0;
  double duckGain = 1, duckTarget = 1;
  double calmTime = 0, lastRms = 0;
  int32_t risingWindows = 0;
  int32_t lastAnalysisSeen = 0;
};

bool feedToneDetector(ToneDetector& d, double x);
void resetToneDetector(ToneDetector& d);
void addHowlNotch(HowlSuppressor& h, double frequency);
void runHowlSuppressor(HowlSuppressor& h, int16_t* block, uint32_t n);
bool howlSuppressorHoldsState(const HowlSuppressor& h);

struct DuckGainStage {
  double rate = 48000.0;
  double floor = 0.05;
  double baseHold = 0.4;
  double defaultRelease = 1.5;
  double release = 1.5;
  uint8_t limiterOn = 1;
  double triggerLevel = -120.0;
  double attackFactor = 1.0;
  double gain = 1.0;
  double limiterGain = 1.0;
  double target = 0.0;
  double ceiling = 0.0;
  double hold = 0.0;
  double holdLeft = 0.0;
  double idleTime = 1e9;
  double sinceTrigger = 1e9;
  double recoveryTimer = 0.0;
  int32_t state = 0;
};

struct LoudSoundDucker {
  uint32_t frameFill = 0;
  uint32_t framesStored = 0;
  uint32_t ringIndex = 0;
  double frameSum = 0.0;
  double energies[25] = {};
  uint8_t frameDone = 0;
  DuckGainStage stage;
};

LoudSoundDucker sendSideDucker();
LoudSoundDucker receiveSideDucker();
bool accumulateFrameEnergy(LoudSoundDucker& d, const int16_t* block, uint32_t n);
double recentMeanLevelDb(const LoudSoundDucker& d);
bool levelsSteadyWithin(const LoudSoundDucker& d, uint32_t frames, double spanDb);
bool isSteadyLoudOnset(const LoudSoundDucker& d, double riseDb, double floorDb);
// Starts a duck and escalates the lasting target; `a` is the mean level at the trigger.
void triggerDuck(DuckGainStage& s, double a);
void applyDuckGain(DuckGainStage& s, int16_t* block, uint32_t n);
bool runLoudSoundDucker(LoudSoundDucker& d, int16_t* block, uint32_t n, double referenceDb);
bool duckerEngaged(const LoudSoundDucker& d);

}  // namespace qm::callcore
