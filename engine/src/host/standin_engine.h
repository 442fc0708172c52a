#pragma once
// The engine core as the host runs it today: the real core (`daw::DawEngine`) with, under the
// core's own names, the few operations the command session needs that the core does not offer
// yet. The host reaches it only through the name in hosted_engine.h, so the core itself takes
// its place there once it has them.

#include "core/daw_engine.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine_host::standin {

// Guest call audio, safe from any thread; the stand-in only keeps count.
class CallBridge {
public:
    void pushGuestPcm(std::uint8_t slot, const std::vector<std::uint8_t>& packets);
    void endGuestStream(std::uint8_t slot);
    std::uint64_t bytesPushed(std::uint8_t slot);
    bool ended(std::uint8_t slot);

private:
    std::mutex mutex_;
    std::uint64_t bytes_[8] = {};
    bool ended_[8] = {};
};

// The engine core with the operations the command session needs and the core does not offer
// yet: starting audio by device name with the saved pair, the recording preferences, the
// recording start, the transport values, and the call state with the owner's grant. Each goes
// once the core has it; then this class goes and the host runs the core itself.
class Engine : public daw::DawEngine {
public:
    Engine();
    ~Engine();

    CallBridge& callBridge() { return callBridge_; }

    // Opens the named pair through the core (the headless device when the host asked for null
    // audio) and remembers the pair with the ids that opened in the device settings.
    bool startWithDevices(const std::string& inputName, const std::string& outputName, std::uint32_t inputChannel,
                          std::int32_t outputChannel, std::int32_t blockFrames, double sampleRate);

    // Recording preferences in the wire's units (milliseconds for 0-3 and 7); false and nothing
    // stored unless all eight are finite and within their limits.
    bool setRecordingPreferences(const std::array<double, 8>& values);
    std::array<double, 8> recordingPreferences() const;

    // Nothing records yet.
    bool startRecording(std::string& reason);
    bool recording() const { return false; }

    void setAudioTitle(const std::string& title);
    std::string audioTitle() const;
    void clearDropouts() { dropouts_ = 0; }
    std::uint64_t dropouts() const { return dropouts_.load(); }
    std::atomic<bool> fxMonitorEnabled{false};
    float inputGainDb() const { return inputGainDb_.load(); }
    void setInputGain(float db) {
        inputGainDb_ = db;
        setInputGainDb(db);
    }

    // Calls: the bridge's active flag, whether the call belongs to a livestream participants'
    // session, and the owner's one-shot recording grant.
    void setCallAudioBridge(bool active, bool livestreamCall);
    bool callBridgeActive() const { return callActive_.load(); }
    bool callStartedDuringLivestream() const { return callLivestream_.load(); }
    void callRecordingGrant(std::uint32_t ms);
    bool consumeCallRecordingGrant();

private:
    CallBridge callBridge_;
    std::array<std::atomic<double>, 8> recordingPreferences_{};
    mutable std::mutex titleMutex_;
    std::string audioTitle_ = "session";
    std::atomic<std::uint64_t> dropouts_{0};
    std::atomic<float> inputGainDb_{0.0f};
    std::atomic<bool> callActive_{false};
    std::atomic<bool> callLivestream_{false};
    // Grant deadline in steady-clock nanoseconds; 0 when there is none.
    std::atomic<std::int64_t> grantDeadline_{0};
};

}  // namespace engine_host::standin
