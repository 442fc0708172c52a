// The process-wide call audio core: one heap object that holds every send-path buffer, its
// owner claim and run flags, the encoder thread and the two frame queues. The in-library
// interface below is what the exported functions and a device path call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "call_resampler.h"
#include "drive_processor.h"
#include "echo_canceller.h"
#include "howl.h"
#include "send_guard.h"
#include "receive_state.h"

struct OpusEncoder;
struct OpusDecoder;

namespace qm::callcore {

inline constexpr uint32_t kBlock = 960;
inline constexpr uint32_t kChunk = 256;
inline constexpr uint32_t kQueueSize = 64;
inline constexpr uint32_t kMaxPacket = 2048;
inline constexpr int32_t kOpusApplication = 2049;

enum CallCoreOwner : int32_t { kOwnerNone = 0, kOwnerDevice = 1, kOwnerHost = 2 };

struct EncoderSettings {
  uint32_t preset = 0;
  uint32_t bitrate20 = 0;
  uint32_t bitrate40 = 0;
  uint8_t flagA = 1;
  uint8_t flagB = 1;
  uint8_t lossFlag = 0;
  uint32_t expectedLoss = 0;
  uint8_t flagC = 0;
  uint32_t complexity = 9;
  uint32_t profileField = 0;
  uint8_t flagD = 0;
  uint32_t frameMs = 20;
  uint32_t channels = 1;
};

bool validEncoderSettings(const EncoderSettings& s);

struct PcmFrameSlot {
  float main[kBlock];
  uint64_t frameIndex;
  uint64_t capturePosition;
  uint8_t voiceState;
  uint8_t flags;
  uint8_t sending;
  uint8_t stereo;
  float second[kBlock];
};

struct EncodedFrameSlot {
  uint8_t payload[kMaxPacket];
  int32_t length;
  uint64_t sequence;
  uint64_t capturePosition;
  uint8_t voiceState;
  uint8_t flags;
  uint8_t format;
  uint8_t channels;
  uint8_t sending;
};

enum FrameFlags : uint8_t { kFlagBoundary = 1, kFlagSilent = 4 };
enum VoiceState : uint8_t { kQuiet = 0, kVoice = 1, kHangover = 2, kNotSending = 4 };

struct EncoderStats {
  std::atomic<uint32_t> preset{0};
  std::atomic<int32_t> reportedBitrate{0};
  std::atomic<int32_t> measuredBitrate{0};
  std::atomic<uint32_t> frameMs{20};
  std::atomic<uint32_t> inDtx{0};
  std::atomic<uint32_t> lossFlagPending{0};
  std::atomic<uint32_t> expectedLoss{0};
  std::atomic<uint32_t> lastPacketBytes{0};
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> bytes{0};
};

struct TestToneState {
  std::atomic<float> frequency{0.0f};
  std::atomic<uint8_t> sweep{0};
  std::atomic<uint32_t> generation{0};
  uint64_t sampleCounter = 0;
  double phase = 0.0;
  double current = 0.0;
  double target = 0.0;
  uint32_t lastGeneration = 0;
};

struct alignas(64) CallCore {
  // encoder settings
  std::mutex settingsLock;
  EncoderSettings pendingSettings;
  std::atomic<uint32_t> settingsGeneration{1};

  // send flags
  std::atomic<uint8_t> leanWire{0};
  std::atomic<uint8_t> legacyReader{0};
  uint8_t silenceMarkerEmitted = 0;
  std::atomic<uint8_t> receiveConcealment{1};

  // encoder statistics
  EncoderStats stats;
  uint64_t recordSequence = 0;

  // codecs
  std::mutex decoderLock;
  OpusEncoder* encoder = nullptr;
  OpusDecoder* decoder = nullptr;

  // run flags
  std::atomic<uint8_t> sendRunning{0};
  std::atomic<uint8_t> receiveRunning{0};
  std::atomic<uint8_t> muted{1};
  std::atomic<uint8_t> monitor{0};
  std::atomic<float> inputGain{1.0f};
  std::atomic<float> outputGain{1.0f};

  // counters
  std::atomic<int32_t> sendOverflows{0};
  std::atomic<int32_t> receivePushFailures{0};
  std::atomic<uint64_t> freshPushFailures{0};

  // encoder shape
  std::atomic<int32_t> encoderChannels{1};

  // drive mode
  std::atomic<uint8_t> driveSender{0};
  std::atomic<float> driveDepth{-30.0f};
  std::atomic<float> driveHold{250.0f};
  std::atomic<float> driveCutoff{120.0f};
  DriveProcessor sendDrive;
  std::atomic<uint8_t> driveListener[8] = {};

  // capture assembly
  int16_t primary[kBlock] = {};
  int16_t right[kBlock] = {};
  const float* rightSource = nullptr;
  uint8_t rightPresent = 0;
  float secondary[kBlock] = {};
  const float* secondarySource = nullptr;
  uint8_t secondaryPresent = 0;
  float secondaryLimiterGain = 1.0f;
  std::atomic<uint32_t> channelMask{3};
  std::atomic<uint8_t> guarded{0};
  std::atomic<uint8_t> stereoCapture{0};
  std::atomic<uint8_t> stereoActive{0};
  uint8_t stereoPathRunning = 0;
  uint8_t rightFromStereoPath = 0;
  float stereoEnvelope = 1.0f;
  float gainEnvelope[kBlock] = {};
  float scratch[kChunk] = {};
  float deviceScratch[kChunk] = {};
  float secondaryScratch[kChunk] = {};
  float primaryResampled[4096] = {};
  float secondaryResampled[4096] = {};

  // send state
  uint32_t samplesInBlock = 0;
  uint8_t sendActive = 0;
  uint32_t sendStartOffset = 0;
  uint8_t forceBoundary = 0;
  uint8_t previousSilent = 1;
  uint8_t fadeInPending = 0;
  uint64_t capturePosition = 0;
  uint64_t frameIndex = 0;
  uint8_t voiceState = kNotSending;
  double hangoverEndMs = 0.0;
  double lastVoiceMs = 0.0;
  float finalBlock[kBlock] = {};
  float captureMeterDb = -120.0f;
  std::atomic<float> captureLevelDb{-120.0f};
  std::atomic<uint8_t> voiceDspBypass{0};
  uint8_t previousBypass = 0;
  uint8_t hookAppliedLastBlock = 0;

  // test tone
  TestToneState tone;

  // PCM frame queue
  PcmFrameSlot pcmQueue[kQueueSize];
  std::atomic<uint32_t> pcmWrite{0};
  std::atomic<uint32_t> pcmRead{0};
  std::mutex pcmLock;
  std::condition_variable pcmCondition;

  // encoded-frame queue
  EncodedFrameSlot encodedQueue[kQueueSize];
  std::atomic<uint32_t> encodedWrite{0};
  std::atomic<uint32_t> encodedRead{0};

  // room state
  std::atomic<uint8_t> roomPermitted{1};
  std::atomic<int32_t> archiveSource{0};
  std::atomic<int32_t> analysisSource{-1};
  std::atomic<float> sourceGain[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  std::atomic<void*> timeshiftHook{nullptr};
  std::atomic<uint64_t> timeshiftUser{0};

  // resamplers: main input, second input, two outputs
  CallResampler primaryResampler;
  CallResampler secondaryResampler;
  CallResampler outputResampler[2];
  uint32_t outputPending[2] = {0, 0};

  // input level meter
  InputLevelMeter inputMeter;
  std::atomic<uint32_t> inputMeterUpdates{0};
  std::atomic<float> inputPeak{0.0f};
  std::atomic<float> inputMeanSquare{0.0f};

  // echo cancellation mode as seen by the chain
  std::atomic<int32_t> aecMode{0};

  // host API section
  std::thread encoderThread;
  std::atomic<int32_t> owner{kOwnerNone};
  std::atomic<uint64_t> claimRefusals{0};
  uint64_t sessionId = 0;
  uint64_t lastSessionId = 0;
  std::atomic<uint64_t> hostCapturesAccepted{0};
  std::atomic<uint64_t> hostCapturesRefused{0};
  std::atomic<uint64_t> hostRendersServed{0};
  std::atomic<uint64_t> hostRendersRefused{0};
  std::atomic<uint64_t> hostStartStopCalls{0};
  std::atomic<uint64_t> sessionConflicts{0};
  std::atomic<uint8_t> hostSessionActive{0};
  std::atomic<int32_t> hostedInUse{0};
  int16_t hostRenderBlock[2048] = {};
  std::atomic<uint8_t> hostRenderBusy{0};

  // echo cancellation and the send level after a (re)start
  CallEchoCanceller aec;
  SendReveal reveal;

  // self-echo detector and send gate, with the read-outs published once per block
  SelfEchoDetector selfEcho;
  CallSendGate gate;
  uint8_t selfEchoArmed = 0;
  uint8_t gateRunning = 0;
  int32_t gateDuckSeen = 0;
  std::atomic<int32_t> selfEchoOut[4] = {};  // events, delay ms, correlation × 100, ratio × 100
  std::atomic<int32_t> gateOut[4] = {};      // opens, closes, steps, open

  // howl suppressor and the two loud-sound duckers
  HowlSuppressor howl;
  LoudSoundDucker sendDucker = sendSideDucker();
  LoudSoundDucker rxDucker = receiveSideDucker();
  std::atomic<int32_t> sendDuckCount{0};
  std::atomic<int32_t> rxDuckCount{0};
  std::atomic<int32_t> sendDuckDepth{0};
  std::atomic<int32_t> rxDuckDepth{0};
  std::atomic<uint8_t> protectionEngaged{0};

  // monitor: the own processed voice copied for the mix, guarded against feedback
  int16_t monitorRing[48000] = {};
  std::atomic<uint32_t> monitorWrite{0};
  std::atomic<uint32_t> monitorRead{0};
  ToneDetector monitorDetector;
  uint8_t monitorTripped = 0;
  uint32_t monitorGenerationSeen = 0;
  std::atomic<uint32_t> monitorGeneration{0};
  std::atomic<uint8_t> feedbackGuard{0};
  std::atomic<uint32_t> feedbackEvents{0};
  std::atomic<int32_t> protectionEvents{0};

  // receive side: source slots, readers and the mix
  ReceiveSide rx;
};

// Process-wide core management.
CallCore* constructCallCore(void* memory);
CallCore* allocateCallCore();
void installCallCore(CallCore* core);
CallCore* currentCallCore();
CallCore* pinCallCore();
void unpinCallCore();
std::mutex& callCoreApiMutex();
bool claimCallCore(CallCore* core, int32_t owner);
void releaseCallCoreClaim(CallCore* core, int32_t owner);
bool openMonoOpusEncoder(CallCore* core);
void closeMonoOpusEncoder(CallCore* core);
bool ensureMonoOpusDecoder(CallCore* core);
void closeMonoOpusDecoder(CallCore* core);
bool isOpusCodecName(CallCore* core, const char* name);
void resetCallSessionState(CallCore* core, bool resetWhisper);
void drainHostedCalls(CallCore* core);
void clearEncodedFrameQueue(CallCore* core);
bool readCallInputLevels(CallCore* core, float* peakDb, float* meanDb);

// Saved settings that outlive a core.
struct SavedCallSettings {
  std::atomic<int32_t> analysisSource{-1};
  std::atomic<float> sourceGain[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  std::atomic<void*> timeshiftHook{nullptr};
  std::atomic<uint64_t> timeshiftUser{0};
  std::atomic<uint8_t> roomPermitted{1};
  std::atomic<uint8_t> receiveConcealment{1};
  EncoderSettings encoder;
  std::atomic<float> toneFrequency{0.0f};
  std::atomic<uint8_t> toneSweep{0};
  std::atomic<int32_t> archiveSource{0};
  std::atomic<uint8_t> leanWire{0};
  std::atomic<uint8_t> voiceDspBypass{0};
  std::atomic<int32_t> aecMode{0};
};
SavedCallSettings& savedCallSettings();
void applySavedCallSettings(CallCore* core);

// Encoder settings, thread and queues.
bool applyEncoderSettings(CallCore* core, const EncoderSettings& settings);
void setCoreLeanWire(CallCore* core, bool on);
bool startCallEncoderThread(CallCore* core);
void joinCallEncoderThread(CallCore* core);
void callEncoderThreadMain(CallCore* core);
int32_t readEncodedFramesV1(CallCore* core, uint8_t* buffer, int32_t capacity);
int32_t readEncodedFramesV2(CallCore* core, uint8_t* buffer, int32_t capacity);
void fillEncoderStats(CallCore* core, uint8_t* out, uint32_t size);

// Capture entries and the send chain.
void setTestTone(CallCore* core, float frequency, bool sweep);
float nextTestToneSample(TestToneState& tone);
int32_t captureMonoInt16(CallCore* core, const int16_t* samples, uint32_t frames);
int32_t captureStereoInt16(CallCore* core, const int16_t* interleaved, uint32_t frames);
void captureCallMonoFloat(CallCore* core, const float* samples, int frames);
void captureCallInterleavedFloat(CallCore* core, const float* samples, int channels, int frames);
bool pickCaptureChannels(const float* input, int step, int count, uint32_t mask, float* voice, float* secondary);
void feedCaptureSamples(CallCore* core, const float* samples, int count, const float* secondary);
void processCaptureBlock(CallCore* core);
void measureStereoGainEnvelope(const float* pre, const int16_t* post, uint32_t count, float& state, float* gains);
void applyVoiceFxHook(CallCore* core, float* block, bool wanted);
bool voiceFxHookEnabled();

// Echo-cancellation mode: the canceller's own and the chain's copy.
void applyCallAecMode(CallCore* core, int32_t mode);

// The receive-side loud-sound ducker on the mixed output (and its side signal).
void runRxLoudSoundDucker(CallCore* core, int16_t* out, uint32_t n, int16_t* sideOut);

// Receive side: slots, the mix and the decoded-audio readers.
void initReceiveSide(CallCore* core);
void resetSourceSlot(CallCore* core, uint32_t slot);
void resetAllCallSources(CallCore* core);
void snapshotPlayoutStats(CallSourceSlot& slot);
void reportReceivedChannels(CallCore* core, uint32_t slot, int32_t channels);

// The whisper stream; `now` is the core clock in ms (NaN: read it).
int32_t enqueueWhisperBatch(CallCore* core, uint32_t slot, const uint8_t* records, int32_t length, double now,
                            bool startThread);
void releaseWhisperPackets(CallCore* core, uint32_t slot, double now, double hold, uint32_t limit);
void adjustWhisperTarget(CallCore* core, double now);
void resetReorderBuffer(CallCore* core, uint32_t slot);
void stopWhisperThread(CallCore* core);
void resetWhisperSource(CallCore* core);
bool pushDecodedAudio(CallCore* core, uint32_t slot, const int16_t* mid, uint32_t count, uint8_t speech,
                      uint8_t dtxGap, const int16_t* side);
void mixReceivedSources(CallCore* core, int16_t* out, uint32_t frames, int16_t* sideOut);
void renderCallMonoFloat(CallCore* core, float* out, uint32_t frames, uint32_t deviceRate);
void renderCallStereoFloat(CallCore* core, float* out, uint32_t frames, uint32_t deviceRate);
void writeDecodedRoom(DecodedRoomRing& ring, const int16_t* samples, uint32_t n);
void handOverDecodedRoom(DecodedRoomRing& ring);
double callCoreClockMs();

// Keeps the caller's floating-point mode but flushes denormals for the scope.
class DenormalFlushScope {
 public:
  DenormalFlushScope();
  ~DenormalFlushScope();
  DenormalFlushScope(const DenormalFlushScope&) = delete;
  DenormalFlushScope& operator=(const DenormalFlushScope&) = delete;

 private:
  unsigned saved_ = 0;
};

}  // namespace qm::callcore
