#pragma once
// Reads the modulation matrix document of a voice preset into a ModulationState.

#include "voicefx/engine/modulation_state.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::voicefx::engine {

// One of the engine's three modulation slot objects: an installed state followed by the
// run-time part that the per-block evaluation keeps.
struct ModulationMatrix {
    struct CheckStatus {
        std::uint8_t code = 1;  // 0 valid; 1 not checked yet
        std::int32_t index = -1;
    };

    ModulationState state;
    float controlStepSec = 0.0f;
    bool valid = false;
    CheckStatus status;
    std::array<float, ModulationState::kMacros> macroValues{};

    // Audio thread: the slot's random parts restart from this seed.
    void reseed(int seed) { state.seed = seed; }

    // Reads the document. On failure the state is untouched and error (when given) holds one of
    // "malformed JSON", "too many destinations or routes" or "bad nExt". Everything else that is
    // wrong only leaves defaults in place. Control side only.
    static bool fromJson(std::string_view text, ModulationState& state, std::string* error = nullptr);
};

}  // namespace qm::voicefx::engine
