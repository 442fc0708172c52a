#pragma once
// The modulation slot object: the matrix document reader, the installer that hands a checked
// program to the audio thread, and the per-tick evaluation of modulators, routes and destinations.

#include "voicefx/engine/modulation_state.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::voicefx::engine {

class VoiceFxEngine;

// What the renderer hands the modulation once per control tick: the voice-feature values, in
// source order (at most the state's feature count are read; missing ones count as 0).
struct ModulationInputs {
    const float* features = nullptr;
    int featureCount = 0;
};

// One of the engine's three modulation slot objects: an installed state followed by the
// run-time part that the per-tick evaluation keeps. Everything after the state is fixed in size,
// so evaluation never allocates.
struct ModulationMatrix {
    static constexpr int kSources = ModulationState::kMaxExternal + 32;
    static constexpr int kModulators = ModulationState::kLfos + ModulationState::kEnvelopes;
    static constexpr int kLfoDestinations = 256;  // 256 + 2k rate, 257 + 2k level of LFO k

    struct CheckStatus {
        std::uint8_t code = 1;  // 0 valid; 1 not checked yet; 2..9 the first problem found
        std::int32_t index = -1;
    };

    struct LfoRun {
        float phase = 0.0f, held = 0.0f, prevHeld = 0.0f;
        std::uint32_t rng = 0;
    };
    struct EnvelopeRun {
        float level = 0.0f;
        std::uint8_t stage = 0;  // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
        bool gateWas = false;
    };
    struct SequencerRun {
        std::int32_t step = -1;
        float phase = 0.0f, target = 0.0f, output = 0.0f;
        std::uint32_t rng = 0;
    };
    struct LaneRun {
        float time = 0.0f, offset = 0.0f;
        bool restartWas = false;
        std::uint32_t rng = 0;
    };

    ModulationState state;
    float controlStepSec = 0.0025f;
    bool valid = false;
    CheckStatus status;
    std::array<float, ModulationState::kMacros> macroValues{};

    std::array<float, kSources> sources{};
    std::array<float, ModulationState::kMaxRoutes> routeState{};
    std::array<float, ModulationState::kMaxDestinations> destValue{};
    std::array<float, ModulationState::kMaxDestinations> destSum{};
    std::array<LfoRun, ModulationState::kLfos> lfoRun{};
    std::array<EnvelopeRun, ModulationState::kEnvelopes> envelopeRun{};
    std::array<SequencerRun, ModulationState::kSequencers> sequencerRun{};
    std::array<LaneRun, ModulationState::kLanes> laneRun{};
    std::array<std::int8_t, kModulators> evalOrder{};
    int evalCount = 0;
    std::array<std::array<std::int16_t, ModulationState::kMaxRoutes>, ModulationState::kLfos> lfoRoutes{};
    std::array<std::int16_t, ModulationState::kLfos> lfoRouteCount{};
    std::array<std::int16_t, ModulationState::kMaxRoutes> paramRoutes{};
    int paramRouteCount = 0;

    // --- control side: installation into an engine ---

    // Copies the state into a program the audio thread is not using, prepares and checks it,
    // resolves its destinations and publishes it for adoption at the next block. False when the
    // engine is not prepared or the check fails (nothing is published then).
    static bool bindDestinations(VoiceFxEngine& engine, const ModulationState& state);
    // The audio thread runs without modulation from its next block.
    static void disable(VoiceFxEngine& engine);

    // Clears the running values and restarts every random generator from the seed.
    void resetRuntime(std::int32_t seed);
    // Checks the state and builds the evaluation order and route lists; sets valid on code 0.
    CheckStatus compile();

    // Audio thread: the slot's random parts restart from this seed.
    void reseed(int seed) {
        state.seed = seed;
        resetRuntime(seed);
    }

    // --- audio thread: one 32-sample control tick ---

    // False (nothing written) when the program is not valid; else one tick, and outputs[d] holds
    // destination d's value for every destination of the state.
    bool process(const ModulationInputs& inputs, float* outputs);

    bool isBipolar(int source) const;
    float evaluateRoute(int route);
    float stepLfo(int k, float rateMod, float levelMod);
    float stepEnvelope(int k);
    float stepSequencer(int k);
    float stepLane(int k);

    // The shaping curves 0..6 of a route over x limited to 0..1; any other curve is linear.
    static float curve(int curve, float x, int steps, const std::array<float, 8>& custom);

    // Reads the document. On failure the state is untouched and error (when given) holds one of
    // "malformed JSON", "too many destinations or routes" or "bad nExt". Everything else that is
    // wrong only leaves defaults in place. Control side only.
    static bool fromJson(std::string_view text, ModulationState& state, std::string* error = nullptr);
};

}  // namespace qm::voicefx::engine
