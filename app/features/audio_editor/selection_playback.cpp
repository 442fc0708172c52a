#include "audio_editor/selection_playback.h"

#include <algorithm>
#include <cmath>

namespace qm::audio_editor {

void SelectionPlayback::start(Duration now, double playhead) {
    active = true;
    sawPlaying = false;
    leftStart = false;
    startPlayhead = playhead;
    startedAt = now;
}

SelectionPlaybackAction SelectionPlayback::tick(const Tick& t) {
    if (!active) return SelectionPlaybackAction::none;
    const bool range = t.selection && !t.selection->isCursor();
    if (t.playing) {
        sawPlaying = true;
        if (!leftStart && (t.playheadSec != startPlayhead || (t.selection && t.playheadSec < t.selection->end())))
            leftStart = true;
    }
    if (sawPlaying && leftStart && range && t.playheadSec >= t.selection->end()) {
        if (t.loop && t.playing) return SelectionPlaybackAction::loopBack;
        active = false;
        return SelectionPlaybackAction::stopAtEnd;
    }
    if ((sawPlaying || t.now - startedAt >= startGrace) && !t.playing) {
        active = false;
        return SelectionPlaybackAction::endedElsewhere;
    }
    return SelectionPlaybackAction::none;
}

std::array<int, 3> heat(double v) {
    struct Stop {
        double at;
        double rgb[3];
    };
    static constexpr Stop stops[] = {{0.0, {0, 0, 20}}, {0.25, {40, 20, 120}}, {0.5, {170, 40, 130}}, {0.75, {240, 140, 40}}, {1.0, {255, 245, 190}}};
    if (!(v <= 1.0)) return {255, 245, 190};
    for (size_t i = 1; i < std::size(stops); ++i) {
        if (stops[i].at < v) continue;
        const auto& a = stops[i - 1];
        const auto& b = stops[i];
        const double f = (v - a.at) / (b.at - a.at);
        std::array<int, 3> out{};
        for (int c = 0; c < 3; ++c) out[c] = std::clamp(static_cast<int>(std::lround(a.rgb[c] + (b.rgb[c] - a.rgb[c]) * f)), 0, 255);
        return out;
    }
    return {255, 245, 190};
}

}  // namespace qm::audio_editor
