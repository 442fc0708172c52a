#pragma once
// Content of an ambient-generator track made from a MIDI track's scheduled events: note clips and
// automation clips timed in seconds. Clips the engine makes carry ids of 2^40 and above, so they
// can be replaced later without touching the clips that came from the user.
//
// The clip and track records are the ambient generator's; the generator area owns them, and these
// declarations hold only the fields this code fills.

#include "midi/track_schedule.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm_ambient {

constexpr uint64_t kEngineClipIdBase = uint64_t(1) << 40;
constexpr uint64_t kEngineNoteClipId = kEngineClipIdBase + 1;
constexpr uint64_t kEngineAutomationClipId = kEngineClipIdBase + 2;

struct AmbientNote {
    double t = 0.0;    // seconds from the clip start
    double dur = 0.0;  // seconds
    int note = 60;
    float vel = 0.0f;  // 0..1
    int layer = 0;     // 0 bass, 1 pad, 2 melody, 3 arp, 4 choir, 5 texture
    bool gen = false;
};

struct AmbientNoteClip {
    uint64_t id = 0;
    double start = 0.0;
    double duration = 0.0;
    bool muteGenerated = false;
    std::vector<AmbientNote> notes;
};

struct AmbientAutomationPoint {
    double t = 0.0;
    float value = 0.0f;
    uint8_t shape = 0;  // 1 step, 2 curve, anything else linear
};

struct AmbientAutomationLane {
    std::string param;  // "cc.<n>" for controller lanes, "bend" for pitch bend
    std::vector<AmbientAutomationPoint> points;
};

struct AmbientAutomationClip {
    uint64_t id = 0;
    double start = 0.0;
    double duration = 0.0;
    std::vector<AmbientAutomationLane> lanes;
};

struct AmbientClipSet {
    std::vector<AmbientNoteClip> noteClips;
    std::vector<AmbientAutomationClip> automationClips;

    // One empty engine-made note clip, so a track whose MIDI gave nothing still holds one.
    static AmbientClipSet makeDefault();
};

struct AmbientTrack {
    bool enabled = true;
    std::string name = "Ambient";
    std::string style;
    std::string stylesDir;
    uint64_t seed = 123456789;
    float gain = 1.0f;
    std::vector<AmbientNoteClip> noteClips;
    std::vector<AmbientAutomationClip> automationClips;
    std::vector<AmbientAutomationLane> trackLanes;
    bool hasContent = false;

    static bool hasHighIds(const AmbientTrack& track);
    // Drops the engine-made clips, appends the set's clips and returns the new content flag.
    static bool replaceHighIdClips(AmbientTrack& track, AmbientClipSet&& set);
};

// Consumes `events` (sorted by time, sample positions at `sampleRate`).
AmbientClipSet buildClipFromEvents(std::vector<ScheduledMidiEvent>&& events, double sampleRate);

}  // namespace qm_ambient
