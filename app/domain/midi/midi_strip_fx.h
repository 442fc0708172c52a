#pragma once
// The audio strips of MIDI tracks: the app-wide table of their FX target numbers, and what the
// freeze takes from a strip's effect chain: a signature of its audible configuration and the
// description of the active chain that goes with the project into the offline bounce.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::midi {

struct MidiFxTarget {
    std::string name;
    std::int64_t trackId = 0;
};

// FX target number -> strip, in insertion order; written only by the MIDI session.
class MidiFxTargets {
public:
    void clear() { entries_.clear(); }
    void add(int target, MidiFxTarget strip);  // ignored when the target is already present
    const std::vector<std::pair<int, MidiFxTarget>>& entries() const { return entries_; }
    const MidiFxTarget* find(int target) const;

private:
    std::vector<std::pair<int, MidiFxTarget>> entries_;
};

MidiFxTargets& kMidiFxTargets();
int midiFxTargetOfTrack(std::int64_t trackId);

// One slot of a strip's effect chain as the engine's chain snapshot reports it.
struct StripFxSlot {
    std::string name;
    bool enabled = true;
    std::string vst3Path;
    std::vector<std::uint8_t> state;
};

struct StripFxChain {
    int trackIndex = 0;
    bool bypassAll = false;
    std::vector<StripFxSlot> slots;
};

// Latest plug-in states by "target:slot position"; an entry wins over the slot's own state.
using PluginStates = std::map<std::string, std::vector<std::uint8_t>>;

bool stripChainIsActive(const StripFxChain& chain);
std::string stripFxSignature(const StripFxChain& chain, const PluginStates& states, int target);
std::optional<nlohmann::ordered_json> stripFxBounceJson(const StripFxChain& chain, const PluginStates& states, int target);
std::string base64Encode(const std::vector<std::uint8_t>& bytes);

}  // namespace qm::midi
