#pragma once
// Reads the modulators and routes of an engine voice preset ("authored"."modulation": "lfos",
// "envs", "sequencers", "lanes", "routes") into a ModulationState, on top of whatever the
// preset's matrix document left there.

#include "voicefx/engine/json_value.h"
#include "voicefx/engine/modulation_state.h"

namespace qm::voicefx::engine {

struct ModulatorSet {
    // Listed modulators are reset and read by position; routes are appended while the pool has
    // room, their destinations found by name or appended. Whatever cannot be used is skipped;
    // nothing is read when the state has fewer than 17 voice-feature sources.
    static void fromJson(ModulationState& state, const JsonValue& preset);
};

}  // namespace qm::voicefx::engine
