#pragma once
// Room recordings for the convolution reverb: read from a WAV file (PCM 16, 24 or 32 bits or
// 32-bit float, mono or stereo, plain or extensible), brought to the engine's rate and cut to
// 12 seconds.

#include <string>
#include <vector>

namespace qm_ambient {

// False with "cannot open <path>", "not a WAV file", "no audio data in WAV", "unsupported WAV
// format" or "impulse response too short". A mono file gives the same samples on both sides.
bool readImpulseWav(const std::string& path, std::vector<float>& left, std::vector<float>& right, double& sampleRate,
                    std::string& error);

// The response at `engineRate` (linear interpolation when the rates differ by more than 1 Hz), at
// most 12 seconds long.
void fitImpulseToRate(std::vector<float>& left, std::vector<float>& right, double fileRate, double engineRate);

}  // namespace qm_ambient
