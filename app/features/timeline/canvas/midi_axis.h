#pragma once
// The horizontal mapping the MIDI views share with the audio timeline: seconds and MIDI ticks (960 per
// quarter note) to x positions inside the audio timeline's visible range, and back, so MIDI content
// lines up with the audio clips above it.

#include "timeline/time_maps.h"
#include "timeline_canvas/timeline_view_model.h"

#include <cstdint>
#include <functional>

namespace qm::timeline_canvas {

class MidiAxis {
public:
    static constexpr int kMaxBars = 4000;

    MidiAxis(const TimelineViewModel& viewModel, double width, const timeline::TempoMap& tempo)
        : viewModel_(viewModel), width_(width), tempo_(tempo) {}

    double secToX(double seconds) const;
    double xToSec(double x) const;
    double tickToX(double tick) const { return secToX(tempo_.tickToSecondsD(tick)); }
    std::int64_t xToTick(double x) const;
    std::int64_t firstTick() const { return xToTick(0); }
    std::int64_t lastTick() const { return xToTick(width_); }
    double pxPerBeatAt(double tick) const;
    // callback(bar, bar start tick, x of the bar start, width of the bar in px)
    void forEachBar(const timeline::MeterMap& meter, const std::function<void(std::int64_t, std::int64_t, double, double)>& callback) const;

private:
    double rate() const { return viewModel_.sampleRate == 0 ? 48000.0 : viewModel_.sampleRate; }
    double w() const { return width_ < 1 ? 1.0 : width_; }

    const TimelineViewModel& viewModel_;
    double width_;
    const timeline::TempoMap& tempo_;
};

}  // namespace qm::timeline_canvas
