#pragma once
// Controller lane edits (erase, ramp, shape fill, remap, thin) and a note's play probability and
// ratchet count packed into its flags and user tag.

#include "midi/midi_model.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qm::midi {

enum class LaneShape { rampUp, rampDown, sCurve, sine, triangle, random, hold };

std::vector<MidiCcEvent> laneErase(const std::vector<MidiCcEvent>& events, std::int64_t a, std::int64_t b);
std::vector<MidiCcEvent> laneRamp(const std::vector<MidiCcEvent>& events, std::int64_t lane, int channel, std::int64_t tick1,
                                  int value1, std::int64_t tick2, int value2, std::int64_t step);
std::vector<MidiCcEvent> laneShapeFill(const std::vector<MidiCcEvent>& events, std::int64_t lane, int channel, std::int64_t from,
                                       std::int64_t to, int low, int high, LaneShape shape, std::int64_t step, std::int64_t seed);
std::vector<MidiCcEvent> laneRemapped(const std::vector<MidiCcEvent>& events, int controller);
std::vector<MidiCcEvent> laneThin(const std::vector<MidiCcEvent>& events, double tolerance);

int probabilityPercent(const MidiNote& note);
int ratchetCount(const MidiNote& note);
MidiNote withProbabilityRatchet(const MidiNote& note, std::optional<int> percent = {}, std::optional<int> ratchet = {});

}  // namespace qm::midi
