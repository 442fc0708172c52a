// Installing a modulation state into an engine: the control side fills the program it owns,
// checks it and hands it to the audio thread through the engine's triple buffer.

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/voice_fx_engine.h"

#include "base/qmlog.h"

#include <algorithm>

namespace qm::voicefx::engine {
namespace {

constexpr int kPhraseEndFeature = 9;  // the "phraseEnd" voice feature
constexpr int kEchoLevelParam = 31;   // dlyLevel

void publish(VoiceFxEngine& engine, std::uint32_t word) {
    const std::uint32_t old = engine.modulationExchange.exchange(word, std::memory_order_acq_rel);
    engine.backSlot = static_cast<std::int32_t>(old & 3u);
}

}  // namespace

bool ModulationMatrix::bindDestinations(VoiceFxEngine& engine, const ModulationState& source) {
    if (!engine.modulationSlots[0]) return false;
    const auto i = static_cast<std::size_t>(engine.backSlot);
    ModulationMatrix& slot = *engine.modulationSlots[i];
    ModulationState::assign(slot.state, source);
    slot.controlStepSec = static_cast<float>(VoiceFxEngine::kControlBlock / engine.sampleRate);
    slot.valid = false;
    slot.status = {1, -1};
    for (std::size_t m = 0; m < ModulationState::kMacros; ++m)
        slot.macroValues[m] = std::clamp(source.macros[m].value, 0.0f, 1.0f);
    slot.resetRuntime(source.seed);
    if (slot.compile().code != 0) return false;

    const ModulationState& s = slot.state;
    auto& map = engine.destinationMaps[i];
    map.fill(-1);
    for (int d = 0; d < s.destinationCount; ++d)
        map[static_cast<std::size_t>(d)] = static_cast<std::int16_t>(EngineParams::indexOf(s.destinations[static_cast<std::size_t>(d)].name));

    std::array<bool, ModulationState::kMaxDestinations> targeted{};
    bool phraseEcho = false;
    for (int r = 0; r < s.routeCount; ++r) {
        const auto& route = s.routes[static_cast<std::size_t>(r)];
        if (!route.enabled || route.destination < 0 || route.destination >= s.destinationCount) continue;
        const auto d = static_cast<std::size_t>(route.destination);
        targeted[d] = true;
        if (route.source == kPhraseEndFeature && s.nExt > kPhraseEndFeature && map[d] == kEchoLevelParam) phraseEcho = true;
    }
    engine.phraseEcho[i] = phraseEcho;
    for (int d = 0; d < s.destinationCount; ++d)
        if (targeted[static_cast<std::size_t>(d)] && map[static_cast<std::size_t>(d)] < 0)
            qmlog::LogStream(qmlog::Warning) << "voicefx: modulation destination \"" << s.destinations[static_cast<std::size_t>(d)].name
                                             << "\" is not an engine parameter, its routes do nothing";

    publish(engine, static_cast<std::uint32_t>(i) | VoiceFxEngine::kFreshProgram);
    return true;
}

void ModulationMatrix::disable(VoiceFxEngine& engine) {
    if (!engine.modulationSlots[0]) return;
    publish(engine, static_cast<std::uint32_t>(engine.backSlot) | VoiceFxEngine::kFreshProgram | VoiceFxEngine::kProgramOff);
}

}  // namespace qm::voicefx::engine
