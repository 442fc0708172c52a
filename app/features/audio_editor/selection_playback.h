#pragma once
// Playing the selected range once or in a loop through the arrangement's transport, which knows
// nothing of the selection: the page starts playback at the selection start and this tracker
// decides on every tick whether to stop, loop back or let go because somebody else stopped.

#include "audio_edit/audio_selection.h"

#include <array>
#include <chrono>
#include <optional>

namespace qm::audio_editor {

enum class SelectionPlaybackAction { none, stopAtEnd, loopBack, endedElsewhere };

class SelectionPlayback {
public:
    using Duration = std::chrono::milliseconds;
    struct Tick {
        Duration now{0};
        double playheadSec = 0.0;
        bool playing = false;
        std::optional<audio_edit::AudioSelection> selection;
        bool loop = false;
    };

    explicit SelectionPlayback(Duration startGrace = Duration(1500)) : startGrace(startGrace) {}
    void start(Duration now, double playhead);
    void reset() { active = false; }
    SelectionPlaybackAction tick(const Tick& t);

    Duration startGrace;
    bool active = false;
    bool sawPlaying = false;
    bool leftStart = false;
    std::optional<double> startPlayhead;
    Duration startedAt{0};
};

// The spectrogram's colour of a magnitude in [0, 1], as red, green, blue.
std::array<int, 3> heat(double v);

}  // namespace qm::audio_editor
