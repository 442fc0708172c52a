#include "midi/midi_clip_ops.h"
#include "midi/midi_strip_fx.h"

#include <gtest/gtest.h>

using namespace qm::midi;

namespace {

MidiNote note(std::int64_t id, std::int64_t start, std::int64_t len) {
    MidiNote n;
    n.id = id;
    n.startTick = start;
    n.lenTick = len;
    return n;
}

MidiClipPtr clip(std::int64_t id, std::int64_t start, std::int64_t len, std::vector<MidiNote> notes = {}) {
    MidiClip::Fields f;
    f.id = id;
    f.trackId = 1;
    f.startTick = start;
    f.lenTick = len;
    f.notes = std::move(notes);
    return MidiClip::build(std::move(f));
}

}  // namespace

TEST(MidiClip, OrderAndVisibleNotes) {
    const auto c = clip(1, 0, 960, {note(5, 0, 1), note(3, 0, 1), note(7, 50, 60), note(8, 50, 50), note(9, 100, 0), note(10, 200, 5)});
    EXPECT_EQ(c->notes()[0].id, 3);
    EXPECT_EQ(c->maxNoteLen(), 60);
    std::vector<std::int64_t> seen;
    c->forEachVisible(100, 200, [&](const MidiNote& n) { seen.push_back(n.id); });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{7, 9}));
    MidiClip::Fields f = c->fields();
    f.timeBase = MidiTimeBase::seconds;
    EXPECT_EQ(MidiClip::build(f)->copyWith([](MidiClip::Fields& x) { x.timeBase = MidiTimeBase::beats; })->timeBase(), MidiTimeBase::seconds);
}

TEST(MidiClipOps, SplitConsolidateMergeDuplicate) {
    const auto c = clip(1, 0, 480, {note(1, 100, 300)});
    EXPECT_FALSE(splitClip(*c, 239, 9, nullptr));
    EXPECT_FALSE(splitClip(*c, 241, 9, nullptr));
    const auto parts = splitClip(*c, 240, 9, nullptr);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first->lenTick(), 240);
    EXPECT_EQ(parts->second->id(), 9);
    EXPECT_EQ(parts->second->startTick(), 240);
    EXPECT_EQ(parts->first->notes()[0].lenTick, 140);
    EXPECT_EQ(parts->second->notes()[0].id, 1);
    EXPECT_EQ(parts->second->notes()[0].lenTick, 160);

    const auto looped = clip(2, 0, 3840, {note(1, 0, 100), note(2, 900, 200)})->copyWith([](MidiClip::Fields& f) { f.loopLenTick = 1000; });
    const auto flat = consolidate(*looped);
    EXPECT_EQ(flat->loopLenTick(), 0);
    // Passes at 0, 1000, 2000, 3000: the note at 900 drops out of the last one (3900 >= 3840).
    EXPECT_EQ(flat->notes().size(), 7u);
    EXPECT_EQ(flat->notes().back().startTick, 3000);
    EXPECT_EQ(flat->notes()[1].lenTick, 100);  // the note at 900 stops where its pass ends

    const auto a = clip(1, 0, 480, {note(1, 0, 10)})->copyWith([](MidiClip::Fields& f) { f.notes[0].velocity = 0; });
    const auto b = clip(2, 960, 480, {note(1, 0, 10)})->copyWith([](MidiClip::Fields& f) { f.velScale = 150; });
    EXPECT_FALSE(mergedClips({a}, {}));
    const auto m = mergedClips({b, a}, {});
    EXPECT_EQ(m->lenTick(), 1440);
    EXPECT_EQ(m->notes()[0].velocity, 1);
    EXPECT_EQ(m->notes()[1].velocity, 127);
    EXPECT_EQ(m->notes()[1].id, 2);

    EXPECT_EQ(duplicated(*c, 5, 0, true)->aliasOf(), 1);
    EXPECT_EQ(duplicated(*c->copyWith([](MidiClip::Fields& f) { f.aliasOf = 7; }), 5, 0, true)->aliasOf(), 7);
    EXPECT_EQ(duplicated(*c, 5, 100, false)->notes().size(), 1u);
}

TEST(MidiDigests, FnvContentHashAndStripFx) {
    EXPECT_EQ(fnv1aUtf16("abc"), "-18e05de6fabea8b5");
    EXPECT_EQ(fnv1aUtf16(""), "-340d631b7bdddcdb");
    auto project = MidiProject::empty()->copyWith([](MidiProject& p) { p.tracks = {std::make_shared<const MidiTrack>(1, "T")}; });
    EXPECT_EQ(contentHash(*project, 1, ""), fnv1aUtf16("|||0:120.0"));
    EXPECT_NE(contentHash(*project, 1, "sig"), contentHash(*project, 1, ""));

    StripFxChain chain{130, false, {StripFxSlot{"Comp", true, "", {1, 2, 3}}}};
    const std::string active = stripFxSignature(chain, {}, 130);
    ASSERT_TRUE(stripFxBounceJson(chain, {}, 130));
    EXPECT_EQ(stripFxBounceJson(chain, {}, 130)->dump(), R"({"bypass":false,"slots":[{"path":"","name":"Comp","on":true,"state":"AQID"}]})");
    chain.bypassAll = true;
    EXPECT_FALSE(stripFxBounceJson(chain, {}, 130));
    EXPECT_NE(stripFxSignature(chain, {}, 130), active);
    chain.bypassAll = false;
    EXPECT_NE(stripFxSignature(chain, {{"130:0", {9}}}, 130), active);
    EXPECT_EQ(stripFxSignature(StripFxChain{}, {}, 130), "");

    kMidiFxTargets().clear();
    kMidiFxTargets().add(130, {"A", 1});
    kMidiFxTargets().add(130, {"B", 2});
    EXPECT_EQ(midiFxTargetOfTrack(1), 130);
    EXPECT_EQ(midiFxTargetOfTrack(2), -1);
    kMidiFxTargets().clear();
}
