#pragma once
// Clip playback of an instrument track: the immutable, time-sorted schedule built from the track
// on a control thread, and the audio-thread player that turns it into render-engine events block
// by block, locked to the transport. Schedules reach the player and leave it by pointer exchange;
// the player never locks, allocates or frees.

#include "ambient/ambient_track.h"
#include "ambient/event.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qm_ambient {

// 6 macros, 45 render parameters, 128 controllers and the pitch bend.
inline constexpr int kLaneTargets = 180;
inline constexpr int kFirstParamTarget = 6;
inline constexpr int kFirstControllerTarget = 51;
inline constexpr int kBendTarget = 179;

struct ScheduledNote {
    double time = 0.0;  // seconds on the timeline
    float duration = 0.0f;
    float velocity = 0.0f;
    std::uint8_t pitch = 0;
    std::uint8_t layer = 1;
    std::uint8_t generated = 0;
};

struct ScheduledPoint {
    double time = 0.0;  // seconds on the timeline
    float value = 0.0f;
    std::uint8_t shape = 0;
};

struct ScheduledLane {
    std::int32_t target = -1;
    double start = -1e300;  // the lane is active from start to end, both included
    double end = 1e300;
    std::vector<ScheduledPoint> points;
};

struct TrackSchedule {
    std::vector<ScheduledNote> notes;
    std::vector<ScheduledLane> lanes;
};

// The lane target of a param text: macros 0..5, render parameters 6..50, controllers 51..178,
// the pitch bend 179; -1 for anything else.
std::int32_t laneTarget(std::string_view param);
void addLane(TrackSchedule& schedule, const TrackLane& lane, double offset, bool clipped, double length);
TrackSchedule buildTrackSchedule(const AmbientTrack& track);
// The value of a lane's points at timeline time t.
float laneValueAt(const std::vector<ScheduledPoint>& points, double t);

// Writes one event into the render engine's ring; false when the ring is full.
using EventSink = bool (*)(void* user, const ambient::Event& event);

class TrackPlayer {
public:
    static constexpr int kNoteSlots = 256;
    static constexpr int kRetiredSlots = 8;
    static constexpr int kLaneStep = 32;

    TrackPlayer() = default;
    ~TrackPlayer();
    TrackPlayer(const TrackPlayer&) = delete;
    TrackPlayer& operator=(const TrackPlayer&) = delete;

    // Control thread, instrument mutex held. Takes ownership; none publishes an empty schedule.
    void publish(TrackSchedule* schedule);
    // Housekeeping thread: frees what the audio thread replaced.
    void freeRetired();
    // Audio thread: one block.
    void process(double timelineSeconds, std::int32_t frames, double sampleRate, bool playing, double engineTime, EventSink send,
                 void* user);
    // A note-off at once for every note the player started that may still sound.
    void releaseAll(EventSink send, void* user);

    std::atomic<bool> muted{false};

private:
    void sendLanes(double e, std::int32_t frames, double sampleRate, double engineTime, EventSink send, void* user);

    std::atomic<TrackSchedule*> pending_{nullptr};
    std::array<std::atomic<TrackSchedule*>, kRetiredSlots> retired_{};
    TrackSchedule* current_ = nullptr;
    bool wasPlaying_ = false;
    double expectedTime_ = 0.0;
    bool resend_ = true;

    struct NoteSlot {
        double endTime = 0.0;
        std::uint8_t note = 0;
        std::uint8_t layer = 0;
        bool active = false;
    };
    std::array<NoteSlot, kNoteSlots> noteSlots_{};
    std::array<float, kLaneTargets> lastSent_{};
    std::array<std::uint8_t, kLaneTargets> sent_{};
    std::array<float, kLaneTargets> stepValue_{};
    std::array<std::uint8_t, kLaneTargets> touched_{};
};

}  // namespace qm_ambient
