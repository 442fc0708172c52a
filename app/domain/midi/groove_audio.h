#pragma once
// A groove from a rendered audio clip: read a WAV file as one mono channel, find its onsets with an
// energy-rise detector, place them on the tempo map and extract the groove of those notes.

#include "midi/groove.h"
#include "midi/midi_model.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qm::midi {

struct Onset {
    double time = 0.0;      // seconds from the first sample
    double strength = 0.0;  // the hit's rise over the largest rise, 0..1
};

// The sample rate and the frames as the mean of their channels; nothing for what this reader does not take.
std::optional<std::pair<int, std::vector<float>>> readWavMono(const std::vector<std::uint8_t>& bytes);
std::vector<Onset> detectOnsets(const std::vector<float>& samples, int sampleRate, double sensitivity = 1.0);
std::optional<Groove> extractGrooveFromAudio(const std::vector<float>& samples, int sampleRate, const TimeMaps& time,
                                             double startSeconds);

}  // namespace qm::midi
