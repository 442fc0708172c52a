#include "graph/call_bridge.h"

#include "base/qmlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace daw {

namespace {

constexpr double kCallRate = 48000.0;
constexpr std::uint32_t kChunkFrames = 960;
constexpr std::uint32_t kRenderFrames = 240;
constexpr std::int32_t kRoomReadFrames = 2048;

bool nearWhole(double r) { return std::fabs(r - std::round(r)) <= 1e-9; }

std::int16_t toPcm16(float s) {
    const double v = std::clamp(static_cast<double>(s), -1.0, 1.0) * 32767.0;
    return static_cast<std::int16_t>(std::round(v));  // halves away from zero
}

std::uint64_t readU64(const std::uint32_t* record, std::size_t byteOffset) {
    std::uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(record) + byteOffset, sizeof v);
    return v;
}

double seconds(CallBridge::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

bool isConvertibleRatePair(double from, double to) {
    if (to == kCallRate) {
        if (from == kCallRate || (from >= 16000.0 && from < kCallRate)) return true;
        const double r = from / kCallRate;
        return r > 1.0 && r <= 4.0 && nearWhole(r);
    }
    if (from == to) return true;
    if (from < 8000.0 || to < 16000.0) return false;
    const double r = from / to;
    if (r < 2.0) return r >= 0.25;
    return nearWhole(r) && r <= 4.0;
}

std::uint64_t resampledLength(std::uint64_t n, double from, double to) {
    if (from < 2.0 * to) return static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * to / from)) + 2;
    return n / static_cast<std::uint64_t>(std::llround(from / to)) + 1;
}

bool configureCubicResampler(CubicResampler::State& state, double from, double to) {
    if (!isConvertibleRatePair(from, to)) return false;
    const double ratio = from / to;
    CubicResampler::State s;
    if (from < 2.0 * to) {
        s.decimation = 1;
        s.step = ratio;
    } else {
        s.decimation = static_cast<int>(std::lround(ratio));
        s.step = 1.0;
    }
    state = s;
    return true;
}

std::uint64_t countFrameRecords(const std::uint8_t* data, std::size_t length) {
    std::uint64_t records = 0;
    std::size_t at = 0;
    while (data != nullptr && length - at >= 4) {
        const std::uint32_t size = static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
                                   static_cast<std::uint32_t>(data[at + 2]) << 16 |
                                   static_cast<std::uint32_t>(data[at + 3]) << 24;
        if (size > length - at - 4) break;
        at += 4 + size;
        ++records;
    }
    return records;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

CallBridge::CallBridge() : CallBridge(Options{}) {}

CallBridge::CallBridge(Options options) : options_(std::move(options)), now_(options_.now) {}

CallBridge::~CallBridge() { stop(); }

bool CallBridge::start(const CallCoreFunctions& functions, RoomSink roomSink, std::string& error, double deviceRate,
                       FillGauge fillGauge) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (active_.load()) {
        error = "the call audio bridge is already active";
        return false;
    }
    if (functions.readDecodedRoomPcm == nullptr || functions.capturePcm == nullptr || !roomSink) {
        error = "the call audio bridge needs the audio core read/capture functions";
        return false;
    }
    if (!isConvertibleRatePair(deviceRate, kCallRate) || !isConvertibleRatePair(kCallRate, deviceRate)) {
        error = "the Friends call audio cannot convert between 48 kHz and the device rate of " +
                std::to_string(std::llround(deviceRate)) + " Hz";
        return false;
    }
    sessionId_ = 0;
    const bool sessions = functions.hostStartSession != nullptr && functions.hostStopSession != nullptr;
    const std::int32_t started = sessions ? functions.hostStartSession(&sessionId_)
                                          : (functions.hostStart != nullptr ? functions.hostStart() : 0);
    if (started != 1) {
        sessionId_ = 0;
        switch (started) {
            case -2: error = "the audio core is already running on an audio device; stop it before a call"; break;
            case -3: error = "the audio core is already running another host session"; break;
            case -1: error = "the audio core has not been created yet"; break;
            default: error = "the audio core could not start for the call"; break;
        }
        return false;
    }
    hostStarted_ = true;
    const bool packets = functions.readEncodedFrames != nullptr && functions.enqueueEncodedFramesForSource != nullptr &&
                         functions.releaseSource != nullptr && functions.hostSetMuted != nullptr;

    // The packet path: read buffer, empty queue, full pool.
    if (readBuffer_.empty()) readBuffer_.assign(kPacketBufferBytes, 0);
    {
        std::lock_guard<std::mutex> queueLock(queueMutex_);
        packetQueue_.resize(kQueueSlots);
        for (auto& slot : packetQueue_) {
            if (!slot.empty() || slot.capacity() > 0) recycleBuffer(std::move(slot));
            slot = {};
        }
        queueHead_ = queueCount_ = 0;
        queueCountMirror_.store(0);
    }
    {
        std::lock_guard<std::mutex> poolLock(poolMutex_);
        while (bufferPool_.size() < kPoolBuffers) {
            std::vector<std::uint8_t> buffer;
            buffer.reserve(kPacketBufferBytes);
            bufferPool_.push_back(std::move(buffer));
        }
    }

    // Fixed buffers, kept from the first start on.
    if (captureRing_.empty()) {
        captureRing_.assign(kRingFrames, 0);
        stereoRing_.assign(2 * kRingFrames, 0);
        annScratch_.assign(kMaxBlock, 0.0f);
        stereoSendBuffer_.assign(2 * kChunkFrames, 0);
        stereoScratchL_.assign(kMaxBlock, 0.0f);
        stereoScratchR_.assign(kMaxBlock, 0.0f);
        silence_.assign(kMaxBlock, 0.0f);
        annSamples_.assign(kMaxAnnouncement, 0.0f);
    }
    stereoWritePos_.store(0);
    blockStart_.store(-1);
    blockCount_.store(0);

    deviceRate_ = deviceRate;
    configureCubicResampler(captureResampler_, deviceRate, kCallRate);
    configureCubicResampler(stereoResamplerL_, deviceRate, kCallRate);
    configureCubicResampler(stereoResamplerR_, deviceRate, kCallRate);
    if (deviceRate != kCallRate) {
        const auto n = static_cast<std::size_t>(resampledLength(kMaxBlock, deviceRate, kCallRate));
        monoResampled_.assign(n, 0.0f);
        stereoResampledL_.assign(n, 0.0f);
        stereoResampledR_.assign(n, 0.0f);
    } else {
        monoResampled_.clear();
        stereoResampledL_.clear();
        stereoResampledR_.clear();
    }
    configureCubicResampler(roomInterpolator_, kCallRate, deviceRate);
    roomBaseStep_ = roomInterpolator_.step;

    fillGauge_ = std::move(fillGauge);
    interpolating_ = false;
    if (deviceRate != kCallRate || fillGauge_) {
        const auto g = resampledLength(kRoomReadFrames, kCallRate, deviceRate);
        roomOutput_.assign(static_cast<std::size_t>(g + g / 40 + 16), 0.0f);
    }
    targetFill_ = std::max(1.0, 0.03 * deviceRate);
    errorEma_ = errorIntegral_ = correction_ = 0.0;
    emaPrimed_ = false;

    // Announcement state; the outcome fields and the issued ids carry over.
    annLength_.store(0);
    annPos_ = 0;
    giveUpId_.store(0);
    annId_.store(0);
    annState_.store(0);
    held_.store(false);
    giveUpLinePending_.store(false);

    captureWritePos_.store(0);
    captureReadPos_.store(0);
    acceptedFrames_.store(0);
    statsBaseProduced_ = statsBaseAll_ = 0;
    deliveredFrames_.store(0);
    droppedFrames_.store(0);
    if (functions.getEncoderStats != nullptr) {
        std::uint32_t record[16] = {64};
        if (functions.getEncoderStats(record) == 0) {
            statsBaseProduced_ = readU64(record, 40);
            statsBaseAll_ = statsBaseProduced_ + readU64(record, 56);
        }
    }
    packetMode_.store(packets);
    core_ = functions;

    applyEncoderSettings();
    if (aecMode_ != 0 && core_.setAecMode != nullptr) core_.setAecMode(aecMode_);

    stereoSource_.store(1);
    stereoSend_.store(false);
    stereoApplied_ = false;
    autoBypassPending_.store(false);
    autoBypassApplied_.store(false);
    autoBypassAt_.store(0);
    if (core_.setVoiceDspBypass != nullptr) core_.setVoiceDspBypass(voiceDspBypass_.load() ? 1 : 0);
    if (core_.setDriveSender != nullptr) core_.setDriveSender(0);

    roomSink_ = std::move(roomSink);
    stopRequested_.store(false);
    muted_.store(false);
    pumpBegin();
    active_.store(true);
    if (options_.runPump) {
        try {
            pump_ = std::thread([this] { pumpAudio(); });
        } catch (const std::system_error&) {
            // Undo what start did, so that the core and the bridge are as before.
            active_.store(false);
            packetMode_.store(false);
            if (sessionId_ != 0 && core_.hostStopSession != nullptr) core_.hostStopSession(sessionId_);
            else if (core_.hostStop != nullptr) core_.hostStop();
            hostStarted_ = false;
            sessionId_ = 0;
            error = "the call audio bridge could not start its worker thread";
            return false;
        }
    }
    return true;
}

void CallBridge::stop() {
    std::lock_guard<std::mutex> lock(apiMutex_);
    active_.store(false);
    while (inFlight_.load() != 0) std::this_thread::yield();
    stopRequested_.store(true);
    if (pump_.joinable()) pump_.join();
    packetMode_.store(false);
    if (stereoSend_.exchange(false) && core_.setEncoderChannels != nullptr) core_.setEncoderChannels(1);
    stereoApplied_ = false;
    const bool music = musicProfile_.exchange(false);
    const bool tuned = tuningSet_.exchange(false);
    if ((music || tuned) && core_.setEncoderProfile != nullptr) core_.setEncoderProfile(0);
    if (giveUpLinePending_.exchange(false)) writeDiagnostic("[callbridge] announcement failed reason=8 (pump gave up)\n");
    const std::int32_t state = annState_.load();
    if (state >= 2 && state <= 4) failAnnouncement(1, lastIssuedId_.load());
    if (core_.hostStop != nullptr && hostStarted_) {
        if (sessionId_ != 0 && core_.hostStopSession != nullptr) core_.hostStopSession(sessionId_);
        else core_.hostStop();
        hostStarted_ = false;
        sessionId_ = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

void CallBridge::applyEncoderSettings() {
    if (core_.setEncoderProfile == nullptr) return;
    const bool tuned = tuningSet_.load();
    const std::uint32_t profile = musicProfile_.load() || (tuned && tuningHighProfile_) ? 2 : 0;
    if (tuned || profile == 2) core_.setEncoderProfile(profile);
    if (!tuned) return;
    if (tuningKbps_ != 0 && core_.setEncoderBitrate != nullptr) core_.setEncoderBitrate(tuningKbps_ * 1000, 0);
    if (core_.setEncoderLoss != nullptr) core_.setEncoderLoss(tuningLossPercent_, tuningFec_ ? 1 : 0);
}

void CallBridge::setMusicProfile(bool on) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    musicProfile_.store(on);
    if (!active_.load() || core_.setEncoderProfile == nullptr) return;
    if (!on && !tuningSet_.load()) core_.setEncoderProfile(0);
    else applyEncoderSettings();
}

bool CallBridge::setEncoderTuning(bool highProfile, std::uint32_t kbps, std::uint32_t lossPercent, bool fec) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    tuningHighProfile_ = highProfile;
    tuningKbps_ = std::min<std::uint32_t>(kbps, 160);
    tuningLossPercent_ = std::min<std::uint32_t>(lossPercent, 100);
    tuningFec_ = fec;
    tuningSet_.store(true);
    if (active_.load()) applyEncoderSettings();
    return core_.setEncoderBitrate != nullptr && core_.setEncoderLoss != nullptr;
}

void CallBridge::resetEncoderTuning() {
    std::lock_guard<std::mutex> lock(apiMutex_);
    const bool was = tuningSet_.exchange(false);
    if (active_.load() && was && core_.setEncoderProfile != nullptr) core_.setEncoderProfile(musicProfile_.load() ? 2 : 0);
}

void CallBridge::setMuted(bool muted) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    muted_.store(muted);
    if (active_.load() && packetMode_.load()) core_.hostSetMuted(muted ? 1 : 0);
}

bool CallBridge::setAecMode(std::uint32_t mode) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    aecMode_ = mode < 3 ? mode : 0;
    if (!active_.load()) return true;
    return core_.setAecMode != nullptr && core_.setAecMode(aecMode_) == 0;
}

bool CallBridge::setVoiceDspBypass(bool on) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    voiceDspBypass_.store(on);
    if (!active_.load()) return true;
    return core_.setVoiceDspBypass != nullptr && core_.setVoiceDspBypass(on || autoBypassApplied_.load() ? 1 : 0) == 0;
}

bool CallBridge::setDriveSender(bool on) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (!active_.load()) return true;
    return core_.setDriveSender != nullptr && core_.setDriveSender(on ? 1 : 0) == 1;
}

bool CallBridge::setDriveListener(std::int32_t slot, bool on) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (!active_.load()) return true;
    return core_.setDriveListener != nullptr && core_.setDriveListener(slot, on ? 1 : 0) == 1;
}

bool CallBridge::setDriveParams(float a, float b, float c) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (!active_.load()) return true;
    return core_.setDriveParams != nullptr && core_.setDriveParams(a, b, c) == 1;
}

bool CallBridge::setStereoSend(std::uint32_t channels, bool programSource) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    stereoSource_.store(programSource ? 1 : 0);
    if (channels != 2) {
        stereoSend_.store(false);
        return true;
    }
    if (core_.captureStereoPcm == nullptr || core_.setEncoderChannels == nullptr) return false;
    stereoSend_.store(true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Audio thread

namespace {
// Counts an audio-thread call into the bridge for as long as it runs.
struct InFlight {
    explicit InFlight(std::atomic<std::int32_t>& c) : count(c) { count.fetch_add(1); }
    ~InFlight() { count.fetch_sub(1); }
    std::atomic<std::int32_t>& count;
};
}  // namespace

void CallBridge::writeCaptureBlock(const float* samples, std::size_t count) noexcept {
    InFlight guard(inFlight_);
    if (!active_.load() || captureRing_.empty()) return;
    if (deviceRate_ != kCallRate) {
        const std::size_t n = std::min(count, kMaxBlock);
        count = CubicResampler::process(captureResampler_, samples != nullptr ? samples : silence_.data(), n,
                                        monoResampled_.data());
        samples = monoResampled_.data();
    }

    // Announcement step: start a queued announcement, give up, or decide the hold.
    bool inPlay = false, mixing = false;
    std::int32_t state = annState_.load();
    if (state == 1) {
        annPos_ = 0;
        ringDropped_.store(false);
        captureFailed_.store(false);
        annStartPos_.store(captureWritePos_.load());
        annLastPos_.store(captureWritePos_.load());
        annState_.store(2);
        state = 2;
    }
    if (state == 2) {
        const std::uint64_t id = annId_.load();
        if (giveUpId_.load() == id) {
            // The pump writes the reason's line: this thread touches no file.
            lastFailReason_.store(8);
            lastFailedId_.store(id);
            held_.store(false);
            annState_.store(0);
            giveUpLinePending_.store(true);
        } else {
            bool hold = false;
            if (packetMode_.load()) {
                const std::uint32_t queued = queueCountMirror_.load();
                hold = queued > 74 || (held_.load() && queued > 49);
            }
            held_.store(hold);
            mixing = !hold;
            inPlay = true;
        }
    }

    const std::uint64_t write = captureWritePos_.load();
    const bool fits = write - captureReadPos_.load() + count <= kRingFrames;
    blockStart_.store(fits && count <= kMaxBlock ? static_cast<std::int64_t>(write) : -1);
    blockCount_.store(count);
    const std::uint64_t length = annLength_.load();
    for (std::size_t i = 0; i < count; ++i) {
        float a = 0.0f;
        if (mixing && annPos_ < length) a = annSamples_[annPos_++];
        const float s = (samples != nullptr ? samples[i] : 0.0f) + a;
        if (count <= kMaxBlock) annScratch_[i] = a;
        if (fits) captureRing_[(write + i) % kRingFrames] = toPcm16(s);
    }
    if (fits) captureWritePos_.store(write + count);

    // End step.
    if (inPlay) {
        if (mixing && fits) annLastPos_.store(captureWritePos_.load());
        if (mixing && !fits) ringDropped_.store(true);
        if (annPos_ >= length) {
            annEndPos_.store(captureWritePos_.load());
            held_.store(false);
            std::int32_t expected = 2;
            annState_.compare_exchange_strong(expected, 3);
        }
    }
}

void CallBridge::writeStereoBlock(const float* program, const float* left, const float* right,
                                  std::size_t count) noexcept {
    InFlight guard(inFlight_);
    if (!active_.load() || stereoRing_.empty() || blockStart_.load() < 0 || count < 1 || count > kMaxBlock) return;
    constexpr float g = 0.70710677f;
    float* L = stereoScratchL_.data();
    float* R = stereoScratchR_.data();
    if (stereoSource_.load() == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            const float voice = left != nullptr ? g * left[i] : 0.0f;
            L[i] = (program != nullptr ? program[2 * i] : 0.0f) + voice;
            R[i] = (program != nullptr ? program[2 * i + 1] : 0.0f) + voice;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            L[i] = left != nullptr ? left[i] : 0.0f;
            R[i] = right != nullptr ? right[i] : L[i];
        }
    }
    if (deviceRate_ != kCallRate) {
        const std::size_t nl = CubicResampler::process(stereoResamplerL_, L, count, stereoResampledL_.data());
        const std::size_t nr = CubicResampler::process(stereoResamplerR_, R, count, stereoResampledR_.data());
        if (nl != nr) return;
        L = stereoResampledL_.data();
        R = stereoResampledR_.data();
        count = nl;
    }
    if (count != blockCount_.load() || count > kMaxBlock) return;
    const auto start = static_cast<std::uint64_t>(blockStart_.load());
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>((start + i) % kRingFrames);
        stereoRing_[2 * at] = toPcm16(annScratch_[i] + L[i]);
        stereoRing_[2 * at + 1] = toPcm16(annScratch_[i] + R[i]);
    }
    stereoWritePos_.store(start + count);
}

void CallBridge::setAutoBypass(bool on) noexcept {
    if (on != autoBypassPending_.load()) {
        autoBypassAt_.store(captureWritePos_.load());
        autoBypassPending_.store(on);
    }
}

// ---------------------------------------------------------------------------------------------
// Pump

void CallBridge::pumpBegin() {
    pumpPcm_.assign(kRoomReadFrames, 0);
    pumpFloat_.assign(kRoomReadFrames, 0.0f);
    pumpSend_.assign(kChunkFrames, 0);
    const auto t = now();
    lastRender_ = lastGauge_ = lastRound_ = t;
    renderCredit_ = 0.0;
    giveUpSeenId_ = 0;
    heldSeconds_ = 0.0;
}

void CallBridge::pumpAudio() {
    while (!stopRequested_.load()) {
        if (!pumpRound()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool CallBridge::pumpRound() {
    if (giveUpLinePending_.exchange(false)) writeDiagnostic("[callbridge] announcement failed reason=8 (pump gave up)\n");
    bool work = drainCaptureRing();
    checkAnnouncementDelivery();

    if (core_.hostRender != nullptr) {
        const auto t = now();
        renderCredit_ += seconds(t - lastRender_) * kCallRate;
        lastRender_ = t;
        renderCredit_ = std::min(renderCredit_, renderBacklogLimit_ * kCallRate);
        while (renderCredit_ >= kRenderFrames && !stopRequested_.load()) {
            core_.hostRender(kRenderFrames);
            renderCredit_ -= kRenderFrames;
        }
    }

    bool interpolate = deviceRate_ != kCallRate;
    double step = roomBaseStep_;
    if (fillGauge_) driftCorrection(interpolate, step);
    if (readRoomAudio(interpolate, step)) work = true;
    if (core_.readEncodedFrames != nullptr && packetStep()) work = true;
    giveUpTimer();
    return work;
}

bool CallBridge::drainCaptureRing() {
    const std::uint64_t w = captureWritePos_.load();
    std::uint64_t r = captureReadPos_.load();
    checkFeedEnd(r);
    if (w == r) return false;
    while (r < w) {
        if (stopRequested_.load()) return true;
        if (autoBypassPending_.load() != autoBypassApplied_.load() && autoBypassAt_.load() <= r) {
            const bool applied = autoBypassPending_.load();
            autoBypassApplied_.store(applied);
            if (core_.setVoiceDspBypass != nullptr) core_.setVoiceDspBypass(applied || voiceDspBypass_.load() ? 1 : 0);
        }
        std::uint64_t chunk = std::min<std::uint64_t>(w - r, kChunkFrames);
        const std::uint64_t bypassAt = autoBypassAt_.load();
        if (autoBypassPending_.load() != autoBypassApplied_.load() && r < bypassAt) chunk = std::min(chunk, bypassAt - r);
        const bool stereo = stereoSend_.load() && core_.captureStereoPcm != nullptr;
        if (stereo) {
            const std::uint64_t sw = stereoWritePos_.load();
            if (sw <= r) return true;  // the stereo writer has not got this far yet
            chunk = std::min(chunk, sw - r);
        }
        if (stereo != stereoApplied_ && core_.setEncoderChannels != nullptr) {
            stereoApplied_ = stereo;
            core_.setEncoderChannels(stereo ? 2 : 1);
        }
        const auto n = static_cast<std::uint32_t>(chunk);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t at = static_cast<std::size_t>((r + i) % kRingFrames);
            if (stereo) {
                stereoSendBuffer_[2 * i] = stereoRing_[2 * at];
                stereoSendBuffer_[2 * i + 1] = stereoRing_[2 * at + 1];
            } else {
                pumpSend_[i] = captureRing_[at];
            }
        }
        bool accepted = false;
        for (int offer = 0; offer < 8; ++offer) {
            const std::int32_t result = stereo ? core_.captureStereoPcm(stereoSendBuffer_.data(), n)
                                               : core_.capturePcm(pumpSend_.data(), n);
            if (result == 1) {
                accepted = true;
                break;
            }
            if (result != 0 || stopRequested_.load()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        const bool muted = muted_.load();
        if (accepted && !muted) {
            acceptedFrames_.fetch_add(chunk);
        } else if (annState_.load() > 1 && annStartPos_.load() < r + chunk) {
            captureFailed_.store(true);
        }
        r += chunk;
        captureReadPos_.store(r);
        checkFeedEnd(r);
    }
    return true;
}

void CallBridge::driftCorrection(bool& interpolate, double& step) {
    const auto t = now();
    double dt = seconds(t - lastGauge_);
    lastGauge_ = t;
    const std::int64_t fill = fillGauge_();
    double c = 0.0;
    if (fill < 0) {
        errorEma_ = errorIntegral_ = correction_ = 0.0;
        emaPrimed_ = false;
    } else if (dt > 0.0) {
        dt = std::min(dt, 1.0);
        double e = (static_cast<double>(fill) - targetFill_) / targetFill_;
        if (emaPrimed_) e = errorEma_ + (1.0 - std::exp(-2.0 * dt)) * (e - errorEma_);
        else emaPrimed_ = true;
        errorEma_ = e;
        const double probe = errorIntegral_ + 0.02 * e;
        const bool windUp = (probe >= 0.005 && e > 0.0) || (probe <= -0.005 && e < 0.0);
        if (!windUp) errorIntegral_ = std::clamp(errorIntegral_ + 0.0005 * e * dt, -0.002, 0.002);
        correction_ = c = std::clamp(errorIntegral_ + 0.02 * e, -0.005, 0.005);
    } else {
        c = correction_;
    }
    step = roomBaseStep_ * (1.0 + c);
    if (deviceRate_ != kCallRate) {
        interpolate = true;
        return;
    }
    const double threshold = interpolating_ ? 1e-5 : 2e-5;
    const bool on = std::fabs(c) > threshold;
    if (on && !interpolating_) {
        roomInterpolator_.history = {};
        roomInterpolator_.phase = 0.0;
        roomInterpolator_.boxCount = 0;
        roomInterpolator_.boxSum = 0.0f;
    }
    interpolating_ = on;
    interpolate = on;
}

bool CallBridge::readRoomAudio(bool interpolate, double step) {
    bool work = false;
    for (int read = 0; read < 8 && !stopRequested_.load(); ++read) {
        std::uint64_t position = 0;
        const std::int32_t n = core_.readDecodedRoomPcm(0, pumpPcm_.data(), kRoomReadFrames, &position);
        if (n < 1) break;
        work = true;
        const auto count = static_cast<std::size_t>(std::min(n, kRoomReadFrames));
        for (std::size_t i = 0; i < count; ++i) pumpFloat_[i] = static_cast<float>(pumpPcm_[i]) * (1.0f / 32768.0f);
        if (!interpolate) {
            roomSink_(pumpFloat_.data(), count);
            continue;
        }
        roomInterpolator_.step = step;
        // The output buffer bounds the step's range; a pass never writes beyond it.
        const std::size_t m = CubicResampler::process(roomInterpolator_, pumpFloat_.data(), count, roomOutput_.data());
        if (m > 0) roomSink_(roomOutput_.data(), m);
    }
    return work;
}

// ---------------------------------------------------------------------------------------------
// Packet path

std::vector<std::uint8_t> CallBridge::takeSpareBuffer() {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (bufferPool_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(bufferPool_.back());
    bufferPool_.pop_back();
    return buffer;
}

bool CallBridge::packetStep() {
    std::int32_t n = core_.readEncodedFrames(readBuffer_.data(), static_cast<std::int32_t>(readBuffer_.size()));
    if (n < -1) {
        const auto needed = static_cast<std::size_t>(static_cast<std::uint32_t>(~n));
        readBuffer_.resize(needed + 1024);
        n = core_.readEncodedFrames(readBuffer_.data(), static_cast<std::int32_t>(readBuffer_.size()));
    }
    if (n < 1) return false;
    std::vector<std::uint8_t> buffer = takeSpareBuffer();
    buffer.assign(readBuffer_.begin(), readBuffer_.begin() + std::min<std::size_t>(static_cast<std::size_t>(n), readBuffer_.size()));
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        if (packetSink_) {
            const std::uint64_t records = countFrameRecords(buffer.data(), buffer.size());
            packetSink_(std::move(buffer));
            deliveredFrames_.fetch_add(records);
            return true;
        }
    }
    std::vector<std::uint8_t> lost;
    bool evicted = false, refused = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queueCount_ == kQueueSlots) {
            if (held_.load()) {
                refused = true;
                lost = std::move(buffer);
            } else {
                evicted = true;
                lost = std::move(packetQueue_[queueHead_]);
                packetQueue_[queueHead_] = {};
                queueHead_ = (queueHead_ + 1) % kQueueSlots;
                --queueCount_;
            }
        }
        if (!refused) {
            packetQueue_[(queueHead_ + queueCount_) % kQueueSlots] = std::move(buffer);
            ++queueCount_;
        }
        queueCountMirror_.store(static_cast<std::uint32_t>(queueCount_));
    }
    if (evicted || refused) {
        const std::uint64_t records = countFrameRecords(lost.data(), lost.size());
        if (annState_.load() != 0) lossCheck(evicted, records);
        droppedFrames_.fetch_add(records);
        recycleBuffer(std::move(lost));
    }
    return true;
}

bool CallBridge::takeOutgoingPackets(std::vector<std::uint8_t>& buffer) {
    std::vector<std::uint8_t> old;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queueCount_ == 0) return false;
        std::swap(buffer, packetQueue_[queueHead_]);
        old = std::move(packetQueue_[queueHead_]);
        packetQueue_[queueHead_] = {};
        queueHead_ = (queueHead_ + 1) % kQueueSlots;
        --queueCount_;
        queueCountMirror_.store(static_cast<std::uint32_t>(queueCount_));
    }
    recycleBuffer(std::move(old));
    deliveredFrames_.fetch_add(countFrameRecords(buffer.data(), buffer.size()));
    return true;
}

void CallBridge::recycleBuffer(std::vector<std::uint8_t>&& buffer) {
    std::vector<std::uint8_t> kept = std::move(buffer);
    if (kept.capacity() < kPacketBufferBytes) return;
    kept.clear();
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (bufferPool_.size() < kPoolBuffers) bufferPool_.push_back(std::move(kept));
}

void CallBridge::setPacketSink(PacketSink sink) {
    PacketSink previous;
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        previous = std::move(packetSink_);
        packetSink_ = std::move(sink);
    }
}

bool CallBridge::pushRemoteFrames(std::uint32_t slot, const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < 1 || length > 8192 || slot > 7) return false;
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (!active_.load() || !packetMode_.load()) return false;
    const auto n = static_cast<std::int32_t>(length);
    return core_.enqueueEncodedFramesForSource(slot, data, n) == n;
}

void CallBridge::releaseRemoteSlot(std::uint32_t slot) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (active_.load() && packetMode_.load() && slot < 8) core_.releaseSource(slot);
}

// ---------------------------------------------------------------------------------------------
// Announcements

bool CallBridge::playAnnouncement(const float* samples, std::uint64_t count, std::uint64_t& id, std::string& error) {
    std::lock_guard<std::mutex> lock(apiMutex_);
    if (!active_.load()) {
        error = "the call audio bridge is not active";
        return false;
    }
    if (samples == nullptr || count < 1 || count > kMaxAnnouncement) {
        error = "invalid announcement audio (1 frame to 30 s of 48 kHz mono)";
        return false;
    }
    if (annState_.load() != 0) {
        error = "an announcement is already playing";
        return false;
    }
    std::copy_n(samples, count, annSamples_.begin());
    annLength_.store(count);
    std::uint64_t sentBefore = 0;
    if (core_.getEncoderStats != nullptr) {
        std::uint32_t record[16] = {64};
        if (core_.getEncoderStats(record) == 0) sentBefore = readU64(record, 40) - statsBaseProduced_;
    }
    sentBeforeAnnouncement_.store(sentBefore);
    ownPacketsLost_.store(false);
    id = lastIssuedId_.fetch_add(1) + 1;
    annId_.store(id);
    annState_.store(1);
    return true;
}

std::uint64_t CallBridge::readStats(std::uint32_t (&record)[16], bool& ok) const {
    std::fill(std::begin(record), std::end(record), 0u);
    record[0] = 64;
    ok = core_.getEncoderStats != nullptr && core_.getEncoderStats(record) == 0 && record[4] != 0;
    return record[4];
}

void CallBridge::checkFeedEnd(std::uint64_t r) {
    if (annState_.load() != 3 || r < annEndPos_.load()) return;
    if (!ringDropped_.load() && !captureFailed_.load()) {
        acceptedAtEnd_ = acceptedFrames_.load();
        feedEndTime_ = now();
        annState_.store(4);
        return;
    }
    failAnnouncement(ringDropped_.load() ? 2 : 3, lastIssuedId_.load());
}

void CallBridge::lossCheck(bool evicted, std::uint64_t records) {
    if (evicted) {
        if (sentBeforeAnnouncement_.load() < records + deliveredFrames_.load() + droppedFrames_.load())
            ownPacketsLost_.store(true);
        return;
    }
    const std::uint64_t readPos = captureReadPos_.load();
    if (readPos <= annStartPos_.load()) return;
    std::uint32_t record[16];
    bool ok = false;
    const std::uint64_t frameMs = readStats(record, ok);
    if (!ok) {
        ownPacketsLost_.store(true);
        return;
    }
    const std::uint64_t lastPos = annLastPos_.load();
    const std::uint64_t s = readPos > lastPos ? readPos - lastPos : 0;
    const std::uint64_t accepted = acceptedFrames_.load();
    const std::uint64_t remaining = accepted > s ? accepted - s : 0;
    const std::uint64_t consumed = readU64(record, 40) + readU64(record, 56) - statsBaseAll_;
    if (consumed < remaining / (frameMs * 48) + records) ownPacketsLost_.store(true);
}

void CallBridge::checkAnnouncementDelivery() {
    if (annState_.load() != 4) return;
    const std::uint64_t id = lastIssuedId_.load();
    if (core_.getEncoderStats == nullptr) return failAnnouncement(4, id);
    if (ownPacketsLost_.load()) return failAnnouncement(5, id);
    std::uint32_t record[16];
    bool ok = false;
    const std::uint64_t frameMs = readStats(record, ok);
    if (!ok) return failAnnouncement(6, id);
    const std::uint64_t needed = acceptedAtEnd_ / (frameMs * 48);
    const std::uint64_t consumed = readU64(record, 40) + readU64(record, 56) - statsBaseAll_;
    const std::uint64_t produced = readU64(record, 40) - statsBaseProduced_;
    const bool encoded = consumed >= needed;
    const std::uint64_t delivered = deliveredFrames_.load(), dropped = droppedFrames_.load();
    const bool sent = !packetMode_.load() || produced <= delivered + dropped;
    if (encoded && sent) {
        lastCompletedId_.store(id);
        annState_.store(0);
        return;
    }
    if (seconds(now() - feedEndTime_) <= ackTimeout_) return;
    const bool packet = packetMode_.load();
    qmlog::LogStream(qmlog::Error) << "[call-bridge] announcement ack timeout: encoded=" << (encoded ? 1 : 0)
                                   << " sent=" << (sent ? 1 : 0) << " packetMode=" << (packet ? 1 : 0)
                                   << " needed=" << needed << " consumed=" << consumed << " produced=" << produced
                                   << " delivered=" << delivered << " dropped=" << dropped << " frameMs=" << frameMs;
    writeDiagnostic(
        "[callbridge] ack timeout detail: encoded=%d sent=%d packetMode=%d needed=%llu consumed=%llu produced=%llu "
        "delivered=%llu dropped=%llu frameMs=%u\n",
        encoded ? 1 : 0, sent ? 1 : 0, packet ? 1 : 0, static_cast<unsigned long long>(needed),
        static_cast<unsigned long long>(consumed), static_cast<unsigned long long>(produced),
        static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(dropped),
        static_cast<unsigned>(frameMs));
    failAnnouncement(7, id);
}

void CallBridge::giveUpTimer() {
    const auto t = now();
    const double since = seconds(t - lastRound_);
    lastRound_ = t;
    if (annState_.load() != 2) {
        giveUpSeenId_ = 0;
        heldSeconds_ = 0.0;
        return;
    }
    const std::uint64_t id = annId_.load();
    if (id != giveUpSeenId_) {
        giveUpSeenId_ = id;
        heldSeconds_ = 0.0;
    }
    if (held_.load()) heldSeconds_ += since;
    if (heldSeconds_ > ackTimeout_) giveUpId_.store(id);
}

void CallBridge::failAnnouncement(std::uint32_t reason, std::uint64_t id) {
    switch (reason) {
        case 1: writeDiagnostic("[callbridge] announcement failed reason=1 (stopped while pending)\n"); break;
        case 2:
        case 3: writeDiagnostic("[callbridge] announcement failed reason=%d (2 ring dropped, 3 capture failed)\n",
                                static_cast<int>(reason));
            break;
        default:
            writeDiagnostic("[callbridge] announcement failed reason=%d (4 no encoderStats, 5 own packets lost, 6 stats "
                            "unreadable) acceptedAtEnd=%llu\n",
                            static_cast<int>(reason), static_cast<unsigned long long>(acceptedAtEnd_));
            break;
    }
    lastFailReason_.store(reason);
    lastFailedId_.store(id);
    annState_.store(0);
}

void CallBridge::writeDiagnostic(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1);
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);

    std::string path;
    if (const char* diag = std::getenv("QM_CALLBRIDGE_DIAG")) {
        path = diag;
    } else if (const char* tmp = std::getenv("TMPDIR")) {
        path = std::string(tmp) + "/callbridge_diag.txt";
    }
    if (path.empty()) return;
    // Never through a link, and only into a regular file of this user: the folder may be shared.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        const ssize_t written = ::write(fd, text, length);
        (void)written;
    }
    ::close(fd);
}

}  // namespace daw
