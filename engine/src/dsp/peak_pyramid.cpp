#include "dsp/peak_pyramid.h"

#include <algorithm>

namespace qm {

void PeakPyramid::build(const float* samples, std::size_t frameCount, int stride, int channel,
                        std::size_t framesPerBin) {
    levels_.clear();
    if (stride <= 0 || channel < 0 || channel >= stride || framesPerBin == 0 || !samples)
        return;
    for (std::size_t f = 0; f < frameCount; f += framesPerBin) {
        const std::size_t end = std::min(frameCount, f + framesPerBin);
        float lo = samples[f * stride + channel];
        float hi = lo;
        for (std::size_t g = f + 1; g < end; ++g) {
            const float v = samples[g * stride + channel];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        append(lo, hi);
    }
}

void PeakPyramid::append(float min, float max) {
    if (levels_.empty())
        levels_.emplace_back();
    levels_[0].mins.push_back(min);
    levels_[0].maxs.push_back(max);
    for (std::size_t i = 0; i < levels_.size() && levels_[i].mins.size() >= 2; ++i) {
        if (i + 1 == levels_.size())
            levels_.emplace_back();
        Level& below = levels_[i];
        Level& above = levels_[i + 1];
        while (above.mins.size() < below.mins.size() / 2) {
            const std::size_t j = above.mins.size();
            above.mins.push_back(std::min(below.mins[2 * j], below.mins[2 * j + 1]));
            above.maxs.push_back(std::max(below.maxs[2 * j], below.maxs[2 * j + 1]));
        }
    }
}

std::pair<float, float> PeakPyramid::query(std::size_t a, std::size_t b) const {
    if (levels_.empty() || levels_[0].mins.empty() || a >= b)
        return {0.0f, 0.0f};
    const std::size_t bins = levels_[0].mins.size();
    const std::size_t e = std::min(b, bins);
    if (a >= e) {
        const std::size_t i = std::min(a, bins - 1);
        return {levels_[0].mins[i], levels_[0].maxs[i]};
    }
    float lo = 3.4028235e38f;
    float hi = -3.4028235e38f;
    while (a < e) {
        std::size_t level = 0;
        for (std::size_t i = levels_.size(); i-- > 0;) {
            const std::size_t span = std::size_t(1) << i;
            if (a % span == 0 && a + span <= e && a / span < levels_[i].mins.size()) {
                level = i;
                break;
            }
        }
        const std::size_t index = a >> level;
        lo = std::min(lo, levels_[level].mins[index]);
        hi = std::max(hi, levels_[level].maxs[index]);
        a += std::size_t(1) << level;
    }
    return {lo, hi};
}

} // namespace qm
