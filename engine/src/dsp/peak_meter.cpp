#include "dsp/peak_meter.h"

#include <cmath>

namespace qm {

float PeakMeter::update(const float* const* channels, int channelCount, int frameCount) {
    float peak = 0.0f;
    if (channels) {
        for (int c = 0; c < channelCount; ++c) {
            const float* samples = channels[c];
            if (!samples)
                continue;
            for (int i = 0; i < frameCount; ++i) {
                const float a = std::fabs(samples[i]);
                if (a > peak && std::isfinite(a))
                    peak = a;
            }
        }
    }
    if (peak > heldPeak_)
        heldPeak_ = peak;
    else
        heldPeak_ *= 0.98f;
    const float level = heldPeak_ > 0.000001f ? 20.0f * std::log10(heldPeak_) : -100.0f;
    levelDb_.store(level, std::memory_order_relaxed);
    return level;
}

} // namespace qm
