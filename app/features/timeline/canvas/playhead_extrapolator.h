#pragma once
// The playhead the canvas draws while playing: it jumps to every new engine report and glides
// between reports at the speed measured between the last two, on the frame clock the caller passes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace qm::timeline_canvas {

class PlayheadExtrapolator {
public:
    // Stopping forgets the drawn position and the anchor; the measured speed is kept, so a restart
    // glides at it until two new reports have arrived.
    void setAnimating(bool playing) {
        playing_ = playing;
        if (playing) return;
        current_.reset();
        anchorPosition_.reset();
        lastEnginePosition_.reset();
    }
    bool playing() const { return playing_; }
    std::optional<std::int64_t> current() const { return current_; }
    double rate() const { return rate_; }

    // nowMs is the frame clock's time, never 0 (the canvas passes its ticker's elapsed ms plus 1).
    std::int64_t frame(std::int64_t enginePosition, double sampleRate, double nowMs) {
        const double sr = sampleRate == 0 ? 48000.0 : sampleRate;
        if (!playing_) return store(enginePosition);
        if (lastEnginePosition_ && *lastEnginePosition_ == enginePosition) {
            if (!anchorPosition_) return store(enginePosition);
            const double at = static_cast<double>(*anchorPosition_) + (nowMs - anchorTimeMs_) / 1000.0 * rate_;
            return store(static_cast<std::int64_t>(std::round(at)));
        }
        if (lastEnginePosition_ && lastEngineTimeMs_ != 0.0 && nowMs - lastEngineTimeMs_ > 0) {
            const double measured = static_cast<double>(enginePosition - *lastEnginePosition_) / (nowMs - lastEngineTimeMs_) * 1000.0;
            rate_ = std::clamp(measured, -4.0 * sr, 4.0 * sr);
        }
        lastEnginePosition_ = anchorPosition_ = enginePosition;
        lastEngineTimeMs_ = anchorTimeMs_ = nowMs;
        return store(enginePosition);
    }

private:
    std::int64_t store(std::int64_t position) {
        current_ = position;
        return position;
    }
    bool playing_ = false;
    std::optional<std::int64_t> current_;
    std::optional<std::int64_t> anchorPosition_;
    double anchorTimeMs_ = 0.0;
    double rate_ = 0.0;
    std::optional<std::int64_t> lastEnginePosition_;
    double lastEngineTimeMs_ = 0.0;
};

}  // namespace qm::timeline_canvas
