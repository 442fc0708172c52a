#pragma once
// The call audio bridge: carries a Friends call's audio between the engine and the call audio
// core library inside the engine process. The audio thread hands each block of the call input to
// writeCaptureBlock (and, for stereo send, writeStereoBlock); a pump thread feeds the core from
// 48 kHz rings, drives its playout (240 frames every 5 ms), reads the decoded room mix, converts
// it to the device rate with a drift correction that keeps the engine's room buffer near 30 ms,
// and moves encoded packets between the core and the app. Announcements are mixed into the
// outgoing voice and confirmed once the core encoded them and their packets left the bridge.
//
// Threads: the audio thread calls writeCaptureBlock, writeStereoBlock and setAutoBypass (no lock,
// no allocation); the pump thread is the only caller of the core's capture, render and read
// functions; the command and session threads call start, stop, the setters, announcements and
// take packets; the thread on which frames arrive calls pushRemoteFrames and releaseRemoteSlot.

#include "graph/cubic_resampler.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace daw {

// The call audio core's entry points the bridge uses, in this order; an entry is null when the
// source lacks the name. Every function returns a 32-bit signed result.
struct CallCoreFunctions {
    std::int32_t (*readDecodedRoomPcm)(std::uint32_t reader, std::int16_t* out, std::int32_t capacity,
                                       std::uint64_t* position) = nullptr;
    std::int32_t (*capturePcm)(const std::int16_t* mono, std::uint32_t frames) = nullptr;
    std::int32_t (*hostStart)() = nullptr;
    std::int32_t (*hostStop)() = nullptr;
    std::int32_t (*hostStartSession)(std::uint64_t* sessionId) = nullptr;
    std::int32_t (*hostStopSession)(std::uint64_t sessionId) = nullptr;
    std::int32_t (*hostRender)(std::uint32_t frames) = nullptr;
    std::int32_t (*readEncodedFrames)(std::uint8_t* buffer, std::int32_t capacity) = nullptr;
    std::int32_t (*enqueueEncodedFramesForSource)(std::uint32_t slot, const std::uint8_t* data,
                                                  std::int32_t length) = nullptr;
    std::int32_t (*releaseSource)(std::uint32_t slot) = nullptr;
    std::int32_t (*hostSetMuted)(std::int32_t muted) = nullptr;
    std::int32_t (*getEncoderStats)(std::uint32_t* record) = nullptr;
    std::int32_t (*setEncoderProfile)(std::uint32_t profile) = nullptr;
    std::int32_t (*setEncoderBitrate)(std::uint32_t bitrate, std::uint32_t second) = nullptr;
    std::int32_t (*setEncoderLoss)(std::uint32_t percent, std::int32_t flag) = nullptr;
    std::int32_t (*setAecMode)(std::uint32_t mode) = nullptr;
    std::int32_t (*setVoiceDspBypass)(std::uint32_t on) = nullptr;
    std::int32_t (*setDriveSender)(std::int32_t on) = nullptr;
    std::int32_t (*setDriveListener)(std::int32_t slot, std::int32_t on) = nullptr;
    std::int32_t (*setDriveParams)(float a, float b, float c) = nullptr;
    std::int32_t (*captureStereoPcm)(const std::int16_t* interleaved, std::uint32_t frames) = nullptr;
    std::int32_t (*setEncoderChannels)(std::uint32_t channels) = nullptr;
};

// Whether the bridge's resamplers can convert `from` to `to`.
bool isConvertibleRatePair(double from, double to);
// Upper bound of one resampling pass's output over n input frames.
std::uint64_t resampledLength(std::uint64_t n, double from, double to);
// Sets the resampler for from → to: box decimation by round(ratio) from a ratio of 2, else the
// fractional step; clears history and phase. False (and nothing changed) for a pair it cannot do.
bool configureCubicResampler(CubicResampler::State& state, double from, double to);
// Complete records (u32 little-endian length, then the payload) at the start of a packet buffer.
std::uint64_t countFrameRecords(const std::uint8_t* data, std::size_t length);

class CallBridge {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using RoomSink = std::function<void(const float* samples, std::size_t count)>;
    using FillGauge = std::function<std::int64_t()>;
    using PacketSink = std::function<void(std::vector<std::uint8_t>&& packet)>;

    static constexpr std::uint64_t kRingFrames = 48000;
    static constexpr std::size_t kMaxBlock = 16384;
    static constexpr std::uint64_t kMaxAnnouncement = 1440000;
    static constexpr std::size_t kQueueSlots = 100;
    static constexpr std::size_t kPoolBuffers = 8;
    static constexpr std::size_t kPacketBufferBytes = 16384;

    struct Options {
        Now now;              // the pump's clock; the steady clock when empty
        bool runPump = true;  // false: no pump thread, the owner calls pumpRound (tests, benchmarks)
    };

    CallBridge();
    explicit CallBridge(Options options);
    ~CallBridge();
    CallBridge(const CallBridge&) = delete;
    CallBridge& operator=(const CallBridge&) = delete;

    // ---- binding the call audio core ----
    static std::string coreLibraryPath();
    static bool bindCoreLibrary(CallCoreFunctions& functions, std::string& error);
    static bool bindLoadedAudioPlugin(CallCoreFunctions& functions);

    // ---- life cycle ----
    bool start(const CallCoreFunctions& functions, RoomSink roomSink, std::string& error, double deviceRate,
               FillGauge fillGauge = {});
    void stop();

    // ---- audio thread ----
    void writeCaptureBlock(const float* samples, std::size_t count) noexcept;
    void writeStereoBlock(const float* program, const float* left, const float* right, std::size_t count) noexcept;
    void setAutoBypass(bool on) noexcept;

    // ---- settings ----
    void setMusicProfile(bool on);
    bool setEncoderTuning(bool highProfile, std::uint32_t kbps, std::uint32_t lossPercent, bool fec);
    void resetEncoderTuning();
    void setMuted(bool muted);
    bool setAecMode(std::uint32_t mode);
    bool setVoiceDspBypass(bool on);
    bool setDriveSender(bool on);
    bool setDriveListener(std::int32_t slot, bool on);
    bool setDriveParams(float a, float b, float c);
    bool setStereoSend(std::uint32_t channels, bool programSource);

    // ---- packets ----
    bool pushRemoteFrames(std::uint32_t slot, const std::uint8_t* data, std::size_t length);
    void releaseRemoteSlot(std::uint32_t slot);
    void setPacketSink(PacketSink sink);
    bool takeOutgoingPackets(std::vector<std::uint8_t>& buffer);
    void recycleBuffer(std::vector<std::uint8_t>&& buffer);

    // ---- announcements ----
    bool playAnnouncement(const float* samples, std::uint64_t count, std::uint64_t& id, std::string& error);
    static void writeDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // ---- state read without a lock ----
    bool active() const { return active_.load(); }
    bool packetMode() const { return packetMode_.load(); }
    bool stereoSend() const { return stereoSend_.load(); }
    std::uint64_t lastIssuedId() const { return lastIssuedId_.load(); }
    std::uint64_t lastCompletedId() const { return lastCompletedId_.load(); }
    std::uint64_t lastFailedId() const { return lastFailedId_.load(); }
    std::uint32_t lastFailReason() const { return lastFailReason_.load(); }
    std::int32_t announcementState() const { return annState_.load(); }
    std::uint64_t acceptedFrames() const { return acceptedFrames_.load(); }
    std::uint64_t deliveredFrames() const { return deliveredFrames_.load(); }
    std::uint64_t droppedFrames() const { return droppedFrames_.load(); }
    std::uint32_t queuedPackets() const { return queueCountMirror_.load(); }
    std::size_t readBufferSize() const { return readBuffer_.size(); }

    // One round of the pump; true when it did work. The pump thread runs it in a loop; with
    // Options::runPump false the owner calls it.
    bool pumpRound();

private:
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
    void applyEncoderSettings();
    void pumpAudio();
    void pumpBegin();
    bool drainCaptureRing();
    void driftCorrection(bool& interpolate, double& step);
    bool readRoomAudio(bool interpolate, double step);
    bool packetStep();
    std::uint64_t readStats(std::uint32_t (&record)[16], bool& ok) const;
    void checkFeedEnd(std::uint64_t r);
    void checkAnnouncementDelivery();
    void giveUpTimer();
    void failAnnouncement(std::uint32_t reason, std::uint64_t id);
    void lossCheck(bool evicted, std::uint64_t records);
    std::vector<std::uint8_t> takeSpareBuffer();

    Options options_;
    Now now_;

    std::mutex apiMutex_;
    std::mutex queueMutex_;
    std::mutex poolMutex_;
    std::mutex sinkMutex_;

    // Settings.
    std::atomic<bool> musicProfile_{false};
    std::uint32_t aecMode_ = 0;
    std::atomic<bool> voiceDspBypass_{false};  // read by the pump
    std::atomic<bool> tuningSet_{false};
    bool tuningHighProfile_ = false;
    std::uint32_t tuningKbps_ = 0;
    std::uint32_t tuningLossPercent_ = 0;
    bool tuningFec_ = false;
    std::atomic<bool> stereoSend_{false};
    std::atomic<std::uint32_t> stereoSource_{1};
    std::atomic<bool> muted_{false};

    // Automatic bypass.
    std::atomic<bool> autoBypassPending_{false};
    std::atomic<std::uint64_t> autoBypassAt_{0};
    std::atomic<bool> autoBypassApplied_{false};  // written by the pump, read by the setter

    // Running state.
    CallCoreFunctions core_{};
    RoomSink roomSink_;
    FillGauge fillGauge_;
    std::atomic<bool> active_{false};
    std::atomic<std::int32_t> inFlight_{0};
    std::atomic<bool> stopRequested_{false};
    double deviceRate_ = 48000.0;
    bool hostStarted_ = false;
    std::uint64_t sessionId_ = 0;
    std::atomic<bool> packetMode_{false};
    std::thread pump_;

    // Rings and buffers.
    std::vector<std::int16_t> captureRing_;
    std::atomic<std::uint64_t> captureWritePos_{0};
    std::atomic<std::uint64_t> captureReadPos_{0};
    std::vector<std::int16_t> stereoRing_;
    std::atomic<std::uint64_t> stereoWritePos_{0};
    std::atomic<std::int64_t> blockStart_{-1};
    std::atomic<std::uint64_t> blockCount_{0};
    std::vector<float> annScratch_;
    bool stereoApplied_ = false;
    std::vector<std::int16_t> stereoSendBuffer_;
    std::vector<float> stereoScratchL_, stereoScratchR_;
    std::vector<float> monoResampled_, stereoResampledL_, stereoResampledR_;
    std::vector<float> silence_;
    std::vector<float> roomOutput_;

    // Resamplers and drift correction.
    CubicResampler::State captureResampler_, stereoResamplerL_, stereoResamplerR_, roomInterpolator_;
    double roomBaseStep_ = 1.0;
    double targetFill_ = 1440.0;
    double errorEma_ = 0.0;
    double errorIntegral_ = 0.0;
    double correction_ = 0.0;
    bool emaPrimed_ = false;
    bool interpolating_ = false;
    double renderBacklogLimit_ = 0.2;

    // Pump-only state.
    std::vector<std::int16_t> pumpPcm_;
    std::vector<float> pumpFloat_;
    std::vector<std::int16_t> pumpSend_;
    Clock::time_point lastRender_{}, lastGauge_{}, lastRound_{};
    double renderCredit_ = 0.0;
    std::uint64_t giveUpSeenId_ = 0;
    double heldSeconds_ = 0.0;

    // Counters.
    std::atomic<std::uint64_t> acceptedFrames_{0};
    std::uint64_t statsBaseProduced_ = 0;
    std::uint64_t statsBaseAll_ = 0;

    // Packet path.
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::vector<std::uint8_t>> bufferPool_;
    std::vector<std::vector<std::uint8_t>> packetQueue_;
    std::size_t queueHead_ = 0;
    std::size_t queueCount_ = 0;
    std::atomic<std::uint32_t> queueCountMirror_{0};
    PacketSink packetSink_;
    std::atomic<std::uint64_t> deliveredFrames_{0};
    std::atomic<std::uint64_t> droppedFrames_{0};

    // Announcements.
    std::vector<float> annSamples_;
    std::atomic<std::uint64_t> annLength_{0};
    std::uint64_t annPos_ = 0;
    std::atomic<std::int32_t> annState_{0};
    std::atomic<std::uint64_t> annId_{0};
    std::atomic<std::uint64_t> lastIssuedId_{0};
    std::atomic<std::uint64_t> lastCompletedId_{0};
    std::atomic<std::uint64_t> lastFailedId_{0};
    std::atomic<std::uint32_t> lastFailReason_{0};
    std::atomic<std::uint64_t> annStartPos_{0};
    std::atomic<std::uint64_t> annLastPos_{0};
    std::atomic<std::uint64_t> annEndPos_{0};
    std::atomic<bool> held_{false};
    std::atomic<std::uint64_t> giveUpId_{0};
    std::atomic<bool> giveUpLinePending_{false};
    std::atomic<bool> ringDropped_{false};
    std::atomic<bool> captureFailed_{false};
    std::atomic<bool> ownPacketsLost_{false};
    std::atomic<std::uint64_t> sentBeforeAnnouncement_{0};
    std::uint64_t acceptedAtEnd_ = 0;
    Clock::time_point feedEndTime_{};
    double ackTimeout_ = 3.0;
};

}  // namespace daw
