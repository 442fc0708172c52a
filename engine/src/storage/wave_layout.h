#pragma once
// Where the frames of a RIFF or RF64 WAVE file lie and what they are, read from its chunks.

#include <cstdint>
#include <filesystem>

namespace daw {

struct WaveLayout {
    std::uint64_t dataOffset = 0;
    std::uint64_t frames = 0;  // whole frames the data chunk declares and the file really holds
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    bool ieeeFloat = false;  // format tag 3, or extensible with the float sub-format
};

bool readWaveLayout(const std::filesystem::path& path, WaveLayout& layout);

}  // namespace daw
