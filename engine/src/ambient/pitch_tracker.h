#pragma once
// Turns a sung or played monophonic line into MIDI note messages: half-overlapping 2048-sample
// windows analysed every 1024 samples; a note starts after two analyses agree on it and ends after
// three unpitched ones.

#include "ambient/follow.h"

#include <cstdint>
#include <functional>

namespace qm_ambient {

class PitchTracker {
public:
    // Receives three-byte note-on (0x90) and note-off (0x80) messages on channel 1.
    using Send = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

    void feed(const float* samples, std::int32_t count, double sampleRate, const Send& send);
    // Ends the held note, if any.
    void release(const Send& send);
    std::int32_t heldNote() const { return heldNote_; }

private:
    void analyse(double sampleRate, const Send& send);

    ambient::PitchWindow window_{};
    std::int32_t fill_ = 0;
    std::int32_t heldNote_ = -1;
    std::int32_t candidate_ = -1;
    std::int32_t candidateCount_ = 0;
    std::int32_t silentCount_ = 0;
};

}  // namespace qm_ambient
