#pragma once
// Turning a finished take's timeline into the clips that place it on a track.

#include "storage/take_record.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace daw {

// One clip cut from a take: seconds on the timeline and in the take file, fades in seconds.
struct RecordedClip {
    double timelineStart = 0.0;
    double length = 0.0;
    double sourceOffset = 0.0;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    std::vector<TakePoint> volumeEnvelope;  // clip-relative times
    std::vector<TakePoint> panEnvelope;
};

// The value of a curve sorted by time at x: the first value before it, the last past it, else
// linear between the neighbours.
float interpolateCurve(const std::vector<TakePoint>& curve, double x);

// One clip per played region that holds captured frames, cut at the captured count (a cut
// region loses its fade-out); the timeline starts at startOffset seconds. A curve (times in
// seconds of the take file) that is not empty becomes the clip's envelope over its stretch:
// its value at both ends and every point strictly between. False with "Invalid recording
// sample rate" when the rate is not finite and above 0.
bool buildRecordedClips(const std::vector<TakeRegion>& regions, std::uint64_t framesCaptured, double sampleRate,
                        double startOffset, const std::vector<TakePoint>& volumeCurve,
                        const std::vector<TakePoint>& panCurve, std::vector<RecordedClip>& clips, std::string& error);

// Audio thread: adds the point (t, v) to a curve whose room is its size, publishing the count.
// Points at t or later are dropped first; a run of equal values, or a last point closer than
// the interval to the one before, moves the last point instead of adding one. The caller makes
// sure one place is free.
void captureTakePoint(std::vector<TakePoint>& points, std::atomic<std::size_t>& published, double t, float v,
                      double interval) noexcept;

// A take's base file name from the session title: path-safe, no leading dots, at most 96
// bytes (never a cut UTF-8 character), "session" when nothing is left.
std::string takeBaseNameFor(const std::string& title);

}  // namespace daw
