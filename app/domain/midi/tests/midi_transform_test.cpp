#include "midi/chord_track.h"
#include "midi/lane_shapes.h"
#include "midi/midi_transform.h"
#include "midi/step_sequencer.h"

#include <gtest/gtest.h>

using namespace qm::midi;

namespace {

MidiNote note(std::int64_t id, std::int64_t start, std::int64_t len, int pitch = 60, int velocity = 100, int channel = 0) {
    MidiNote n;
    n.id = id;
    n.startTick = start;
    n.lenTick = len;
    n.pitch = pitch;
    n.velocity = velocity;
    n.channel = channel;
    return n;
}

int majorMask() { return kScales()[0].mask; }

}  // namespace

TEST(MidiTransform, HumanizeDrawsPerNoteFromSeedAndId) {
    const Notes in = {note(2, 1000, 100, 60, 100), note(1, 1000, 100, 60, 100)};
    const Notes out = humanizeNotes(in, 24301, 30, 8);
    EXPECT_EQ(out[1].startTick - 1000, 3);
    EXPECT_EQ(out[1].velocity - 100, -7);
    EXPECT_EQ(out[0].startTick - 1000, 26);
    EXPECT_EQ(out[0].velocity - 100, 5);
    // Order does not matter; zero ranges change nothing.
    EXPECT_EQ(humanizeNotes({in[1]}, 24301, 30, 8)[0], out[1]);
    EXPECT_EQ(humanizeNotes(in, 5, 0, 0), in);
    EXPECT_EQ(randomizeLengthNotes({note(1, 0, 1000)}, 25, 7767)[0].lenTick, 780);
}

TEST(MidiTransform, StrumQuantizeAndScales) {
    const Notes chord = {note(1, 0, 200, 60), note(2, 0, 200, 64), note(3, 0, 200, 67), note(4, 0, 200, 72), note(5, 500, 10)};
    const Notes s = strumNotes(chord, true);
    std::vector<std::int64_t> starts, lens;
    for (const auto& n : s) starts.push_back(n.startTick), lens.push_back(n.lenTick);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 120, 199, 199, 500}));
    EXPECT_EQ(lens, (std::vector<std::int64_t>{200, 80, 1, 1, 10}));

    const auto snap240 = [](std::int64_t t) { return (t + 120) / 240 * 240; };
    const Notes q = quantizeNotes({note(1, 250, 50)}, true, snap240, 1.0);
    EXPECT_EQ(q[0].startTick, 240);
    EXPECT_EQ(q[0].lenTick, 1);
    const Notes q2 = quantizeNotes({note(1, 250, 50)}, false, snap240, 5.0);
    EXPECT_EQ(q2[0].startTick, 240);
    EXPECT_EQ(q2[0].lenTick, 50);
    EXPECT_EQ(quantizeNotes({note(1, 250, 50)}, true, snap240, -1.0)[0], note(1, 250, 50));

    EXPECT_EQ(snapPitchToScale(61, majorMask(), 0), 60);
    EXPECT_EQ(snapPitchToScale(61, majorMask(), 2), 61);
    EXPECT_EQ(transposeNotes({note(1, 0, 1, 120)}, 12)[0].pitch, 127);
    EXPECT_EQ(scaleVelocityNotes({note(1, 0, 1)}, 0)[0].velocity, 1);
    const Notes curve = velocityCurveNotes({note(1, 0, 1, 60, 127), note(2, 0, 1, 60, 1), note(3, 0, 1, 60, 50)}, VelocityCurve::compress);
    EXPECT_EQ(curve[0].velocity, 104);
    EXPECT_EQ(curve[1].velocity, 40);
    const Notes random = velocityCurveNotes({note(1, 0, 1), note(2, 0, 1), note(3, 0, 1)}, VelocityCurve::random);
    EXPECT_EQ(random[0].velocity, 112);
    EXPECT_EQ(random[1].velocity, 119);
    EXPECT_EQ(random[2].velocity, 74);
}

TEST(MidiTransform, LegatoAndOverlaps) {
    const Notes all = {note(1, 0, 100, 60), note(2, 0, 100, 64), note(3, 0, 100, 67), note(4, 480, 100, 60),
                       note(5, 0, 100, 60, 100, 1), note(6, 700, 50)};
    const Notes l = legatoNotes(all, all, 3840);
    EXPECT_EQ(l[0].lenTick, 480);
    EXPECT_EQ(l[2].lenTick, 480);
    EXPECT_EQ(l[3].lenTick, 220);
    EXPECT_EQ(l[4].lenTick, 100);  // alone on its channel
    EXPECT_EQ(l[5].lenTick, 50);
    EXPECT_EQ(legatoNotes(all, all, 379)[0].lenTick, 100);
    EXPECT_EQ(legatoNotes(all, all, 380)[0].lenTick, 480);
    const Notes o = {note(1, 0, 500), note(2, 0, 900), note(3, 300, 100)};
    const Notes fixed = fixOverlapNotes(o, o);
    EXPECT_EQ(fixed[0].lenTick, 300);
    EXPECT_EQ(fixed[1].lenTick, 300);
    EXPECT_EQ(fixed[2].lenTick, 100);
}

TEST(MidiKeysAndGrooves, DetectKeyExtractAndQuantize) {
    EXPECT_EQ(detectKey({note(1, 0, 960, 60), note(2, 0, 960, 64), note(3, 0, 960, 67)}), std::make_pair(0, true));
    EXPECT_EQ(detectKey({note(1, 0, 960, 57), note(2, 0, 960, 60), note(3, 0, 960, 64)}), std::make_pair(9, false));
    EXPECT_FALSE(detectKey({note(1, 0, 960, 60), note(2, 0, 960, 64)}));

    const auto presets = kGroovePresets();
    ASSERT_EQ(presets.size(), 8u);
    EXPECT_EQ(presets[3].name, "Swing 16ths 66%");
    const Notes g = grooveQuantizeNotes({note(1, 240, 10, 60, 100), note(2, 0, 10, 60, 100)}, presets[3], 1.0);
    EXPECT_EQ(g[0].startTick, 317);
    EXPECT_EQ(g[0].velocity, 96);
    EXPECT_EQ(g[1].startTick, 0);
    EXPECT_EQ(g[1].velocity, 106);
    EXPECT_EQ(grooveQuantizeNotes({note(1, 240, 10), note(2, 10, 10)}, presets[6], 1.0)[0].startTick, 226);
    EXPECT_EQ(grooveQuantizeNotes({note(1, 240, 10), note(2, 10, 10)}, presets[6], 1.0)[1].startTick, 0);

    const auto e = extractGroove({note(1, 120, 10, 60, 90), note(2, 119, 10, 60, 110)}, "x");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->timingOffsets[1], -120);
    EXPECT_EQ(e->timingOffsets[0], 119);
    EXPECT_EQ(e->velocityOffsets[1], -10);
    EXPECT_FALSE(extractGroove({}, "x"));
}

TEST(MidiChords, ReadLabelVoiceAndHarmonise) {
    auto e = ChordEvent::fromJson(nlohmann::json::parse(R"([0,1920,14,"min"])"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->root, 2);
    EXPECT_EQ(e->label(), "Dmin");
    EXPECT_EQ(ChordEvent::fromJson(nlohmann::json::parse(R"([0,1920,-3,"maj"])"))->root, 9);
    EXPECT_EQ(ChordEvent::fromJson(nlohmann::json::parse(R"([0,960,0,"7",9])"))->inversion, 3);
    auto odd = ChordEvent::fromJson(nlohmann::json::parse(R"([0,0,0,"weird"])"));
    EXPECT_EQ(odd->lenTick, 1);
    EXPECT_EQ(odd->quality, "maj");
    EXPECT_FALSE(ChordEvent::fromJson(nlohmann::json::parse(R"(["0",960,0,"maj"])")));
    EXPECT_EQ(chordPitches(60, chordTypeNamed("maj"), 1), (std::vector<int>{64, 67, 72}));
    EXPECT_EQ(chordPitches(60, chordTypeNamed("maj"), 5), (std::vector<int>{67, 72, 76}));

    const ChordTrack track({ChordEvent{960, 960, 7, "7", 0, ""}, ChordEvent{0, 960, 0, "maj", 0, ""}});
    EXPECT_EQ(track.events()[0].tick, 0);
    EXPECT_EQ(track.at(960)->root, 7);
    EXPECT_FALSE(track.at(5000));
    EXPECT_EQ(track.replaceAt(2, ChordEvent{}), track);
    EXPECT_EQ(nearestChordTone(62, {0, 4, 7}), 60);
    EXPECT_EQ(nearestChordTone(127, {0}), 120);
    const Notes moved = harmoniseNotes({note(1, 0, 10, 61), note(2, 0, 10, 64)}, track, 0);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].pitch, 60);
}

TEST(MidiSteps, PatternsRenderAndRead) {
    StepPattern p(1, "P");
    EXPECT_EQ(p.withCell(0, 20, 100), p);
    EXPECT_EQ(p.withCell(16, 0, 100), p);
    EXPECT_EQ(p.withCell(0, 0, 200).cells()[0], 127);
    EXPECT_EQ(p.withSteps(24), p);
    const StepPattern painted = p.paintedStep(0, 1, 5, 3, 100).copyWith({}, {}, 50);
    const Notes notes = renderPatternNotes(painted.withCell(1, 0, 90).withCell(0, 15, 80), {}, 10);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].pitch, 38);  // row 1 of step 0 first
    EXPECT_EQ(notes[0].padRow, 2);
    EXPECT_EQ(notes[1].startTick, 360);
    EXPECT_EQ(probabilityPercent(notes[1]), 50);
    EXPECT_EQ(ratchetCount(notes[1]), 3);
    EXPECT_EQ(notes[2].startTick, 3720);
    EXPECT_EQ(notes[2].lenTick, 120);
    EXPECT_EQ(notes[2].id, 12);

    auto d = StepSequencerData::fromJson(nlohmann::json::parse(
        R"({"l":[{"i":1,"h":[[3,20,100,5,2],[0,0,100]]},{"i":7,"s":24}],"x":2,"d":[[36,"K"]]})"));
    EXPECT_EQ(d.patterns[0].hitCount(), 1);
    EXPECT_EQ(d.patterns[1].steps(), 16);
    EXPECT_EQ(d.nextPatternId, 8);
    EXPECT_EQ(d.pads, defaultDrumMap());  // one readable pad is not a drum map
    nlohmann::json fifteen = nlohmann::json::array();
    for (int i = 0; i < 15; ++i) fifteen.push_back(nlohmann::json::array({40 + i, "x"}));
    EXPECT_TRUE(StepSequencerData::fromJson(nlohmann::json{{"d", fifteen}}).isDefault());
    EXPECT_FALSE(Groove::fromJson(nlohmann::json::parse(R"({"n":"g","t":[1],"v":[1],"s":0})")));
    EXPECT_EQ(Groove::fromJson(nlohmann::json::parse(R"({"n":"g","t":[10,"x",5],"v":[1,2]})"))->stepTicks, 240);
}

TEST(MidiLanes, ShapesAndProbability) {
    const auto ramp = laneRamp({}, 7, 0, 0, 0, 960, 127, 240);
    std::vector<int> values;
    for (const auto& e : ramp) values.push_back(e.value);
    EXPECT_EQ(values, (std::vector<int>{0, 32, 64, 95, 127}));
    EXPECT_EQ(laneRamp({}, 7, 0, 960, 127, 0, 0, 240).size(), 5u);
    const auto big = laneRamp({}, 1, 0, 0, 0, 1000000, 127, 1);
    EXPECT_EQ(big.size(), 3908u);
    EXPECT_EQ(big.back().tick, 1000000);
    EXPECT_EQ(big[1].tick, 256);
    EXPECT_EQ(laneRamp({}, 128, 0, 0, 20000, 0, 20000, 1)[0].value, 16383);
    const auto rnd = laneShapeFill({}, 1, 0, 0, 240, 0, 127, LaneShape::random, 240, 1);
    EXPECT_EQ(rnd[0].value, 85);
    EXPECT_EQ(rnd[1].value, 19);
    const auto erased = laneErase({MidiCcEvent{0}, MidiCcEvent{480}, MidiCcEvent{481}}, 480, 0);
    ASSERT_EQ(erased.size(), 1u);
    EXPECT_EQ(erased[0].tick, 481);
    const auto thin = laneThin({MidiCcEvent{0, 1, 0, 1, 0}, MidiCcEvent{10, 1, 0, 1, 10}, MidiCcEvent{20, 1, 0, 1, 20},
                                MidiCcEvent{30, 1, 0, 1, 30}}, 1);
    EXPECT_EQ(thin.size(), 2u);

    const MidiNote n = withProbabilityRatchet(note(1, 0, 1), 50, 3);
    EXPECT_EQ(n.flags, 6);
    EXPECT_EQ(n.userTag, 0x25);
    EXPECT_EQ(probabilityPercent(n), 50);
    EXPECT_EQ(ratchetCount(withProbabilityRatchet(n, 100, 12)), 8);
    EXPECT_EQ(withProbabilityRatchet(n, 100, 1).flags, 0);
}
