// The take recorder folded by hand: notes, lanes and the take JSON.

#include "ambient/take.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qm_ambient::AmbientTake;
using qm_ambient::TakeEvent;

TakeEvent noteOn(double t, int note, int layer, std::uint8_t generated = 0) {
    return {t, 0.5f, TakeEvent::NoteOn, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(layer), generated, 0};
}
TakeEvent noteOff(double t, int note, int layer, std::uint8_t generated = 0) {
    return {t, 0.0f, TakeEvent::NoteOff, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(layer), generated, 0};
}

TEST(AmbientTake, EmptyTakeIsATakeWithEmptyParts) {
    AmbientTake take;
    EXPECT_FALSE(take.hasTake());
    take.push(noteOn(1.0, 60, 1));  // not recording: nothing kept
    take.start(5.0, false);
    EXPECT_FALSE(take.hasTake()) << "no take while recording";
    take.stop(5.0);
    EXPECT_TRUE(take.hasTake());
    EXPECT_EQ(take.toJson(), R"({"version":1,"duration":0.0000,"notes":[],"macros":{},"cc":{},"bend":[]})");
}

TEST(AmbientTake, NotesAndLanesFoldOnTheEngineClock) {
    AmbientTake take;
    take.start(10.0, false);
    const TakeEvent events[] = {
        noteOn(9.0, 50, 1),  // began before the take: its note off makes nothing
        noteOff(11.0, 50, 1),
        noteOn(12.0, 60, 1),  // held over the stop
        noteOn(10.5, 62, 1),
        noteOn(10.5, 62, 3),  // another layer: another note
        noteOn(11.5, 62, 1),  // the same key again ends the first at 11.5
        noteOff(13.0, 62, 1),
        noteOff(13.0, 62, 3),
        noteOn(12.5, 70, 2, 1),  // the generator's, left out
        {11.0, 0.2f, TakeEvent::ControlChange, 0, 1, 0, 7},
        {11.0, 0.7f, TakeEvent::ControlChange, 0, 1, 0, 7},  // same time: one point, the second value
        {8.0, 0.4f, TakeEvent::Macro, 0, 1, 0, 0},            // before the take: at t 0
        {11.0, 0.9f, TakeEvent::Macro, 0, 1, 0, 6},           // no seventh macro
        {12.0, -0.5f, TakeEvent::PitchBend, 0, 1, 0, 0},
    };
    for (const TakeEvent& e : events) take.push(e);
    take.drain();
    take.stop(15.0);
    EXPECT_EQ(take.toJson(),
              R"({"version":1,"duration":5.0000,"notes":[)"
              R"({"t":0.5000,"dur":1.0000,"note":62,"vel":0.500,"layer":"pad","gen":false},)"
              R"({"t":0.5000,"dur":2.5000,"note":62,"vel":0.500,"layer":"arp","gen":false},)"
              R"({"t":1.5000,"dur":1.5000,"note":62,"vel":0.500,"layer":"pad","gen":false},)"
              R"({"t":2.0000,"dur":3.0000,"note":60,"vel":0.500,"layer":"pad","gen":false}],)"
              R"("macros":{"energy":[{"t":0.0000,"v":0.4000,"shape":"linear"}]},)"
              R"("cc":{"7":[{"t":1.0000,"v":0.7000,"shape":"linear"}]},)"
              R"("bend":[{"t":2.0000,"v":-0.5000,"shape":"linear"}]})");
    const auto lanes = take.lanes().second;
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_EQ(lanes[0].param, "macro.energy");
    EXPECT_EQ(lanes[1].param, "cc.7");
    EXPECT_EQ(lanes[2].param, "bend");

    // With the generator's notes kept, they are marked as such; a new start clears the old take.
    take.start(20.0, true);
    take.push(noteOn(20.0, 70, 2, 1));
    take.push(noteOff(21.0, 70, 2, 1));
    take.stop(22.0);
    const auto [duration, notes] = take.sortedNotes();
    EXPECT_EQ(duration, 2.0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].gen);
    EXPECT_EQ(notes[0].dur, 1.0);
}

}  // namespace
