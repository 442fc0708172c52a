#include "ambient/instrument_node.h"

#include <algorithm>

namespace qm_ambient {

AmbientInstrumentNode::AmbientInstrumentNode() : spareRight_(1024, 0.0f) { name = "ambient"; }

bool AmbientInstrumentNode::attach(std::shared_ptr<AmbientInstrument> instrument) {
    if (!instrument || instrument_ != nullptr) return false;
    instrument->prepare(sampleRate_, maxBlock_);
    owned_ = std::move(instrument);
    instrument_ = owned_.get();
    return true;
}

void AmbientInstrumentNode::prepare(double sampleRate, std::int32_t maxBlock) {
    sampleRate_ = sampleRate;
    maxBlock_ = std::max<std::int32_t>(maxBlock, 1);
    spareRight_.assign(static_cast<std::size_t>(maxBlock_), 0.0f);
    if (instrument_ != nullptr) instrument_->prepare(sampleRate_, maxBlock_);
}

void AmbientInstrumentNode::process(const daw::ChannelView&, const daw::ChannelView& output, std::int32_t frames) {
    if (output.count <= 0) return;
    float* left = output.channels[0];
    float* right = output.count >= 2 ? output.channels[1] : spareRight_.data();
    bool rendered = false;
    if (instrument_ != nullptr && instrument_->clipPlayback()) {
        instrument_->processTimeline(left, right, frames, timelineSeconds.load(std::memory_order_relaxed),
                                     transportPlaying.load(std::memory_order_relaxed));
        rendered = true;
    } else if (instrument_ != nullptr && instrument_->playing()) {
        instrument_->process(left, right, frames);
        rendered = true;
    }
    for (std::int32_t c = rendered ? 2 : 0; c < output.count; ++c) std::fill_n(output.channels[c], frames, 0.0f);
}

bool AmbientInstrumentNode::isActive(bool, std::int32_t) {
    return instrument_ != nullptr && (instrument_->playing() || instrument_->clipPlayback());
}

}  // namespace qm_ambient
