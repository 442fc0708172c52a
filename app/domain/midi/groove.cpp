#include "midi/groove.h"

#include "midi/json_read.h"

namespace qm::midi {

namespace jr = json_read;

nlohmann::ordered_json Groove::toJson() const {
    nlohmann::ordered_json o;
    o["n"] = name;
    o["t"] = timingOffsets;
    o["v"] = velocityOffsets;
    o["s"] = stepTicks;
    return o;
}

std::optional<Groove> Groove::fromJson(const nlohmann::json& object) {
    const auto list = [&](const char* key) {
        std::vector<std::int64_t> out;
        const nlohmann::json* a = jr::arrayOrFail(object, key);
        if (a)
            for (const auto& v : *a)
                if (v.is_number()) out.push_back(jr::num(v, 0));
        return out;
    };
    Groove g;
    g.timingOffsets = list("t");
    g.velocityOffsets = list("v");
    const auto& n = jr::member(object, "n");
    if (g.timingOffsets.empty() || g.timingOffsets.size() != g.velocityOffsets.size() || !n.is_string()) return std::nullopt;
    g.name = n.get<std::string>();
    g.stepTicks = jr::num(jr::member(object, "s"), 240);
    if (g.stepTicks <= 0) return std::nullopt;
    return g;
}

}  // namespace qm::midi
