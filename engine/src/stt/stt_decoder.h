#pragma once
// The speech decoder as the live transcriber and the export transcription see it: 16 kHz mono
// float samples in, the recogniser's text and sub-word tokens out. One decoder is shared between
// threads through a shared pointer; an implementation serialises its own decodes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace daw {

struct SttToken {
    std::string text;     // UTF-8 sub-word piece; a leading blank starts a new word
    float timestamp = 0;  // seconds from the first decoded sample; NaN when the recogniser gives none
    float duration = 0;   // seconds; 0 when the recogniser gives none
};

struct SttResult {
    std::string text;
    std::vector<SttToken> tokens;
};

class SttDecoder {
public:
    virtual ~SttDecoder() = default;
    // Decodes `count` samples at 16000 Hz in [-1, 1]; `out` is cleared first. False on failure.
    virtual bool decode(const float* samples, std::uint64_t count, SttResult& out) = 0;
    virtual std::string modelName() const = 0;
};

using SttDecoderPtr = std::shared_ptr<SttDecoder>;

}  // namespace daw
