#pragma once
// Reads a generated piece JSON back into what the player needs: a few numbers and one
// time-sorted list of render-engine events. Tolerant: only a non-object root fails.

#include "ambient/event.h"
#include "ambient/json_value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ambient {

struct GeneratedTrack {
    std::uint32_t seed = 123456789u;
    std::string style;
    std::string ending;
    double duration = 0.0;
    double tail = -1.0;
    double tempo = 60.0;
    double loudness = -18.0;
    std::int32_t tonic = 0;
    bool looping = false;
    double xfade = 0.0;
    std::vector<Event> events;

    static bool fromJson(const JsonValue& root, GeneratedTrack& track, std::string& error);
};

struct GeneratedNote {
    // False when the object has no "note" member; otherwise fills a note-on event.
    static bool fromJson(const JsonValue& note, Event& event);
};

}  // namespace ambient
