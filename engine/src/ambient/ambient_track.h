#pragma once
// The instrument track of an ambient instrument: note clips and automation clips laid out on the
// timeline, track-level lanes, and the settings that regenerate the track's piece. Its JSON text
// crosses the exported functions and is stored in project files under "instrumentTrack".

#include <cstdint>
#include <string>
#include <vector>

namespace qm_ambient {

struct TrackNote {
    double t = 0.0;    // seconds from the clip start
    double dur = 0.0;  // seconds
    std::uint8_t note = 60;
    float vel = 0.8f;  // 0..1
    std::uint8_t layer = 1;  // 0 bass, 1 pad, 2 melody, 3 arp, 4 choir, 5 texture
    bool gen = false;        // made by the generator, not played
};

struct TrackNoteClip {
    std::uint64_t id = 0;
    double start = 0.0;
    double duration = 0.0;
    bool muteGenerated = false;
    std::vector<TrackNote> notes;  // sorted by t
};

struct TrackLanePoint {
    double t = 0.0;
    float v = 0.0f;
    std::uint8_t shape = 0;  // 0 linear, 1 step, 2 curve
};

struct TrackLane {
    std::string param;  // "macro.<name>", "param.<name>", "cc.<n>" or "bend"
    std::vector<TrackLanePoint> points;  // sorted by t
};

struct TrackAutomationClip {
    std::uint64_t id = 0;
    double start = 0.0;
    double duration = 0.0;
    std::vector<TrackLane> lanes;
};

struct AmbientTrack {
    bool present = false;
    std::string name = "Ambient";
    std::string style;
    std::string stylesDir;
    std::uint32_t seed = 123456789u;
    std::int32_t tonicPc = 0;
    bool muted = false;
    float gain = 1.0f;
    std::uint64_t nextId = 1;
    std::vector<TrackNoteClip> noteClips;
    std::vector<TrackAutomationClip> automationClips;
    std::vector<TrackLane> lanes;

    // Reads `text` into `target`. False with "instrument track JSON is not an object" for malformed
    // text or a value that is not an object, or with the JSON library's type-error text when a
    // boolean key holds another type; `target` is left as it was on every failure.
    static bool fromJson(const std::string& text, AmbientTrack& target, std::string& error);
    // The compact JSON text, keys in ascending order at every level.
    static std::string toJson(const AmbientTrack& track);
};

// Layer and shape names as the JSON writes them.
const char* trackLayerName(int layer);
const char* trackShapeName(int shape);

}  // namespace qm_ambient
