#pragma once
// In-memory WAV images: plain RIFF/WAVE with 16-bit or 24-bit integer or 32-bit float samples,
// to and from interleaved 32-bit floats. The caller reads and writes the files.

#include <cstdint>
#include <string>
#include <vector>

namespace daw {

struct DecodedWav {
    bool ok = false;
    std::string error;
    std::int32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::int32_t bitsPerSample = 0;
    bool isFloat = false;
    std::vector<float> samples;  // interleaved
};

enum WavSampleFormat : std::int32_t { WavPcm16 = 0, WavPcm24 = 1, WavFloat32 = 2 };

// Never throws for bad input; the reason is in `error`.
DecodedWav decodeWav(const std::vector<std::uint8_t>& bytes);

// The whole file image. 16- and 24-bit samples beyond -1..1 are clipped and counted.
std::vector<std::uint8_t> encodeWav(const std::vector<float>& samples, std::int32_t channels, std::uint32_t sampleRate,
                                    std::int32_t format, std::uint64_t* clippedSamples = nullptr);

// 32-bit float WAVE_FORMAT_EXTENSIBLE with the given channel mask; NaN samples are written as 0.
std::vector<std::uint8_t> encodeWavFloatExtensible(const std::vector<float>& samples, std::int32_t channels,
                                                   std::uint32_t sampleRate, std::uint32_t channelMask);

void appendU32LE(std::vector<std::uint8_t>& bytes, std::uint32_t value);

}  // namespace daw
