#pragma once
// The voice effects engine's fixed table of 177 parameters and the name lookup that presets,
// modulation destinations and the preset checks use. Indexes never move: commands, the
// parameter queue and the processing blocks address parameters by index.

#include <string_view>
#include <unordered_map>

namespace qm::voicefx::engine {

struct ParamInfo {
    std::string_view name;  // unique, compared byte for byte
    float defaultValue;
    float minimum;
    float maximum;
    float smoothingSec;     // 0: the value jumps at once
};

struct EngineParams {
    static constexpr int kCount = 177;

    // Index 0..kCount-1; callers check the range.
    static const ParamInfo& at(int index);

    // The entry whose name equals the text exactly, or -1.
    static int findExact(std::string_view name);

    // Exact parameter name to index, built once on first use from any thread and never changed.
    static const std::unordered_map<std::string_view, int>& nameMap();

    // Exact name, then the aliases, then the dotted "group.rest" form with unit suffixes; -1 when
    // the text names no parameter. Control side only.
    static int indexOf(std::string_view name);
};

}  // namespace qm::voicefx::engine
