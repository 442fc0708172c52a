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
    std::construct_at(&chains_[0]); // built afresh in place, without a large temporary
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
    for (int start = 0; start < frameCount; start += kChunk) {
        const int n = std::min(kChunk, frameCount - start);
        double run[2][kChunk];
        double dry[2][kChunk];
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) {
                const double in = c < used ? sanitiseInput(planes[c][start + i]) : 0.0;
                dry[c][i] = dryRing_[c][dryRingPos_];
                dryRing_[c][dryRingPos_] = in;
                run[c][i] = in;
            }
            dryRingPos_ = (dryRingPos_ + 1) % latency;
        }

        auto emit = [&](int i, double left, double right, double bypassTarget) {
            bypassMix_ += (bypassTarget - bypassMix_) * 0.001;
            const double out[2] = {left, right};
            for (int c = 0; c < used; ++c)
                planes[c][start + i] = float(dry[c][i] * bypassMix_ + out[c] * (1.0 - bypassMix_));
        };

        int i = 0;
        if (crossfadeRemaining_ > 0) {
            // Both chains run while the crossfade lasts; each on its own copy of the frames.
            const int r = std::min(n, crossfadeRemaining_);
            double spare[2][kChunk];
            std::copy_n(run[0], r, spare[0]);
            std::copy_n(run[1], r, spare[1]);
            MasterVoiceChain& oldChain = chains_[activeChain_];
            MasterVoiceChain& newChain = chains_[1 - activeChain_];
            oldChain.processBlock(run[0], run[1], r);
            newChain.processBlock(spare[0], spare[1], r);
            for (; i < r; ++i) {
                const double w = 1.0 - double(crossfadeRemaining_) / double(crossfadeLength_);
                emit(i, (1.0 - w) * run[0][i] + w * spare[0][i], (1.0 - w) * run[1][i] + w * spare[1][i],
                     newChain.bypass);
                --crossfadeRemaining_;
            }
            if (crossfadeRemaining_ == 0 && swapPending_) {
                // Swap on the frame the crossfade ends, not at the end of the block: the old
                // chain must not come back for the rest of the block, nor the new one skip
                // those frames.
                activeChain_ = 1 - activeChain_;
                swapPending_ = false;
            }
        }
        if (i < n) {
            MasterVoiceChain& chain = chains_[activeChain_];
            chain.processBlock(run[0] + i, run[1] + i, n - i);
            for (; i < n; ++i)
                emit(i, run[0][i], run[1][i], chain.bypass);
        }
    }

    if (!crossfading() && pendingValid_) {
        pendingValid_ = false;
        applyChange(pendingParams_);
    }
}

} // namespace qm
