#include "midi/midi_session.h"
#include "midi/piano_roll_controller.h"

#include "platform/tests/manual_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qm::midi {
namespace {

MidiClipPtr clipWithIds(std::int64_t clipId, const std::vector<std::int64_t>& ids) {
    MidiClip::Fields f;
    f.id = clipId;
    f.trackId = 1;
    f.lenTick = 3840;
    for (size_t i = 0; i < ids.size(); ++i) {
        MidiNote n;
        n.id = ids[i];
        n.startTick = static_cast<std::int64_t>(i) * 480;
        n.lenTick = 240;
        n.pitch = 60 + static_cast<int>(i);
        f.notes.push_back(n);
    }
    return MidiClip::build(std::move(f));
}

TEST(PianoRollController, FreshIdsAndClampedNotes) {
    PianoRollController empty(clipWithIds(1, {}), "x", nullptr);
    EXPECT_EQ(empty.nextId(), 1);
    PianoRollController roll(clipWithIds(1, {3, 7}), "x", nullptr);
    EXPECT_EQ(roll.nextId(), 8);

    const auto id = roll.addNote(-10, 130, 0);
    EXPECT_EQ(id, 8);
    const auto& notes = roll.clip()->notes();
    const auto added = *std::find_if(notes.begin(), notes.end(), [&](const MidiNote& n) { return n.id == id; });
    EXPECT_EQ(added.startTick, 0);
    EXPECT_EQ(added.pitch, 127);
    EXPECT_EQ(added.lenTick, 1);
    EXPECT_EQ(roll.selection(), (std::vector<std::int64_t>{8}));

    // An undo that frees an id does not hand it out again; vanished ids leave the selection.
    roll.setClip(clipWithIds(1, {3}));
    EXPECT_EQ(roll.nextId(), 9);
    EXPECT_TRUE(roll.selection().empty());
}

struct RollInSession : ::testing::Test {
    platform::test::ManualScheduler clock;
    history::HistoryManager history;
    MidiSession session{std::make_unique<MidiEngineBridge>(clock, nullptr), &history};
    void SetUp() override {
        session.replaceFromEngine(MidiProject::empty()->copyWith([](MidiProject& p) {
            p.tracks.push_back(newMidiTrack(1, "MIDI 1"));
            p.clips.push_back(clipWithIds(7, {1, 2}));
            p.nextId = 8;
        }));
    }
};

TEST_F(RollInSession, AltDragIsOneCopyStep) {
    EXPECT_EQ(session.controllerFor(99), nullptr);
    auto roll = session.controllerFor(7);
    ASSERT_NE(roll, nullptr);
    EXPECT_EQ(roll->title(), "MIDI clip 7");
    EXPECT_EQ(session.controllerFor(7), roll);

    int notified = 0;
    session.addListener([&] { ++notified; });
    roll->select({1, 2});
    roll->beginMoveDrag(true);
    roll->dragMove(240, 2);
    roll->dragMove(480, 12);
    EXPECT_EQ(session.revision(), 0) << "a gesture records at its end";
    EXPECT_EQ(session.project()->clipById(7)->notes().size(), 4u) << "the project follows the roll at once";
    EXPECT_GT(notified, 0);
    roll->endDrag();
    EXPECT_EQ(session.revision(), 1);
    EXPECT_EQ(history.undoLabels(), (std::vector<std::string>{"Copy notes"}));

    const auto& notes = session.project()->clipById(7)->notes();
    ASSERT_EQ(notes.size(), 4u);
    std::map<std::int64_t, MidiNote> byId;
    for (const auto& n : notes) byId[n.id] = n;
    EXPECT_EQ(byId[1].startTick, 0) << "the originals stay";
    EXPECT_EQ(byId[3].startTick, 480);
    EXPECT_EQ(byId[3].pitch, 72);
    EXPECT_EQ(byId[4].startTick, 960);
    EXPECT_EQ(roll->selection(), (std::vector<std::int64_t>{3, 4}));

    session.undo();
    EXPECT_EQ(roll->clip()->notes().size(), 2u) << "undo reaches the open roll";
    EXPECT_EQ(roll->nextId(), 5);

    // The clip's deletion closes its roll.
    session.deleteClips({7});
    EXPECT_TRUE(roll->disposed());
    EXPECT_EQ(session.controllerFor(7), nullptr);
}

}  // namespace
}  // namespace qm::midi
