#pragma once
// Decaying sample-peak meter in dBFS, updated once per block on the audio thread. The shown
// level may be read from another thread.

#include <atomic>

namespace qm {

class PeakMeter {
public:
    // Largest absolute sample of the block over all channels; holds it and decays by 0.98 per
    // block. NaN and infinite samples are ignored so one broken block cannot pin the meter.
    float update(const float* const* channels, int channelCount, int frameCount);

    // Back to silence: -100 dBFS with nothing held.
    void reset() {
        levelDb_.store(-100.0f, std::memory_order_relaxed);
        heldPeak_ = 0.0f;
    }

    float levelDb() const { return levelDb_.load(std::memory_order_relaxed); }
    float heldPeak() const { return heldPeak_; }

private:
    std::atomic<float> levelDb_{-100.0f};
    float heldPeak_ = 0.0f;
};

} // namespace qm
