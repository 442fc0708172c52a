#include "tracks/session_midi_tracks.h"

#include "platform/tests/manual_scheduler.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace qm::tracks {
namespace {

TEST(SessionMidiTracks, ColumnEditsAreSessionSteps) {
    platform::test::ManualScheduler clock;
    history::HistoryManager history;
    auto session = std::make_shared<midi::MidiSession>(std::make_unique<midi::MidiEngineBridge>(clock, nullptr), &history);
    SessionMidiTracks tracks(session);
    QSignalSpy changed(&tracks, &state::Notifier::changed);

    const std::int64_t clipId = tracks.addEmptyClip(0, 3840);
    ASSERT_NE(clipId, 0);
    const auto trackId = session->project()->clipById(clipId)->trackId();
    tracks.renameTrack(trackId, "Keys");
    tracks.setTrackMute(trackId, true);
    EXPECT_EQ(tracks.project()->trackById(trackId)->name, "Keys");
    EXPECT_TRUE(tracks.project()->trackById(trackId)->mute);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(history.undoLabels(), (std::vector<std::string>{"Add MIDI clip", "Rename MIDI track", "Mute MIDI track"}));
    history.undo();
    EXPECT_FALSE(tracks.project()->trackById(trackId)->mute);
    EXPECT_EQ(changed.count(), 4);
}

}  // namespace
}  // namespace qm::tracks
