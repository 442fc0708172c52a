#pragma once
// Turning a finished take's timeline into the clips that place it on a track.

#include "storage/take_record.h"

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
};

// One clip per played region that holds captured frames, cut at the captured count (a cut
// region loses its fade-out); the timeline starts at startOffset seconds. False with "Invalid
// recording sample rate" when the rate is not finite and above 0.
bool buildRecordedClips(const std::vector<TakeRegion>& regions, std::uint64_t framesCaptured, double sampleRate,
                        double startOffset, std::vector<RecordedClip>& clips, std::string& error);

// A take's base file name from the session title: path-safe, no leading dots, at most 96
// bytes (never a cut UTF-8 character), "session" when nothing is left.
std::string takeBaseNameFor(const std::string& title);

}  // namespace daw
