// The voice DSP: the profile record, one processing bank (its coefficients, filter states,
// detectors and the spectral denoiser) and one processing instance (two crossfaded banks and the
// dry delay). The exported functions in voice_dsp.cpp own the process-wide state built from these.
#pragma once

#include <cstdint>

namespace qm::callcore {

inline constexpr int kVoiceValues = 70;
inline constexpr int kNoiseBins = 257;
inline constexpr int kStoredProfileFloats = kVoiceValues + kNoiseBins;  // 327
inline constexpr int kProfileFloats = kStoredProfileFloats + 2;          // 329
inline constexpr int kDenoiserSize = 256;
inline constexpr int kDenoiserMax = 512;
inline constexpr int kBlockStatistics = 16;

// Indices of the 70 profile values.
enum VoiceValue : int {
  vDc, vDcHz, vHpf, vHpfHz, vHpfOrder, vEq, vEqHz, vEqDb, vEqQ, vSpectral, vWet, vSpectralRange, vExpMode,
  vExpThreshold, vExpRatio, vExpRange, vExpKnee, vExpOpen, vExpHold, vExpClose, vHysteresis, vLowThreshold,
  vMidThreshold, vHighThreshold, vLowRatio, vMidRatio, vHighRatio, vLowRange, vMidRange, vHighRange, vDeMode,
  vDeHz, vDeQ, vDeSplit, vDeThreshold, vDeRatio, vDeRange, vDeAttack, vDeRelease, vDiagnostic, vComp,
  vCompThreshold, vCompRatio, vCompKnee, vCompAttack, vCompRelease, vCompSlow, vAdaptive, vAssist,
  vAssistFloor, vAssistCeil, vAssistTime, vTrim, vAgc, vAgcTarget, vAgcMax, vAgcNoise, vAgcTime, vPlosive,
  vPlosiveRange, vDeSelectivity, vTransitionMs, vClarityEnabled, vSpeechClarity, vPeakMode, vCeiling,
  vClipKnee, vReserved67, vReserved68, vBypass
};

inline constexpr int kLoudBaselineThreshold = 327;
inline constexpr int kLoudBaselineRatio = 328;

struct VoiceDspProfile {
  float v[kProfileFloats];
};

struct VoiceValueRange {
  float min, max, def;
  bool integer;
};
const VoiceValueRange& voiceValueRange(int index);

void defaultVoiceDspProfile(VoiceDspProfile& p);
void startupVoiceDspProfile(VoiceDspProfile& p);
// The refusal rules of a sent profile, in their order; true when every rule passes.
bool voiceDspProfileValid(uint32_t version, const float* values, uint32_t valueCount, const float* noise,
                          uint32_t noiseCount, float loudThreshold, float loudRatio);
// Rewrites the Refine-derived values of p from the five controls (all finite).
void deriveRefineProfile(VoiceDspProfile& p, float trim, float assist, float loud, float clarity, float noise);

double dbToGain(double db);
double powerToDb(double p);

struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;
  double run(double x) {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

enum class VoiceDspKind : int { Main = 0, Post = 1 };

struct SpectralDenoiser {
  int n = kDenoiserSize, hop = kDenoiserSize / 4, bits = 8;
  double window[kDenoiserMax];
  int bitReverse[kDenoiserMax];
  double twCos[kDenoiserMax / 2], twSin[kDenoiserMax / 2];
  double ring[2][kDenoiserMax], dry[2][kDenoiserMax], ola[2][2 * kDenoiserMax];
  int writeIndex = 0, outIndex = 0, hopCounter = 0;
  double mix = 0;
  bool running = false;
  int warmup = 0;
  double frameGain = 1, framePower = 0;
  int speechHold = 0;
  double rawGain[kDenoiserMax / 2 + 1], smoothGain[kDenoiserMax / 2 + 1];
  double power[kNoiseBins];
  double re[2][kDenoiserMax], im[2][kDenoiserMax];  // each channel's spectrum of the frame
};

struct ExpanderBand {
  double envelope = 0, gain = 1;
  int hold = 0;
  bool open = false;
};

struct VoiceDspBank {
  VoiceDspKind kind = VoiceDspKind::Main;
  double p[kVoiceValues];
  double noise[kNoiseBins];
  double fs = 48000;
  int channels = 1;
  // Filters per channel.
  Biquad hp1[2], hp2[2], eqPeak[2], deBand[2], refBand[2], plosiveLow[2];
  Biquad xLow300[2][2], xHigh300[2][2], xLow4k[2][2], xHigh4k[2][2], xLowLow4k[2][2], xLowHigh4k[2][2];
  Biquad splitLow[2][2], splitHigh[2][2];
  Biquad clarityHp110[2], claritySide[2], clarityLowShelf[2], clarityHighShelf[2];
  double dcB = 0, dcPrevX[2] = {0, 0}, dcPrevY[2] = {0, 0};
  // Smoothing coefficients.
  double c5ms, c8ms, c3ms, c180ms, c2ms, c100ms, c1500ms, c400ms, c1ms, c80ms, c150ms, c1s;
  double cDeAttack, cDeRelease, cCompAttack, cCompRelease, cCompSlow, cAssist, cAgc, cExpOpen, cExpClose;
  int hold60, holdExp;
  // Detectors and gains.
  double plLowFast = 0, plLowSlow = 0, plFullFast = 0, plGain = 1;
  ExpanderBand bands[3];
  double deS = 0, deF = 0, deR = 0, deRatioAvg = 0, deGain = 1;
  double compLevel = 0, compGain = 0, compActivity = 0;
  double assistGain = 0;
  double agcSlow = 0, agcGain = 0;
  int agcSpeech = 0, agcHold = 0;
  double trimGain = 1;
  double clarityEnv = 0, clarityReduction = 0;
  double stats[kBlockStatistics];
  SpectralDenoiser denoiser;
};

// Turns profile floats 0..326 into the bank's values and coefficients; with reset also clears
// the gains and the denoiser.
void configureVoiceDspBank(VoiceDspBank& bank, const float* profile, double fs, int channels, int n, bool reset);
// Runs the bank's stages on one frame (one double per channel, changed in place).
void runVoiceDspFrame(VoiceDspBank& bank, double* frame);

void resetSpectralDenoiser(SpectralDenoiser& d, int n);
void runSpectralDenoiser(VoiceDspBank& bank, double* frame);
// In-place complex transform of the denoiser's n points; the inverse scales by 1/n.
void fftRadix2(const SpectralDenoiser& d, double* re, double* im, bool inverse);

struct VoiceDspInstance {
  VoiceDspBank banks[2];
  double dryLine[2][kDenoiserSize];
  int dryIndex = 0;
  bool dryDelay = true;
  double bypassMix = 0;
  int activeBank = 0, crossfadeCounter = 0, crossfadeLength = 1;
  bool pendingSwitch = false, swapAtEnd = false, prepared = false;
  uint32_t rate = 48000;
  int channels = 2, n = kDenoiserSize;
  float store[kStoredProfileFloats];
};

VoiceDspInstance* createVoiceDspInstance();
void destroyVoiceDspInstance(VoiceDspInstance* instance);
void prepareVoiceDspInstance(VoiceDspInstance& instance, uint32_t rate, VoiceDspKind kind);
void applyVoiceDspProfile(VoiceDspInstance& instance, const float* profile);
bool isVoiceDspInstanceBusy(const VoiceDspInstance& instance);
void processVoiceDspBlock(VoiceDspInstance& instance, float* const* channels, int channelCount, int frames);
void readBlockStatistics(const VoiceDspInstance* instance, float* statistics, float* spectrum);

// What the calibration workers read of the process-wide voice DSP, under its mutex.
struct VoiceDspSnapshot {
  VoiceDspProfile stored;
  float refineNoise;
  uint32_t rate;
};
VoiceDspSnapshot snapshotVoiceDsp();
// Prepared with a sample rate: captures and takes can start.
bool voiceDspAcceptsCapture();

}  // namespace qm::callcore
