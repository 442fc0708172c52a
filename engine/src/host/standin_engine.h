#pragma once
// A small stand-in for the engine core, which is built elsewhere. It offers, under the engine
// core's own names, the part of the core that the host and the command session use today: the
// audio device stream (the real device layer, headless included), a track and bus list with
// mixer values, the recording preferences, the transport values and the call state the call
// guard reads. It renders silence and records nothing. The host reaches it only through the
// name in hosted_engine.h, so the real engine core replaces it there.

#include "graph/float_audio_io.h"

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

struct TrackRecord {
    std::uint32_t id = 0;
    std::string name;
    bool armed = false;
    bool muted = false;
    bool soloed = false;
    bool monitoring = false;
    float gain = 1.0f;
    float pan = 0.0f;
    std::uint32_t busIndex = 0;
    std::uint32_t heightPx = 136;
    std::uint32_t order = 0;
    std::uint8_t inputSourceKind = 0;
    bool inputSourceLocked = false;
    std::uint32_t inputChannel = 0;
};

struct BusRecord {
    std::uint32_t id = 0;
    std::string name;
    float gain = 1.0f;
    float pan = 0.0f;
    bool muted = false;
    bool monitoring = false;
    std::uint32_t order = 0;
    std::uint32_t outputBusIndex = 0;
};

// Immutable picture of the model; readers keep it as long as they read it.
struct TracksSnapshot {
    std::vector<TrackRecord> tracks;
    std::vector<BusRecord> buses;
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    daw::FloatAudioIO& audio() { return audio_; }
    CallBridge& callBridge() { return callBridge_; }
    void hostTick() {}

    // Audio start and stop. startWithDevices opens the named pair (the headless device when the
    // host asked for null audio) and remembers the pair in the device settings.
    bool startWithDevices(const std::string& inputName, const std::string& outputName, std::uint32_t inputChannel,
                          std::int32_t outputChannel, std::int32_t blockFrames, double sampleRate);
    void stop();
    // The engine's own audio-running flag.
    bool started() const { return started_.load(); }
    double sampleRate() const { return sampleRate_.load(); }
    std::uint32_t blockFrames() const { return blockFrames_.load(); }

    // Model.
    std::shared_ptr<const TracksSnapshot> tracksSnapshot() const;
    std::uint64_t trackCount() const;
    std::uint32_t selectedTrack() const { return selected_.load(); }
    std::uint32_t armedTrackIndex() const;
    void addTrack(const std::string& name, std::int64_t position);
    void deleteTrack(std::uint32_t track);
    void selectTrack(std::uint32_t track);
    void armTrack(std::uint32_t track);
    void setTrackMuted(std::uint32_t track, bool value);
    void setTrackSoloed(std::uint32_t track, bool value);
    void setTrackMonitoring(std::uint32_t track, bool value);
    void setTrackGain(std::uint32_t track, float value);
    void setTrackPan(std::uint32_t track, float value);
    void reorderTrack(std::uint32_t from, std::uint32_t to);
    void setTrackName(std::uint32_t track, const std::string& name);
    void setTrackHeight(std::uint32_t track, std::uint32_t pixels);
    void setTrackInputSource(std::uint32_t track, std::uint8_t kind, std::uint32_t channel);
    void setTrackInputSourceLocked(std::uint32_t track, bool locked);

    // Recording preferences in the wire's units (milliseconds for 0-3 and 7); false and nothing
    // stored unless all eight are finite and within their limits.
    bool setRecordingPreferences(const std::array<double, 8>& values);
    std::array<double, 8> recordingPreferences() const;

    // Recording and takes: nothing records in this stand-in.
    bool startRecording(std::string& reason);
    bool recording() const { return false; }

    // Transport values.
    void setAudioTitle(const std::string& title);
    std::string audioTitle() const;
    std::atomic<bool> timelinePlaying{false};
    void setTimelinePlayhead(double seconds);
    double timelinePlayhead() const { return playhead_.load(); }
    void clearDropouts() { dropouts_ = 0; }
    std::uint64_t dropouts() const { return dropouts_.load(); }
    std::atomic<bool> fxMonitorEnabled{false};
    float inputGainDb() const { return 0.0f; }

    // Calls: the bridge's active flag, whether the call belongs to a livestream participants'
    // session, and the owner's one-shot recording grant.
    void setCallAudioBridge(bool active, bool livestreamCall);
    bool callBridgeActive() const { return callActive_.load(); }
    bool callStartedDuringLivestream() const { return callLivestream_.load(); }
    void callRecordingGrant(std::uint32_t ms);
    bool consumeCallRecordingGrant();

private:
    void publishLocked();

    daw::FloatAudioIO audio_{true};
    CallBridge callBridge_;
    std::atomic<bool> started_{false};
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<std::uint32_t> blockFrames_{256};

    mutable std::mutex modelMutex_;
    TracksSnapshot model_;
    std::shared_ptr<const TracksSnapshot> published_;
    std::uint32_t nextTrackId_ = 0;
    std::atomic<std::uint32_t> selected_{0};

    std::array<std::atomic<double>, 8> recordingPreferences_{};
    mutable std::mutex titleMutex_;
    std::string audioTitle_ = "session";
    std::atomic<double> playhead_{0.0};
    std::atomic<std::uint64_t> dropouts_{0};

    std::atomic<bool> callActive_{false};
    std::atomic<bool> callLivestream_{false};
    // Grant deadline in steady-clock nanoseconds; 0 when there is none.
    std::atomic<std::int64_t> grantDeadline_{0};
};

}  // namespace engine_host::standin
