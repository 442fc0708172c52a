#pragma once
// The master voice strip of one track. It keeps two copies of the whole chain: a settings change
// configures the spare copy from the running one's state and crossfades to it, so changes never
// click. The output lags the input by latencyFrames (256) frames, processed or bypassed alike.
//
// prepare() runs while the graph is not processing this node; setParams() and process() run on
// the audio thread, never concurrently with each other, and neither allocates, locks nor logs.

#include "dsp/master_voice_chain.h"
#include "dsp/master_voice_params.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qm {

class alignas(64) MasterVoiceProcessor {
public:
    static constexpr uint32_t kLatencyFrames = 256;

    // Both chains at the default block, not prepared: process() leaves the signal untouched.
    static std::unique_ptr<MasterVoiceProcessor> create();

    // The largest block size is not needed: the strip works frame by frame.
    void prepare(double sampleRate, int maxBlockSize);

    void setParams(const MasterVoiceParams& block);

    // In place over up to two channel planes; a mono track is processed as a pair whose second
    // input is silent, and only its first channel is written back.
    void process(float* const* planes, int channelCount, int frameCount);

    uint32_t latencyFrames() const { return latencyFrames_; }
    bool prepared() const { return prepared_; }
    bool crossfading() const { return crossfadeRemaining_ > 0 || crossfadeRequested_ || swapPending_; }
    bool changePending() const { return pendingValid_; }
    const MasterVoiceParams& currentParams() const { return currentParams_; }

    MasterVoiceProcessor();

private:
    static constexpr int kChunk = 256; // frames worked on at a time, on the stack

    void applyChange(const MasterVoiceParams& block);

    std::array<MasterVoiceChain, 2> chains_{};
    std::array<std::array<double, kLatencyFrames>, 2> dryRing_{};
    int dryRingPos_ = 0;
    double bypassMix_ = 0.0;
    int activeChain_ = 0;
    int crossfadeRemaining_ = 0;
    int crossfadeLength_ = 1;
    bool crossfadeRequested_ = false;
    bool swapPending_ = false;
    bool prepared_ = false;
    uint32_t sampleRate_ = 48000;
    uint32_t channels_ = 1;
    uint32_t latencyFrames_ = kLatencyFrames;
    MasterVoiceParams currentParams_;
    MasterVoiceParams pendingParams_;
    bool pendingValid_ = false;
};

} // namespace qm
