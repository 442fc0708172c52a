#pragma once
// Content of an ambient instrument track made from a MIDI track's scheduled events: note clips and
// automation clips timed in seconds. Clips the engine makes carry ids of 2^40 and above, so they
// can be replaced later without touching the clips that came from the user.

#include "ambient/ambient_track.h"
#include "midi/track_schedule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm_ambient {

constexpr uint64_t kEngineClipIdBase = uint64_t(1) << 40;
constexpr uint64_t kEngineNoteClipId = kEngineClipIdBase + 1;
constexpr uint64_t kEngineAutomationClipId = kEngineClipIdBase + 2;

struct AmbientClipSet {
    std::vector<TrackNoteClip> noteClips;
    std::vector<TrackAutomationClip> automationClips;

    // One empty engine-made note clip, so a track whose MIDI gave nothing still holds one.
    static AmbientClipSet makeDefault();
};

bool hasHighIdClips(const AmbientTrack& track);
// Drops the engine-made clips, appends the set's clips and returns whether the track holds any
// clip or lane afterwards.
bool replaceHighIdClips(AmbientTrack& track, AmbientClipSet&& set);

// Consumes `events` (sorted by time, sample positions at `sampleRate`).
AmbientClipSet buildClipFromEvents(std::vector<ScheduledMidiEvent>&& events, double sampleRate);

}  // namespace qm_ambient
