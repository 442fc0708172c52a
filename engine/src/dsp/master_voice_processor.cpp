#include "dsp/master_voice_processor.h"

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QM_HAVE_MXCSR 1
#endif

namespace qm {
namespace {

double sanitiseInput(float x) {
    if (!std::isfinite(x) || std::fabs(x) >= 1e30f)
        return 0.0;
    return std::clamp(double(x), -32.0, 32.0);
}

// Sets flush-to-zero and denormals-are-zero for the block and restores the caller's mode after.
class DenormalGuard {
public:
    DenormalGuard() {
#ifdef QM_HAVE_MXCSR
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u);
#endif
    }
    ~DenormalGuard() {
#ifdef QM_HAVE_MXCSR
        _mm_setcsr(saved_);
#endif
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    unsigned saved_ = 0;
};

} // namespace

MasterVoiceProcessor::MasterVoiceProcessor() : currentParams_(MasterVoiceParams::defaults()) {
    for (auto& chain : chains_)
        chain.configure(currentParams_, double(sampleRate_), 2, int(latencyFrames_), true);
}

std::unique_ptr<MasterVoiceProcessor> MasterVoiceProcessor::create() {
    return std::make_unique<MasterVoiceProcessor>();
}

void MasterVoiceProcessor::prepare(double sampleRate, int /*maxBlockSize*/) {
    sampleRate_ = (std::isfinite(sampleRate) && sampleRate >= 1.0 && sampleRate < 1e7) ? uint32_t(sampleRate) : 48000u;
    channels_ = 2;
    latencyFrames_ = kLatencyFrames;
    dryRingPos_ = 0;
    for (auto& ring : dryRing_)
        ring.fill(0.0);
    crossfadeRemaining_ = 0;
    crossfadeRequested_ = false;
    swapPending_ = false;
    pendingValid_ = false;
    activeChain_ = 0;
    chains_[0] = MasterVoiceChain{};
    chains_[0].configure(currentParams_, double(sampleRate_), int(channels_), int(latencyFrames_), true);
    chains_[1] = chains_[0];
    crossfadeLength_ = std::max(1, int(0.04 * sampleRate_));
    prepared_ = true;
}

void MasterVoiceProcessor::setParams(const MasterVoiceParams& block) {
    if (!prepared_) {
        currentParams_ = block;
        return;
    }
    if (crossfading()) {
        pendingParams_ = block;
        pendingValid_ = true;
        return;
    }
    applyChange(block);
}

void MasterVoiceProcessor::applyChange(const MasterVoiceParams& block) {
    currentParams_ = block;
    MasterVoiceChain& spare = chains_[1 - activeChain_];
    spare = chains_[activeChain_];
    spare.configure(block, double(sampleRate_), int(channels_), int(latencyFrames_), false);
    crossfadeRequested_ = true;
    const double ms = std::max(double(spare.params[MasterVoiceSetting::transitionMs]), 1.0);
    const double length = std::min(ms * sampleRate_ * 0.001, double(INT_MAX / 2));
    crossfadeLength_ = std::max(1, int(length));
}

void MasterVoiceProcessor::process(float* const* planes, int channelCount, int frameCount) {
    if (!prepared_ || frameCount < 1 || channelCount < 1 || planes == nullptr)
        return;
    DenormalGuard denormals;

    if (crossfadeRequested_) {
        crossfadeRemaining_ = crossfadeLength_;
        crossfadeRequested_ = false;
        swapPending_ = true;
    }

    const int used = std::min(channelCount, 2);
    const auto latency = int(latencyFrames_);
    for (int i = 0; i < frameCount; ++i) {
        double in[2] = {0.0, 0.0};
        for (int c = 0; c < used; ++c)
            in[c] = sanitiseInput(planes[c][i]);

        double dry[2];
        for (int c = 0; c < 2; ++c) {
            dry[c] = dryRing_[c][dryRingPos_];
            dryRing_[c][dryRingPos_] = in[c];
        }
        dryRingPos_ = (dryRingPos_ + 1) % latency;

        MasterVoiceChain& running = chains_[activeChain_];
        double out[2] = {in[0], in[1]};
        running.processFrame(out);
        double bypassTarget = running.bypass;
        if (crossfadeRemaining_ > 0) {
            MasterVoiceChain& spare = chains_[1 - activeChain_];
            double other[2] = {in[0], in[1]};
            spare.processFrame(other);
            const double w = 1.0 - double(crossfadeRemaining_) / double(crossfadeLength_);
            for (int c = 0; c < 2; ++c)
                out[c] = (1.0 - w) * out[c] + w * other[c];
            bypassTarget = spare.bypass;
        }

        bypassMix_ += (bypassTarget - bypassMix_) * 0.001;
        for (int c = 0; c < used; ++c)
            planes[c][i] = float(dry[c] * bypassMix_ + out[c] * (1.0 - bypassMix_));

        if (crossfadeRemaining_ > 0 && --crossfadeRemaining_ == 0 && swapPending_) {
            // Swap on the frame the crossfade ends, not at the end of the block: the old chain
            // must not come back for the rest of the block, nor the new one skip those frames.
            activeChain_ = 1 - activeChain_;
            swapPending_ = false;
        }
    }

    if (!crossfading() && pendingValid_) {
        pendingValid_ = false;
        applyChange(pendingParams_);
    }
}

} // namespace qm
