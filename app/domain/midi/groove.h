#pragma once
// A groove: a timing and accent template of equal steps, kept in the project's groove pool.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::midi {

struct Groove {
    std::string name;
    std::vector<std::int64_t> timingOffsets;    // "t", per step, ticks from the step's grid position
    std::vector<std::int64_t> velocityOffsets;  // "v", per step
    std::int64_t stepTicks = 240;               // "s"

    nlohmann::ordered_json toJson() const;
    // Nothing for an invalid groove; a "t" or "v" that is neither a list nor null throws MidiDecodeError.
    static std::optional<Groove> fromJson(const nlohmann::json& object);
    bool operator==(const Groove&) const = default;
};

}  // namespace qm::midi
