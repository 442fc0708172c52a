#pragma once
// The voice encoder settings of the engine's voice lane, in the field order and widths of their
// wire form.

#include <cstdint>

namespace daw {

struct VoiceEncoderSettings {
    bool lean = false;
    std::uint8_t profile = 0;
    std::uint8_t application = 0;
    std::uint32_t bitrateBps = 0;  // 0: the profile's default
    std::uint8_t bitrateMode = 1;
    bool fec = true;
    std::uint8_t expectedLossPct = 5;
    bool dtx = true;
    std::uint8_t complexity = 10;
    std::uint8_t frameMs = 20;
    bool adaptive = false;

    bool operator==(const VoiceEncoderSettings&) const = default;
};

// The lean lane's settings for a profile: 40 ms frames only when asked for, else 20 ms; a
// non-zero profile drops forward error correction and discontinuous transmission.
inline VoiceEncoderSettings leanVoiceEncoderSettings(std::uint8_t profile, int frameMs) {
    VoiceEncoderSettings s;
    s.lean = true;
    s.profile = profile;
    s.bitrateBps = 0;
    s.bitrateMode = 1;
    s.complexity = 10;
    s.adaptive = false;
    s.frameMs = frameMs == 40 ? 40 : 20;
    if (profile != 0) {
        s.application = 1;
        s.fec = false;
        s.expectedLossPct = 0;
        s.dtx = false;
    } else {
        s.application = 0;
        s.fec = true;
        s.expectedLossPct = 5;
        s.dtx = true;
    }
    return s;
}

}  // namespace daw
