#include "midi/midi_strip_fx.h"

#include "midi/midi_clip_ops.h"

#include <algorithm>

namespace qm::midi {

void MidiFxTargets::add(int target, MidiFxTarget strip) {
    if (!find(target)) entries_.emplace_back(target, std::move(strip));
}

const MidiFxTarget* MidiFxTargets::find(int target) const {
    for (const auto& [t, strip] : entries_)
        if (t == target) return &strip;
    return nullptr;
}

MidiFxTargets& kMidiFxTargets() {
    static MidiFxTargets table;
    return table;
}

int midiFxTargetOfTrack(std::int64_t trackId) {
    for (const auto& [target, strip] : kMidiFxTargets().entries())
        if (strip.trackId == trackId) return target;
    return -1;
}

bool stripChainIsActive(const StripFxChain& chain) {
    return !chain.bypassAll && std::any_of(chain.slots.begin(), chain.slots.end(), [](const StripFxSlot& s) { return s.enabled; });
}

namespace {
const std::vector<std::uint8_t>& slotState(const StripFxChain& chain, const PluginStates& states, int target, std::size_t i) {
    const auto it = states.find(std::to_string(target) + ":" + std::to_string(i));
    return it != states.end() ? it->second : chain.slots[i].state;
}
}  // namespace

std::string stripFxSignature(const StripFxChain& chain, const PluginStates& states, int target) {
    if (chain.slots.empty()) return {};
    std::string text = chain.bypassAll ? "bypass;" : "";
    for (std::size_t i = 0; i < chain.slots.size(); ++i) {
        const auto& s = chain.slots[i];
        if (i) text += ",";
        text += (s.vst3Path.empty() ? s.name : s.vst3Path) + ":" + (s.enabled ? "1" : "0") + ":" +
                stateDigest(slotState(chain, states, target, i));
    }
    return stateDigest(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<nlohmann::ordered_json> stripFxBounceJson(const StripFxChain& chain, const PluginStates& states, int target) {
    if (!stripChainIsActive(chain)) return std::nullopt;
    nlohmann::ordered_json slots = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < chain.slots.size(); ++i) {
        const auto& s = chain.slots[i];
        nlohmann::ordered_json o;
        o["path"] = s.vst3Path;
        o["name"] = s.name;
        o["on"] = s.enabled;
        o["state"] = base64Encode(slotState(chain, states, target, i));
        slots.push_back(std::move(o));
    }
    nlohmann::ordered_json out;
    out["bypass"] = chain.bypassAll;
    out["slots"] = std::move(slots);
    return out;
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t b0 = bytes[i], b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0, b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? table[v & 63] : '=';
    }
    return out;
}

}  // namespace qm::midi
