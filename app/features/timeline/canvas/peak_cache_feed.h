#pragma once
// Feeds the peak cache from the engine's peak messages.

#include "protocol/messages.h"
#include "timeline_canvas/waveform_peaks.h"

#include <memory>

namespace qm::timeline_canvas {

class PeakCacheFeed {
public:
    explicit PeakCacheFeed(PeakCache& cache) : cache_(cache) {}

    void handleAudioBufferPeaks(const protocol::S2C_AudioBufferPeaks& message) {
        cache_.setStaticPeaks(message.bufferId, static_cast<int>(message.channels), message.mins, message.maxs, message.blockFrames);
    }
    // The very message handled last is not stored twice.
    void handleWaveformPeak(const std::shared_ptr<const protocol::S2C_WaveformPeak>& message) {
        if (!message || message == last_) return;
        last_ = message;
        cache_.handleLivePeak(static_cast<std::int64_t>(message->blockIndex), static_cast<std::int64_t>(message->recordingGeneration),
                              message->trackIndex, message->truncate, message->maxVal, message->minVal);
    }
    void reset() {
        last_.reset();
        cache_.reset();
    }

private:
    PeakCache& cache_;
    std::shared_ptr<const protocol::S2C_WaveformPeak> last_;
};

}  // namespace qm::timeline_canvas
