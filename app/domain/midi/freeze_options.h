#pragma once
// How a MIDI track is rendered to audio when it is frozen. The value names are part of the freeze
// render's cache key, so `name` gives them exactly.

#include <optional>
#include <string_view>

namespace qm::midi {

// auto: until the sound has died out; fixed: exactly tailSeconds; long: as long as it takes, up to a minute.
enum class FreezeTail { auto_, fixed, long_ };
// asPlayed: with the MIDI effects; plainNotes: without them; instrumentOnly: before the strip effects.
enum class FreezePoint { asPlayed, plainNotes, instrumentOnly };

constexpr std::string_view name(FreezeTail t) {
    return t == FreezeTail::auto_ ? "auto" : t == FreezeTail::fixed ? "fixed" : "long";
}
constexpr std::string_view name(FreezePoint p) {
    return p == FreezePoint::asPlayed ? "asPlayed" : p == FreezePoint::plainNotes ? "plainNotes" : "instrumentOnly";
}

struct FreezeOptions {
    FreezeTail tail = FreezeTail::auto_;
    double tailSeconds = 2.0;
    FreezePoint point = FreezePoint::asPlayed;
    bool stemsByChannel = false;
    bool useCache = true;

    FreezeOptions copyWith(std::optional<FreezeTail> t = {}, std::optional<double> seconds = {}, std::optional<FreezePoint> p = {},
                           std::optional<bool> stems = {}, std::optional<bool> cache = {}) const {
        FreezeOptions o = *this;
        if (t) o.tail = *t;
        if (seconds) o.tailSeconds = *seconds;
        if (p) o.point = *p;
        if (stems) o.stemsByChannel = *stems;
        if (cache) o.useCache = *cache;
        return o;
    }
    bool operator==(const FreezeOptions&) const = default;
};

}  // namespace qm::midi
