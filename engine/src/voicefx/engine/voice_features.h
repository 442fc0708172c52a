#pragma once
// The voice features a voice analyser hands the effects engine once per block.

#include <cstdint>

namespace qm::voicefx::engine {

struct VoiceFeatureFrame {
    float pitchHz = 0.0f;  // 0 when no pitch was found
    float pitchConfidence = 0.0f;
    float loudness = 0.0f;  // 10 ms level between the speaker's floor and ceiling, 0..1
    float fry = 0.0f;
    std::uint8_t voiced = 0;  // voicingState == 2
    float pitch = 0.0f;       // between the speaker's low and high pitch, 0..1
    float altLevel = 0.0f;    // momentary loudness, 0..1
    float altLevel2 = 0.0f;   // short-term loudness, 0..1
    float spectralRatio = 0.0f;
    float note = 0.0f;              // fractional MIDI note
    std::int32_t voicingState = 0;  // 0 silent, 1 unvoiced, 2 voiced
};

class VoiceFeatures {
public:
    virtual ~VoiceFeatures() = default;
    // Fills the frame and returns true when a fresh one was produced; leaves it alone otherwise.
    virtual bool read(VoiceFeatureFrame& frame) = 0;
};

}  // namespace qm::voicefx::engine
