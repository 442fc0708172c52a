#pragma once
// The metronome's three click sounds and their sample-accurate playback. The owner synthesises at
// prepare time (allocates); mixing and stopping run on the audio thread (no allocation, no lock).

#include "midi/engine_tempo_map.h"

#include <array>
#include <cstdint>
#include <vector>

struct ClickVoice {
    int sound = -1;  // 0..2, -1 when free
    uint64_t position = 0;
    float gain = 0.0f;
};

class ClickBank {
public:
    static constexpr int kVoices = 8;

    // Index by BeatTick kind: first beat of a bar, other beats, subdivisions.
    std::array<float, 3> soundGains{1.0f, 1.0f, 1.0f};

    void synthesise(double sampleRate);
    // Adds the block's clicks (and the tails of clicks still sounding) into the channels.
    void mixBlock(const BeatTick* entries, int count, int64_t blockStart, float* const* channels, int channelCount,
                  int frames, float masterGain);
    void mixVoice(ClickVoice& voice, float* const* channels, int channelCount, int offset, int frames,
                  float masterGain);
    void stopAll();

    const std::vector<float>& sound(int index) const { return sounds_[index]; }
    int activeVoices() const;

private:
    std::array<std::vector<float>, 3> sounds_;
    std::array<ClickVoice, kVoices> voices_{};
};
