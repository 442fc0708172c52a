#include "dsp/loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>

namespace qm {

struct LoudnessState {
    ebur128_state* st = nullptr;
};

namespace {
constexpr std::size_t kScratchFrames = 1024;
}

LoudnessMeter::LoudnessMeter(uint32_t channels, uint32_t sampleRate) {
    init(channels, sampleRate);
}

LoudnessMeter::~LoudnessMeter() {
    if (state_ && state_->st)
        ebur128_destroy(&state_->st);
    delete state_;
}

bool LoudnessMeter::init(uint32_t channels, uint32_t sampleRate) {
    if (sampleRate == 0)
        sampleRate = 48000;
    if (!state_)
        state_ = new LoudnessState;
    if (state_->st)
        ebur128_destroy(&state_->st);
    // Histogram mode keeps the gated measurement in fixed storage, so adding frames never allocates.
    state_->st = ebur128_init(channels, sampleRate, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | EBUR128_MODE_TRUE_PEAK);
    channels_ = channels;
    sampleRate_ = sampleRate;
    framesSinceUpdate_ = 0;
    updateInterval_ = std::max<uint64_t>(1, sampleRate / 10);
    const double none = -std::numeric_limits<double>::infinity();
    momentary_.store(none);
    integrated_.store(none);
    truePeak_.store(none);
    if (!state_->st)
        return false;
    scratch_.assign(kScratchFrames * std::max<uint32_t>(channels, 1), 0.0f);
    return true;
}

bool LoudnessMeter::measuring() const { return state_ && state_->st != nullptr; }

void LoudnessMeter::feed(const float* interleaved, std::size_t frames) {
    const std::size_t samples = frames * channels_;
    bool clean = true;
    for (std::size_t i = 0; i < samples && clean; ++i)
        clean = std::isfinite(interleaved[i]);
    if (clean) {
        ebur128_add_frames_float(state_->st, interleaved, frames);
        return;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kScratchFrames, frames - done);
        const float* src = interleaved + done * channels_;
        for (std::size_t i = 0; i < n * channels_; ++i)
            scratch_[i] = std::isfinite(src[i]) ? src[i] : 0.0f;
        ebur128_add_frames_float(state_->st, scratch_.data(), n);
        done += n;
    }
}

void LoudnessMeter::addFrames(const float* interleaved, std::size_t frames) {
    if (!state_->st || !interleaved || frames == 0 || channels_ == 0)
        return;
    feed(interleaved, frames);
    framesSinceUpdate_ += frames;
    if (framesSinceUpdate_ >= updateInterval_) {
        framesSinceUpdate_ = 0;
        refresh();
    }
}

void LoudnessMeter::refresh() {
    double value = 0.0;
    if (ebur128_loudness_momentary(state_->st, &value) == EBUR128_SUCCESS)
        momentary_.store(value, std::memory_order_relaxed);
    if (ebur128_loudness_global(state_->st, &value) == EBUR128_SUCCESS)
        integrated_.store(value, std::memory_order_relaxed);
    double peak = 0.0;
    for (uint32_t c = 0; c < channels_; ++c) {
        double channelPeak = 0.0;
        if (ebur128_true_peak(state_->st, c, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    truePeak_.store(peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity(),
                    std::memory_order_relaxed);
}

} // namespace qm
