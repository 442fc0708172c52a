#include "timeline_canvas/midi_axis.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline_canvas {

double MidiAxis::secToX(double seconds) const {
    const auto start = static_cast<double>(viewModel_.viewport.visibleStart);
    const auto end = static_cast<double>(viewModel_.viewport.visibleEnd());
    if (end - start < 1) return 0;
    return (seconds * rate() - start) / (end - start) * w();
}

double MidiAxis::xToSec(double x) const {
    const auto start = static_cast<double>(viewModel_.viewport.visibleStart);
    const auto end = static_cast<double>(viewModel_.viewport.visibleEnd());
    if (end - start < 1) return 0;
    return (start + x / w() * (end - start)) / rate();
}

std::int64_t MidiAxis::xToTick(double x) const { return tempo_.secondsToTick(std::max(xToSec(x), 0.0)); }

double MidiAxis::pxPerBeatAt(double tick) const { return std::abs(tickToX(tick + 960) - tickToX(tick)); }

void MidiAxis::forEachBar(const timeline::MeterMap& meter, const std::function<void(std::int64_t, std::int64_t, double, double)>& callback) const {
    std::int64_t bar = std::max<std::int64_t>(meter.barAtTick(firstTick()), 1);
    const auto last = lastTick();
    for (int i = 0; i < kMaxBars; ++i, ++bar) {
        const auto barStart = meter.barStartTick(bar);
        if (barStart > last) return;
        const auto nextStart = meter.barStartTick(bar + 1);
        const double x = tickToX(static_cast<double>(barStart));
        callback(bar, barStart, x, std::abs(tickToX(static_cast<double>(nextStart)) - x));
    }
}

}  // namespace qm::timeline_canvas
