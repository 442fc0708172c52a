#pragma once
// The clips of a recording pass cut to the punch range and, in loop recording, split into one
// take per pass of the loop, every cycle over the same stretch of the timeline as the first.

#include "core/session_model.h"

#include <cstdint>
#include <vector>

namespace daw {

// The recording options a pass is committed with.
struct TakeSplitSettings {
    bool loop = false;
    bool keepAllCycles = false;        // every cycle stays; only the chosen one plays
    bool keepUnchosenCycles = true;    // without keepAllCycles: keep the other cycles' clips too
    double loopStart = 0.0;
    double loopEnd = 0.0;
    double punchIn = 0.0;
    double punchOut = 0.0;
    std::uint64_t value = 0;           // carried for the MIDI recorder
};

struct TakeEntry {
    EngineClip clip;
    std::int32_t cycle = -1;  // -1: the pass was not split
    float weight = 1.0f;      // 0 for a kept cycle that does not play
};

struct TakeList {
    std::vector<TakeEntry> entries;
    std::int32_t cycles = 0;
    double spanStart = 0.0;
    double spanEnd = 0.0;
};

}  // namespace daw
