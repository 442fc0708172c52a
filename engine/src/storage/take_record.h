#pragma once
// The records that describe one recorded take: its timeline regions and the record a
// recovery journal stores.

#include <cstdint>
#include <string>
#include <vector>

namespace daw {

// One stretch of recorded audio placed on a take's timeline.
struct TakeRegion {
    std::uint64_t srcStart = 0;       // first recorded frame of the stretch
    std::uint64_t srcEnd = 0;         // one past its last recorded frame
    std::uint64_t timelineStart = 0;  // it ends at timelineStart + (srcEnd - srcStart)
    std::uint64_t fadeIn = 0;         // frames of sine fade-in (0: none)
    std::uint64_t fadeOut = 0;        // frames of sine fade-out (0: none)
    bool hidden = false;              // kept for bookkeeping, never played

    std::uint64_t length() const { return srcEnd - srcStart; }
    std::uint64_t timelineEnd() const { return timelineStart + length(); }
    bool operator==(const TakeRegion&) const = default;
};

struct TakeSnapshot {
    std::vector<TakeRegion> regions;
    std::uint64_t recordedFrames = 0;
    std::uint64_t cursor = 0;
    std::uint64_t end = 0;
    bool valid = false;
};

struct TakeTimeline {
    std::vector<TakeRegion> regions;
    std::uint64_t recordedFrames = 0;
    std::uint64_t cursor = 0;
    bool paused = false;
    TakeSnapshot snapshot;
};

struct TakePoint {
    double seconds = 0.0;  // since the take started
    float value = 0.0f;    // volume in dB, or pan relative to the pan at the start
};

// What a save during a recording keeps of a running take, and what recovery reads back.
struct TakeRecord {
    std::string path;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint64_t durableFrames = 0;
    double startSeconds = 0.0;
    TakeTimeline timeline;
    std::vector<TakePoint> volumePoints;
    std::vector<TakePoint> panPoints;
    int trackIndex = -1;  // filled by the engine core; not part of the journal
};

}  // namespace daw
