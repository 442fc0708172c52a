// The selection playback tracker's verdicts and the spectrogram's colours.

#include "audio_editor/selection_playback.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::audio_editor;
using namespace std::chrono_literals;
using qm::audio_edit::AudioSelection;

TEST(SelectionPlayback, Verdicts) {
    const AudioSelection range(1.0, 2.0);
    const struct {
        const char* name;
        SelectionPlayback::Tick tick;
        SelectionPlaybackAction expected;
    } cases[] = {
        {"playing inside", {100ms, 1.5, true, range, false}, SelectionPlaybackAction::none},
        {"end, loop on", {100ms, 2.0, true, range, true}, SelectionPlaybackAction::loopBack},
        {"end, loop off", {100ms, 2.0, true, range, false}, SelectionPlaybackAction::stopAtEnd},
        {"never started", {1500ms, 0.0, false, range, false}, SelectionPlaybackAction::endedElsewhere},
        {"still waiting", {1400ms, 0.0, false, range, false}, SelectionPlaybackAction::none},
    };
    for (const auto& c : cases) {
        SelectionPlayback p;
        p.start(0ms, 0.0);
        auto first = c.tick;
        if (c.tick.playheadSec >= 2.0) {
            // Seen playing inside the range first.
            EXPECT_EQ(p.tick({50ms, 1.2, true, range, c.tick.loop}), SelectionPlaybackAction::none) << c.name;
        }
        EXPECT_EQ(p.tick(first), c.expected) << c.name;
        EXPECT_EQ(p.active, c.expected == SelectionPlaybackAction::none || c.expected == SelectionPlaybackAction::loopBack) << c.name;
    }
    SelectionPlayback p;
    p.start(0ms, 0.0);
    p.tick({50ms, 1.2, true, range, false});
    EXPECT_EQ(p.tick({80ms, 1.3, false, range, false}), SelectionPlaybackAction::endedElsewhere) << "stopped from elsewhere";
    EXPECT_EQ(p.tick({90ms, 1.3, false, range, false}), SelectionPlaybackAction::none) << "inactive";
}

TEST(SelectionPlayback, HeatColours) {
    const struct {
        double v;
        std::array<int, 3> rgb;
    } cases[] = {{0.0, {0, 0, 20}}, {0.125, {20, 10, 70}}, {0.5, {170, 40, 130}}, {1.0, {255, 245, 190}}, {3.0, {255, 245, 190}}, {-1.0, {0, 0, 0}}};
    for (const auto& c : cases) EXPECT_EQ(heat(c.v), c.rgb) << c.v;
}

}  // namespace
