#pragma once
// The records of the open session: audio tracks with their clips and automation, buses, MIDI
// strips and their effect chains. The session thread edits them under the engine's model mutex;
// the audio thread reads them in place, so every mixer value it reads is a relaxed atomic
// (`SharedValue`) that still copies like a plain value.

#include "dsp/master_voice_params.h"
#include "graph/graph_nodes.h"
#include "plugins/fx_chain.h"
#include "storage/project_snapshot.h"
#include "storage/sample_library.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace daw {

// A value the audio thread reads while the session thread may write it. Copies take a snapshot.
template <class T>
class SharedValue {
public:
    SharedValue(T v = T{}) noexcept : value_(v) {}
    SharedValue(const SharedValue& o) noexcept : value_(o.load()) {}
    SharedValue& operator=(const SharedValue& o) noexcept {
        store(o.load());
        return *this;
    }
    SharedValue& operator=(T v) noexcept {
        store(v);
        return *this;
    }
    operator T() const noexcept { return load(); }
    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }
    // Address for graph nodes that follow the value (e.g. a pan lane's track pan).
    const std::atomic<T>& atomic() const noexcept { return value_; }

private:
    std::atomic<T> value_;
};

// Session limits.
constexpr std::size_t kMaxAudioTracks = 12;
constexpr std::size_t kMinAudioTracksForDelete = 4;  // deleting needs more than 3 tracks
constexpr std::size_t kMaxBuses = 8;
constexpr std::size_t kMidiStripCount = 16;
constexpr std::size_t kMaxOrderedRows = 20;
constexpr std::uint32_t kMinTrackHeight = 136;
constexpr std::uint32_t kMaxTrackHeight = 320;
constexpr std::uint32_t kDefaultTrackHeight = 136;

// Row order values of the rows that never move.
constexpr std::int32_t kFoleyOrder = 1000000;
constexpr std::int32_t kAmbienceOrder = 1000001;
constexpr std::int32_t kLivestreamOrder = 1000002;
constexpr std::int32_t kMasterOrder = 1000003;

// Mixer target index ranges (positions, not ids).
constexpr std::uint64_t kFirstBusTarget = 32;
constexpr std::uint64_t kFirstStripTarget = 128;
constexpr std::uint64_t kEndStripTarget = 144;
constexpr std::uint64_t kAtEnd = std::numeric_limits<std::uint64_t>::max();

// Track input kinds.
constexpr std::uint8_t kInputDevice = 0;
constexpr std::uint8_t kInputLivestreamMix = 1;
constexpr std::uint8_t kInputGenerator = 2;

// {time in seconds, value}; pan automation and clip envelopes. The graph's pan lane reads
// these lists directly.
using AutomationPoint = PanPoint;
// VolumePoint {seconds, decibels} is the graph's; track volume automation.

struct Fade {
    double length = 0.0;
    std::int32_t shape = 1;  // 0 linear, 1 equal power
    bool operator==(const Fade&) const = default;
};

inline bool operator==(const AutomationPoint& a, const AutomationPoint& b) {
    return a.seconds == b.seconds && a.value == b.value;
}
inline bool operator==(const VolumePoint& a, const VolumePoint& b) {
    return a.seconds == b.seconds && a.decibels == b.decibels;
}

struct EngineClip {
    std::uint64_t id = 0;
    std::uint32_t bufferId = 0;
    std::string sourcePath;
    double timelineStart = 0.0;
    double duration = 0.0;
    double sourceOffset = 0.0;
    bool loop = false;
    float gain = 1.0f;
    Fade fadeIn;
    Fade fadeOut;
    std::vector<AutomationPoint> volumeEnvelope;  // dB, clip-relative times
    std::vector<AutomationPoint> panEnvelope;     // -1..1, clip-relative times
    std::vector<TranscriptWord> words;
    std::shared_ptr<const SampleEntry> buffer;  // shared by every copy of the clip

    // The part inside [windowStart, windowEnd]; false when they overlap by less than 50 ms. Cut
    // ends get short fades and the envelopes are rebuilt over the kept stretch.
    bool sliceTo(double windowStart, double windowEnd, EngineClip& out) const;
};

// Move-only: its effect chains own plug-in instances. Moving never allocates, so the render side
// can insert, remove and reorder records inside the reserved track list.
struct EngineAudioTrack {
    std::int32_t id = 0;
    std::string name;
    std::vector<EngineClip> clips;
    SharedValue<std::uint8_t> inputKind{kInputDevice};
    SharedValue<std::uint32_t> inputChannelIndex{0};
    SharedValue<bool> musicTrack{false};
    std::vector<AutomationPoint> panAutomation;
    std::vector<VolumePoint> volumeAutomation;
    std::vector<AutomationPoint> extraLane;  // carried with the record, unused by the mixer
    FxChain fxChain;
    FxChain secondFxChain;
    SharedValue<bool> masterVoiceEnabled{false};
    qm::MasterVoiceParams masterVoiceParams = qm::MasterVoiceParams::defaults();
    SharedValue<bool> armed{false};
    bool ambience = false;
    bool foley = false;
    bool livestream = false;
    SharedValue<bool> muted{false};
    SharedValue<bool> soloed{false};
    SharedValue<bool> monitoring{false};
    SharedValue<float> gain{1.0f};
    SharedValue<float> pan{0.0f};
    SharedValue<std::uint64_t> busIndex{0};
    std::uint32_t height = kDefaultTrackHeight;
    std::int32_t order = 0;

    bool isSpecial() const { return ambience || foley || livestream; }
    // The ambience and foley tracks cannot be armed, take no microphone and are no music tracks.
    bool isAmbienceOrFoley() const { return ambience || foley; }
};

struct EngineBus {
    static EngineBus create(std::int32_t id, std::string name);

    std::int32_t id = 0;
    std::string name;
    FxChain fxChain;
    SharedValue<float> gain{1.0f};
    SharedValue<float> pan{0.0f};
    SharedValue<bool> muted{false};
    SharedValue<bool> monitoring{false};
    SharedValue<std::uint64_t> outputBusIndex{0};
    std::int32_t order = 0;
};

struct MidiStrip {
    FxChain fxChain;
    SharedValue<float> gain{1.0f};
    SharedValue<float> pan{0.0f};
    SharedValue<bool> muted{false};
    SharedValue<bool> soloed{false};
};

// The MIDI strip settings: which strip each MIDI track plays through and the strips' own values.
struct MidiChannelStates {
    struct Entry {
        bool present = false;
        float gain = 1.0f;
        float pan = 0.0f;
        bool muted = false;
        bool soloed = false;
        bool monitor = true;
        std::uint64_t owner = 0;
    };

    std::unordered_map<std::uint64_t, std::uint32_t> stripOfTrack;
    std::array<Entry, kMidiStripCount> strips{};
    bool anySolo = false;
    std::int32_t armedStrip = -1;
    bool armedMonitor = true;

    void reset();
};

}  // namespace daw
