#include "midi/midi_session.h"

#include "midi_fakes.h"
#include "platform/tests/manual_scheduler.h"

#include <gtest/gtest.h>

namespace qm::midi {
namespace {

using namespace std::chrono_literals;
using test::FakeLink;

struct SessionFixture : ::testing::Test {
    platform::test::ManualScheduler clock;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    bool editable = true;
    history::HistoryManager history{[this] { return editable; }};
    MidiSession session{std::make_unique<MidiEngineBridge>(clock, link), &history};
    int notified = 0;
    void SetUp() override { session.addListener([this] { ++notified; }); }

    MidiClipPtr clipAt(std::int64_t start) const {
        return session.project()->clips.front()->copyWith([&](MidiClip::Fields& f) { f.startTick = start; });
    }
};

TEST_F(SessionFixture, ALiveGestureIsOneUndoStep) {
    const auto clip = session.addEmptyClip(0);
    const MidiProjectPtr start = session.project();
    const std::int64_t revision = session.revision();

    session.setLive(start->copyWith([&](MidiProject& p) { p.clips = {clipAt(960)}; }));
    session.setLive(start->copyWith([&](MidiProject& p) { p.clips = {clipAt(1920)}; }));
    EXPECT_EQ(session.revision(), revision) << "intermediate states are not changes";
    const MidiProjectPtr last = session.project();
    session.endLive("Move MIDI clip");
    EXPECT_EQ(session.revision(), revision + 1);
    EXPECT_EQ(history.undoLabels(), (std::vector<std::string>{"Add MIDI clip", "Move MIDI clip"}));

    session.undo();
    EXPECT_EQ(session.project()->clips.front()->startTick(), 0);
    EXPECT_EQ(session.project()->encode(), start->encode());
    session.redo();
    EXPECT_EQ(session.project()->encode(), last->encode());

    // The bridge saw the gesture as one push, 30 ms after the last state.
    link->pushes.clear();
    session.setLive(session.project()->copyWith([&](MidiProject& p) { p.clips = {clipAt(3840)}; }));
    session.setLive(session.project()->copyWith([&](MidiProject& p) { p.clips = {clipAt(4800)}; }));
    clock.advance(30ms);
    ASSERT_EQ(link->pushes.size(), 1u);
    EXPECT_NE(link->pushes[0].find("4800"), std::string::npos);

    // Cancelled: the state from before is shown again and nothing is recorded.
    const MidiProjectPtr before = session.beginLive();
    const auto steps = history.undoLabels().size();
    session.cancelLive();
    EXPECT_EQ(session.project(), before);
    EXPECT_EQ(history.undoLabels().size(), steps);
    (void)clip;
}

TEST_F(SessionFixture, GesturesThatShowNothingRecordNothing) {
    session.endLive("Move MIDI clip");
    session.beginLive();
    session.endLive("Move MIDI clip");
    session.endLayerDrag("Move notes");
    EXPECT_EQ(session.revision(), 0);
    EXPECT_FALSE(history.canUndo());

    session.setLive(session.project()->copyWith([](MidiProject& p) { p.nextId = 9; }));
    session.cancelLive();
    EXPECT_EQ(session.project()->nextId, 1);
    EXPECT_EQ(session.revision(), 0);
    EXPECT_FALSE(history.canUndo());
}

TEST_F(SessionFixture, UndoKeepsTheGridSettings) {
    session.addTrack();
    const auto snapped = session.project()->copyWith([](MidiProject& p) { p.gridTime.snap = !p.gridTime.snap; });
    session.replaceFromEngine(snapped);
    session.undo();
    EXPECT_TRUE(session.project()->tracks.empty());
    EXPECT_EQ(session.project()->gridTime.snap, snapped->gridTime.snap);
}

TEST_F(SessionFixture, RefusedStepsLeaveTheEditPublished) {
    session.addTrack();
    editable = false;
    const int before = notified;
    session.renameTrack(1, "Keys");
    EXPECT_EQ(session.project()->tracks.front()->name, "Keys");
    EXPECT_GT(notified, before);
    EXPECT_EQ(session.undoLabel(), "Add MIDI track");
}

TEST(MidiSession, WithoutHistoryEditsStillApply) {
    platform::test::ManualScheduler clock;
    MidiSession session(std::make_unique<MidiEngineBridge>(clock, nullptr), nullptr);
    int notified = 0;
    session.addListener([&] { ++notified; });
    session.addTrack();
    EXPECT_EQ(session.project()->tracks.size(), 1u);
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(session.canUndo());
    EXPECT_EQ(session.undoLabel(), std::nullopt);
}

TEST_F(SessionFixture, TrackEdits) {
    // "MIDI 2" is the first free number beside "MIDI 1" and "MIDI 3".
    session.addTrack();
    session.addTrack();
    session.renameTrack(2, "MIDI 3");
    EXPECT_EQ(session.addTrack(), 3);
    EXPECT_EQ(session.project()->trackById(3)->name, "MIDI 2");
    EXPECT_EQ(session.ensureTrack(), 1);

    EXPECT_FALSE(session.moveTrack(1, -1));
    EXPECT_TRUE(session.moveTrack(1, 2));
    EXPECT_EQ(session.undoLabel(), "Move MIDI track down");
    EXPECT_EQ(session.project()->tracks.back()->id, 1);

    session.setTrackArm(2, true);
    session.setTrackArm(3, true);
    EXPECT_FALSE(session.project()->trackById(2)->arm);
    EXPECT_TRUE(session.project()->trackById(3)->arm);
    session.setTrackMute(3, true);
    EXPECT_EQ(session.undoLabel(), "Mute MIDI track");
}

TEST_F(SessionFixture, MixPreviewMovesTheWholeStripInOneStep) {
    for (int i = 0; i < 3; ++i) session.addTrack();
    session.replaceFromEngine(session.project()->copyWith([](MidiProject& p) {
        p.tracks[0] = p.tracks[0]->copyWith([](MidiTrack& t) { t.slotId = "drums"; });
        p.tracks[2] = p.tracks[2]->copyWith([](MidiTrack& t) { t.slotId = "drums"; });
    }));
    EXPECT_EQ(session.stripGroup(1), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(session.stripGroup(2), (std::vector<std::int64_t>{2}));
    const auto steps = history.undoLabels().size();
    session.previewTrackMix(1, 2.0, std::nullopt);
    session.previewTrackMix(1, 5.0, std::nullopt);
    session.endLive("MIDI track volume");
    EXPECT_EQ(session.project()->trackById(1)->gain, 4.0);
    EXPECT_EQ(session.project()->trackById(3)->gain, 4.0);
    EXPECT_EQ(session.project()->trackById(2)->gain, 1.0);
    EXPECT_EQ(history.undoLabels().size(), steps + 1);
    EXPECT_EQ(session.undoLabel(), "MIDI track volume");
}

TEST_F(SessionFixture, ClipEdits) {
    const auto clip = session.addEmptyClip(0);
    EXPECT_EQ(session.project()->tracks.front()->name, "MIDI 1");
    EXPECT_EQ(clip->lenTick(), 15360);
    session.undo();
    EXPECT_TRUE(session.project()->tracks.empty());
    EXPECT_TRUE(session.project()->clips.empty());
    session.redo();
    EXPECT_EQ(session.addEmptyClip(1, 1)->lenTick(), 3840);

    // An alias of a deleted clip becomes a plain clip.
    const auto source = session.project()->clips[0];
    const auto alias = session.project()->clips[1]->copyWith([&](MidiClip::Fields& f) { f.aliasOf = source->id(); });
    session.replaceClips({alias}, "Link");
    session.deleteClips({source->id()});
    EXPECT_EQ(session.undoLabel(), "Delete MIDI clip");
    ASSERT_EQ(session.project()->clips.size(), 1u);
    EXPECT_EQ(session.project()->clips[0]->aliasOf(), 0);
}

TEST_F(SessionFixture, AudioToMidiTakesIdsFromNextId) {
    session.replaceFromEngine(session.project()->copyWith([](MidiProject& p) { p.nextId = 10; }));
    std::vector<MidiNote> notes(3);
    for (int i = 0; i < 3; ++i) notes[i].startTick = i * 480;
    const auto clip = session.addClipFromAudio(notes, 1920, "Audio to MIDI", 0);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->trackId(), 10);
    EXPECT_EQ(clip->id(), 11);
    std::vector<std::int64_t> ids;
    for (const auto& n : clip->notes()) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{12, 13, 14}));
    EXPECT_EQ(session.project()->nextId, 15);
    EXPECT_EQ(session.undoLabel(), "Convert audio to MIDI");
    EXPECT_EQ(session.addClipFromAudio({}, 1920, "x", 0), nullptr);
}

TEST_F(SessionFixture, ReplacementAndEnd) {
    session.addTrack();
    session.setLive(MidiProject::empty());
    session.reset();
    EXPECT_FALSE(session.liveOpen());
    EXPECT_TRUE(session.project()->tracks.empty());
    EXPECT_EQ(history.undoLabels().size(), 1u);

    // The engine's document is taken as pushed: the save guard holds without another push.
    session.replaceFromEngine(MidiProject::empty()->copyWith([](MidiProject& p) { p.nextId = 4; }));
    EXPECT_TRUE(session.bridge().pushedCurrent());
    clock.advance(100ms);
    const auto pushes = link->pushes.size();

    session.auditionChord({60, 64});
    clock.advance(449ms);
    EXPECT_EQ(link->notes.size(), 2u);
    clock.advance(1ms);
    EXPECT_EQ(link->notes, (std::vector<FakeLink::Note>{{0, 60, 100}, {0, 64, 100}, {0, 60, 0}, {0, 64, 0}}));

    session.addTrack();
    session.dispose();
    clock.advance(100ms);
    EXPECT_EQ(link->pushes.size(), pushes);
    EXPECT_EQ(link->panics, 1);
}

}  // namespace
}  // namespace qm::midi

namespace qm::midi {
namespace {

TEST_F(SessionFixture, AmbientNotesBecomeOneTrack) {
    timeline::NoteClip longClip;
    longClip.start = 0.0;
    longClip.duration = 2.0;  // 3840 ticks at 120 bpm
    timeline::NoteEvent quiet;
    quiet.time = 0.5;
    quiet.duration = 0.25;
    quiet.velocity = 0.0;
    longClip.notes = {quiet};
    timeline::NoteClip shortClip = longClip;
    shortClip.start = 4.0;
    shortClip.duration = 0.1;
    shortClip.notes[0].time = 0.0;
    timeline::NoteClip silent;
    silent.duration = 1.0;

    EXPECT_EQ(session.addAmbientTrackFromNoteClips({silent}), 0);
    EXPECT_FALSE(history.canUndo());

    std::vector<bool> companion;
    const auto trackId = session.addAmbientTrackFromNoteClips({longClip, silent, shortClip},
                                                              [&](bool undoing) { companion.push_back(undoing); });
    EXPECT_EQ(trackId, 1);
    const auto& clips = session.project()->clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0]->lenTick(), 3840);
    EXPECT_EQ(clips[1]->lenTick(), 960);
    EXPECT_EQ(clips[1]->startTick(), 7680);
    EXPECT_EQ(clips[0]->notes()[0].startTick, 960);
    EXPECT_EQ(clips[0]->notes()[0].velocity, 1);
    EXPECT_EQ(session.project()->trackById(1)->slotId, "ambient");
    EXPECT_EQ(session.project()->nextId, 4);
    EXPECT_EQ(session.undoLabel(), "Ambient notes to MIDI track");
    session.undo();
    session.redo();
    EXPECT_EQ(companion, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace qm::midi
