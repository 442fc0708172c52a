#pragma once
// The names by which presets address modulation sources and destinations, and the layer type
// names that select an effect block's parameter prefix.

#include <optional>
#include <string_view>

namespace qm::voicefx::engine {

// 0..count-1 when the name is the prefix followed by exactly one digit 1..count; else -1.
int parseIndexedName(std::string_view name, std::string_view prefix, int count);

struct ModulationSource {
    static constexpr int kFeatureCount = 17;
    // The voice features in source order: "loudness" is source 0, "flux" source 16.
    static const std::string_view kFeatureNames[kFeatureCount];
    static const std::string_view kMacroNames[6];

    // The source index for a state with featureCount voice-feature sources, or -1. Exact,
    // case-sensitive names: features (only below featureCount), "lfo1".."lfo8", "env1".."env8",
    // "macro.size".."macro.mix", "seq1".."seq4", "lane1".."lane4".
    static int parse(std::string_view name, int featureCount);
};

struct ModulationDestination {
    static constexpr int kLfoBase = 1000;  // 1000 + 2k rate, 1001 + 2k level of LFO k

    // An exact engine parameter name gives its index, "lfoK.rate" / "lfoK.level" 1000 + 2(K-1)
    // and one more; anything else -1 (no aliases, no dotted page names).
    static int parse(std::string_view name);
};

// The parameter prefix of the block that plays a layer type ("choir" -> "harm"), or none.
std::optional<std::string_view> presetEnginePrefix(std::string_view type);

}  // namespace qm::voicefx::engine
