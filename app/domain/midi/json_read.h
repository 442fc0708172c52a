#pragma once
// The tolerant number and text rules every reader of the MIDI document shares.

#include "midi/midi_model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace qm::midi::json_read {

using nlohmann::json;

// A double cut into the int64 range (no undefined conversion for huge values).
inline std::int64_t clampToInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

inline std::int64_t integerOf(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
}

// The number rule: a JSON number rounded, halves away from zero; anything else the default.
inline std::int64_t num(const json& v, std::int64_t def) {
    if (v.is_number_integer()) return integerOf(v);
    if (v.is_number_float()) return clampToInt64(std::round(v.get<double>()));
    return def;
}

// A JSON number cut toward zero; anything else the default.
inline std::int64_t trunc(const json& v, std::int64_t def) {
    if (v.is_number_integer()) return integerOf(v);
    if (v.is_number_float()) return clampToInt64(std::trunc(v.get<double>()));
    return def;
}

inline double real(const json& v, double def) { return v.is_number() ? v.get<double>() : def; }

inline std::int64_t clampI(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

inline const json& member(const json& object, const char* key) {
    static const json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

inline const json& at(const json& array, std::size_t i) {
    static const json null;
    return i < array.size() ? array[i] : null;
}

// A key that must hold an array: null or missing gives nullptr, another kind fails the read.
inline const json* arrayOrFail(const json& object, const char* key) {
    const json& v = member(object, key);
    if (v.is_null()) return nullptr;
    if (!v.is_array()) throw MidiDecodeError(std::string("\"") + key + "\" must be an array");
    return &v;
}

// A key that must hold a text: null or missing gives the empty text, another kind fails the read.
inline std::string textOrFail(const json& object, const char* key) {
    const json& v = member(object, key);
    if (v.is_null()) return {};
    if (!v.is_string()) throw MidiDecodeError(std::string("\"") + key + "\" must be a text");
    return v.get<std::string>();
}

}  // namespace qm::midi::json_read
