#pragma once
// The one record that travels to the ambient render engine: through its command ring, its
// schedule and the event lists of generated pieces.

#include <cstdint>

namespace ambient {

struct Event {
    enum Type : std::uint8_t {
        NoteOn = 0,
        NoteOff = 1,
        Controller = 2,
        SectionMarker = 3,
        Macro = 4,
        Parameter = 5,
        Reset = 6,
        ClearRoutes = 7,
        AddRoute = 8,
        Ending = 9,
        PitchBend = 10,
    };

    double time = -1.0;  // seconds on the engine clock; negative: apply as soon as drained
    float duration = 0.0f;
    float velocity = 0.0f;
    float value = 0.0f;
    float value2 = 0.0f;
    float attack = 0.0f;
    std::int32_t bar = 0;
    std::uint32_t seed = 0;
    std::uint16_t index = 0;
    std::uint8_t type = NoteOn;
    std::uint8_t layer = 1;
    std::uint8_t flag = 0;
    std::uint8_t note = 0;
    std::uint8_t controller = 0;
    std::uint8_t generated = 1;
};

}  // namespace ambient
