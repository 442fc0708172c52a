#include "core/daw_engine.h"
#include "core/tests/engine_test_util.h"
#include "core/timeline_edits.h"
#include "storage/sample_library.h"
#include "storage/tests/allocation_counter.h"
#include "storage/wav_file_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

#include <unistd.h>

namespace daw {
namespace {

EngineClip clip(std::uint64_t id, double start, double length, double offset = 0.0, std::uint32_t buffer = 1) {
    EngineClip c;
    c.id = id;
    c.bufferId = buffer;
    c.timelineStart = start;
    c.duration = length;
    c.sourceOffset = offset;
    c.fadeIn = Fade{0.25, 0};
    c.fadeOut = Fade{0.5, 0};
    return c;
}

// Every field the edits touch; the buffer is shared and compared by address.
void expectSameClips(const std::vector<EngineClip>& a, const std::vector<EngineClip>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].bufferId, b[i].bufferId);
        EXPECT_EQ(a[i].sourcePath, b[i].sourcePath);
        EXPECT_EQ(a[i].timelineStart, b[i].timelineStart);
        EXPECT_EQ(a[i].duration, b[i].duration);
        EXPECT_EQ(a[i].sourceOffset, b[i].sourceOffset);
        EXPECT_EQ(a[i].loop, b[i].loop);
        EXPECT_EQ(a[i].gain, b[i].gain);
        EXPECT_EQ(a[i].fadeIn, b[i].fadeIn);
        EXPECT_EQ(a[i].fadeOut, b[i].fadeOut);
        EXPECT_EQ(a[i].volumeEnvelope, b[i].volumeEnvelope);
        EXPECT_EQ(a[i].panEnvelope, b[i].panEnvelope);
        EXPECT_EQ(a[i].buffer, b[i].buffer);
    }
}

TimelineEdit edit(TimelineEditType type, double time, double value = 0.0, std::uint64_t clipId = 1) {
    TimelineEdit e;
    e.type = type;
    e.time = time;
    e.value = value;
    e.clipId = clipId;
    return e;
}

using T = TimelineEditType;
using Points = std::vector<AutomationPoint>;

TEST(TimelineEdits, RulesAtTheirNumbers) {
    struct Case {
        const char* name;
        TimelineEdit edit;
        std::function<void(std::vector<EngineClip>&)> check;
    };
    auto absolute = [](TimelineEdit e) {
        e.absolute = 1;
        return e;
    };
    auto with = [](TimelineEdit e, auto&& change) {
        change(e);
        return e;
    };
    const Case cases[] = {
        {"move to a negative time lands at 0", absolute(edit(T::MoveClip, -3.0)),
         [](auto& c) { EXPECT_EQ(c[0].timelineStart, 0.0); }},
        {"trim right to 0 leaves 1 ms", absolute(edit(T::TrimClipRight, 0.0)),
         [](auto& c) { EXPECT_DOUBLE_EQ(c[0].duration, 0.001); }},
        {"trim left before the source start stops at offset 0", absolute(edit(T::TrimClipLeft, -5.0)),
         [](auto& c) {
             EXPECT_EQ(c[0].sourceOffset, 0.0);
             EXPECT_EQ(c[0].timelineStart, 0.0);
             EXPECT_EQ(c[0].duration, 12.0);
             EXPECT_EQ(c[0].volumeEnvelope[1].seconds, 10.0);  // envelope times stay
         }},
        {"trim left to the clip end leaves 1 ms", absolute(edit(T::TrimClipLeft, 12.0)),
         [](auto& c) { EXPECT_NEAR(c[0].duration, 0.001, 1e-12); }},
        {"slip past a source shorter than the clip stays at 0", absolute(edit(T::SlipClip, 4.0, 5.0)),
         [](auto& c) { EXPECT_EQ(c[0].sourceOffset, 0.0); }},
        {"slip within the source", absolute(edit(T::SlipClip, 4.0, 20.0)),
         [](auto& c) { EXPECT_EQ(c[0].sourceOffset, 4.0); }},
        {"-80 dB is silent", edit(T::SetClipGain, -80.0), [](auto& c) { EXPECT_EQ(c[0].gain, 0.0f); }},
        {"+20 dB is held at +12 dB", edit(T::SetClipGain, 20.0),
         [](auto& c) { EXPECT_NEAR(c[0].gain, 3.981f, 1e-3); }},
        {"a fade longer than the clip is cut to it", with(edit(T::SetClipFade, 30.0), [](auto& e) { e.flag = 1; }),
         [](auto& c) { EXPECT_EQ(c[0].fadeIn, (Fade{11.0, 1})); }},
        {"split inside a clip",
         edit(T::SplitAt, 5.0),
         [](auto& c) {
             ASSERT_EQ(c.size(), 3u);
             EXPECT_EQ(c[0].duration, 4.0);
             EXPECT_EQ(c[0].fadeOut, (Fade{0.0, 1}));
             EXPECT_EQ(c[0].fadeIn, (Fade{0.25, 0}));
             EXPECT_EQ(c[1].id, 100u);
             EXPECT_EQ(c[1].timelineStart, 5.0);
             EXPECT_EQ(c[1].sourceOffset, 5.0);
             EXPECT_EQ(c[1].duration, 7.0);
             EXPECT_EQ(c[1].fadeIn, (Fade{0.0, 1}));
             EXPECT_EQ(c[1].fadeOut, (Fade{0.5, 0}));
             EXPECT_EQ(c[0].volumeEnvelope, (Points{{0.0, 0.0f}, {4.0, 0.0f}}));
             EXPECT_EQ(c[1].volumeEnvelope, (Points{{0.0, -10.0f}, {6.0, -10.0f}}));
         }},
        {"split exactly at a clip start does nothing", edit(T::SplitAt, 1.0),
         [](auto& c) { EXPECT_EQ(c.size(), 2u); }},
        {"delete 2..3 inside a clip keeps both sides",
         edit(T::DeleteTimeRange, 2.0, 3.0),
         [](auto& c) {
             ASSERT_EQ(c.size(), 3u);
             EXPECT_EQ(c[0].duration, 1.0);
             EXPECT_EQ(c[0].fadeOut, (Fade{0.0, 1}));
             EXPECT_EQ(c[1].id, 100u);
             EXPECT_EQ(c[1].timelineStart, 3.0);
             EXPECT_EQ(c[1].sourceOffset, 3.0);
             EXPECT_EQ(c[1].duration, 9.0);
             EXPECT_EQ(c[1].volumeEnvelope, c[0].volumeEnvelope);  // neither cut nor shifted
             EXPECT_EQ(c[2].timelineStart, 20.0);
         }},
        {"delete 2..3 with ripple closes the gap",
         with(edit(T::DeleteTimeRange, 2.0, 3.0), [](auto& e) { e.flag = 1; }),
         [](auto& c) {
             ASSERT_EQ(c.size(), 3u);
             EXPECT_EQ(c[1].timelineStart, 2.0);
             EXPECT_EQ(c[2].timelineStart, 19.0);
         }},
        {"delete over a clip head and a whole clip",
         with(edit(T::DeleteTimeRange, 0.0, 21.0), [](auto& e) { e.flag = 1; }),
         [](auto& c) {
             ASSERT_EQ(c.size(), 1u);
             EXPECT_EQ(c[0].id, 2u);
             EXPECT_EQ(c[0].timelineStart, 0.0);
             EXPECT_EQ(c[0].sourceOffset, 1.0);
             EXPECT_EQ(c[0].duration, 1.0);
             EXPECT_EQ(c[0].fadeIn, (Fade{0.0, 1}));
         }},
        {"an empty range changes nothing", edit(T::DeleteTimeRange, 3.0, 3.0),
         [](auto& c) { EXPECT_EQ(c.size(), 2u); }},
        {"ripple insert of length 0 does not even split", edit(T::RippleInsert, 5.0, 0.0),
         [](auto& c) { EXPECT_EQ(c.size(), 2u); }},
        {"ripple insert splits and moves later clips",
         edit(T::RippleInsert, 5.0, 2.0),
         [](auto& c) {
             ASSERT_EQ(c.size(), 3u);
             EXPECT_EQ(c[1].timelineStart, 7.0);
             EXPECT_EQ(c[2].timelineStart, 22.0);
         }},
        {"an envelope point past the clip end is set at its length and appended",
         with(edit(T::SetClipVolumePoint, 50.0, -90.0), [](auto& e) { e.index = 7; }),
         [](auto& c) {
             EXPECT_EQ(c[0].volumeEnvelope.back(), (AutomationPoint{11.0, -70.0f}));
         }},
        {"a pan point is clamped and sorted in",
         with(edit(T::SetClipPanPoint, 1.0, 3.0), [](auto& e) { e.index = kAppendPoint; }),
         [](auto& c) { EXPECT_EQ(c[0].panEnvelope, (Points{{1.0, 1.0f}})); }},
        {"NaN changes nothing", edit(T::MoveClip, std::numeric_limits<double>::quiet_NaN()),
         [](auto& c) { EXPECT_EQ(c[0].timelineStart, 1.0); }},
        {"crossfade in either order",
         with(edit(T::CrossfadeClips, 15.0, 0.0, 2), [](auto& e) { e.otherClipId = 1; }),
         [](auto& c) {
             EXPECT_EQ(c[0].fadeOut, (Fade{11.0, 1}));
             EXPECT_EQ(c[1].fadeIn, (Fade{2.0, 1}));
             EXPECT_EQ(c[0].timelineStart, 1.0);
         }},
        {"join needs the same source", edit(T::JoinAt, 20.0),
         [](auto& c) { EXPECT_EQ(c.size(), 2u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EngineClip> clips{clip(1, 1.0, 11.0, 1.0), clip(2, 20.0, 2.0, 0.0, 2)};
        clips[0].volumeEnvelope = {{0.0, 0.0f}, {10.0, -10.0f}};
        std::uint64_t next = 100;
        applyEditToClips(clips, c.edit, next);
        c.check(clips);
    }
}

TEST(TimelineEdits, SplitThenJoinAndMoveThenMoveBackRestoreTheExactClips) {
    DawEngine engine;
    engine.insertClipFromBuffer(0, 5, 1.0, 8.0);
    engine.insertClipFromBuffer(0, 6, 12.0, 2.0);
    engine.setClipVolumeEnvelopePoint(0, 1, kAppendPoint, 0.5, -3.0);
    engine.setClipVolumeEnvelopePoint(0, 1, kAppendPoint, 6.25, -12.0);
    engine.setClipPanEnvelopePoint(0, 1, kAppendPoint, 7.0, 0.5);
    engine.applyClipFade(0, 1, false, 1.5);
    const auto before = engine.tracksSnapshot()->tracks[0].clips;

    engine.splitClipAt(0, 4.0);
    ASSERT_EQ(engine.tracksSnapshot()->tracks[0].clips.size(), 3u);
    engine.joinClipsAt(0, 4.0);
    expectSameClips(engine.tracksSnapshot()->tracks[0].clips, before);

    engine.moveClip(0, 1, 3.5, true);
    engine.moveClip(0, 1, 1.0, true);
    expectSameClips(engine.tracksSnapshot()->tracks[0].clips, before);

    engine.moveClipToTrack(0, 2, 1, 30.0);
    engine.moveClipToTrack(1, 2, 0, 12.0);
    expectSameClips(engine.tracksSnapshot()->tracks[0].clips, before);
    EXPECT_TRUE(engine.tracksSnapshot()->tracks[1].clips.empty());
}

TEST(TimelineEdits, SplitEnvelopeBoundaries) {
    struct Case {
        const char* name;
        Points points;
        double at;
        Points left, right;
    };
    const Case cases[] = {
        {"empty stays empty", {}, 2.0, {}, {}},
        {"points outside the clip are dropped", {{-1.0, 3.0f}, {20.0, 4.0f}}, 2.0, {}, {}},
        {"a point exactly at the cut becomes both boundaries", {{0.0, 1.0f}, {2.0, 5.0f}, {4.0, 9.0f}}, 2.0,
         {{0.0, 1.0f}, {2.0, 5.0f}}, {{0.0, 5.0f}, {2.0, 9.0f}}},
        {"all points after the cut", {{3.0, 7.0f}}, 1.0, {{1.0, 7.0f}}, {{0.0, 7.0f}, {2.0, 7.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Points left, right;
        splitEnvelope(c.points, 10.0, c.at, left, right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

TEST(TimelineEdits, AutomationAndInsertion) {
    DawEngine engine;
    engine.setVolumeAutomationPoint(1, kAppendPoint, 2.0, -6.0);
    engine.setVolumeAutomationPoint(1, kAppendPoint, 1.0, 3.0);
    engine.setVolumeAutomationPoint(1, 0, 4.0, -99.0);  // overwrite, kept unclamped, sorted again
    engine.setPanAutomationPoint(1, kAppendPoint, 0.5, 0.25f);
    engine.removePanAutomationPoint(1, 3);  // out of range: nothing
    auto snap = engine.tracksSnapshot();
    ASSERT_EQ(snap->tracks[1].volumeAutomation.size(), 2u);
    EXPECT_EQ(snap->tracks[1].volumeAutomation[0], (VolumePoint{2.0, -6.0}));
    EXPECT_EQ(snap->tracks[1].volumeAutomation[1], (VolumePoint{4.0, -99.0}));
    EXPECT_EQ(snap->tracks[1].panAutomation, (Points{{0.5, 0.25f}}));

    // A running take owns the automation of the track it records.
    engine.setTakeRecording(true);
    engine.clearVolumeAutomation(0);
    engine.setVolumeAutomationPoint(0, kAppendPoint, 1.0, 1.0);
    EXPECT_TRUE(engine.tracksSnapshot()->tracks[0].volumeAutomation.empty());
    engine.setTakeRecording(false);

    // Insertion: bad lengths take no id, a negative start lands at 0, equal starts keep both.
    const std::uint64_t firstId = engine.nextClipId();
    engine.insertClipFromBuffer(2, 3, 1.0, 0.0);
    engine.insertClipFromBuffer(2, 3, 1.0, -1.0);
    engine.insertClipFromBuffer(2, 3, std::numeric_limits<double>::quiet_NaN(), 1.0);
    EXPECT_EQ(engine.nextClipId(), firstId);
    engine.insertClipFromBuffer(2, 3, -4.0, 2.0);
    engine.insertClipFromBuffer(2, 3, -4.0, 2.0);
    const auto& clips = engine.tracksSnapshot()->tracks[2].clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].timelineStart, 0.0);
    EXPECT_EQ(clips[0].duration, 2.0);
    EXPECT_EQ(clips[1].id, clips[0].id + 1);

    engine.setTimelinePlayhead(-3.0);
    EXPECT_EQ(engine.timelinePlayhead(), 0.0);
    engine.setTimelinePlayhead(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(engine.timelinePlayhead(), 0.0);

    engine.setFoleySourceTakeActive(true);
    engine.undo();
    EXPECT_FALSE(engine.takeUndoRequested());
    engine.setFoleySourceTakeActive(false);
    engine.undo();
    EXPECT_TRUE(engine.takeUndoRequested());
}

TEST(ClipLaneEdits, SplitCarriesTheEnvelopeValuesToTheCut) {
    std::vector<EngineClip> lane{clip(1, 0.0, 4.0)};
    lane[0].volumeEnvelope = {{0.0, 0.0f}, {2.0, -6.0f}};
    std::uint64_t next = 7;
    EXPECT_FALSE(ClipLane::splitAt(lane, 0.0, next));
    EXPECT_FALSE(ClipLane::splitAt(lane, 4.0, next));
    ASSERT_TRUE(ClipLane::splitAt(lane, 1.0, next));
    ASSERT_EQ(lane.size(), 2u);
    EXPECT_EQ(lane[0].volumeEnvelope, (Points{{0.0, 0.0f}, {1.0, 0.0f}}));
    EXPECT_EQ(lane[1].id, 7u);
    EXPECT_EQ(next, 8u);
    EXPECT_EQ(lane[1].volumeEnvelope, (Points{{0.0, -6.0f}, {1.0, -6.0f}}));
    EXPECT_EQ(lane[0].fadeOut, (Fade{0.0, 1}));
    EXPECT_EQ(lane[1].fadeIn, (Fade{0.0, 1}));
}

TEST(ClipLaneEdits, OperationsKeepTheirLimits) {
    struct Case {
        const char* name;
        std::function<bool(std::vector<EngineClip>&, std::uint64_t&)> edit;
        std::function<void(const std::vector<EngineClip>&)> check;
    };
    const Case cases[] = {
        {"trim end below 1 ms", [](auto& l, auto&) { return ClipLane::trimEnd(l, 1, -10.0); },
         [](const auto& l) { EXPECT_DOUBLE_EQ(l[0].duration, 0.001); }},
        {"trim start before the source start", [](auto& l, auto&) { return ClipLane::trimStart(l, 1, -5.0); },
         [](const auto& l) {
             EXPECT_EQ(l[0].sourceOffset, 0.0);
             EXPECT_EQ(l[0].timelineStart, -1.0);  // the start itself is not held at 0
             EXPECT_EQ(l[0].duration, 7.0);
         }},
        {"trim start past the end", [](auto& l, auto&) { return ClipLane::trimStart(l, 1, 10.0); },
         [](const auto& l) { EXPECT_NEAR(l[0].duration, 0.001, 1e-12); }},
        {"slip inside the source", [](auto& l, auto&) { return ClipLane::slip(l, 1, 3.0, 10.0); },
         [](const auto& l) { EXPECT_EQ(l[0].sourceOffset, 6.0); }},
        {"slip past the source end", [](auto& l, auto&) { return ClipLane::slip(l, 1, 30.0, 10.0); },
         [](const auto& l) { EXPECT_EQ(l[0].sourceOffset, 6.0); }},
        {"nudge before 0", [](auto& l, auto&) { return ClipLane::nudge(l, 1, -9.0); },
         [](const auto& l) { EXPECT_EQ(l[0].timelineStart, 0.0); }},
        {"unknown clip", [](auto& l, auto&) { return ClipLane::nudge(l, 42, 1.0); },
         [](const auto& l) { EXPECT_EQ(l[0].timelineStart, 2.0); }},
        {"delete inside with ripple leaves two touching clips",
         [](auto& l, auto& next) {
             ClipLane::deleteRange(l, 3.0, 4.0, true, next);
             return true;
         },
         [](const auto& l) {
             ASSERT_EQ(l.size(), 3u);
             EXPECT_EQ(l[0].timelineStart + l[0].duration, l[1].timelineStart);
             EXPECT_EQ(l[1].id, 100u);
             EXPECT_EQ(l[1].sourceOffset, 5.0);
             EXPECT_EQ(l[1].fadeIn, (Fade{0.0, 1}));
             EXPECT_EQ(l[0].fadeOut, (Fade{0.0, 1}));
             EXPECT_EQ(l[2].timelineStart, 9.0);
         }},
        {"insert a gap splits and moves",
         [](auto& l, auto& next) {
             ClipLane::insertGap(l, 4.0, 2.0, next);
             return true;
         },
         [](const auto& l) {
             ASSERT_EQ(l.size(), 3u);
             EXPECT_EQ(l[1].timelineStart, 6.0);
             EXPECT_EQ(l[2].timelineStart, 12.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EngineClip> lane{clip(1, 2.0, 4.0, 3.0), clip(2, 10.0, 1.0)};
        std::uint64_t next = 100;
        EXPECT_EQ(c.edit(lane, next), std::string(c.name) != "unknown clip");
        c.check(lane);
    }
}

class ClipLaneRender : public ::testing::Test {
protected:
    void TearDown() override { setClipLoopCrossfadeSeconds(1.0); }

    // A mono source whose sample at frame k is k / rate (a ramp in seconds).
    std::uint32_t addRamp(double seconds) {
        std::vector<float> ramp(static_cast<std::size_t>(seconds * rate));
        for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k) / rate;
        return library.addBuffer(std::move(ramp), 1, rate, "ramp");
    }

    static constexpr std::uint32_t rate = 1000;
    SampleLibrary library;
};

TEST_F(ClipLaneRender, LoopPlaysTheWholeSourceThenTheTailWithACrossfade) {
    setClipLoopCrossfadeSeconds(1.0);
    EngineClip looping = clip(1, 0.0, 20.0);
    looping.loop = true;
    const SampleEntry& entry = *library.find(addRamp(3.0));
    struct Expect {
        double t, source, head, weight;
    };
    const Expect cases[] = {{0.5, 0.5, 0.0, 0.0}, {2.5, 2.5, 0.5, 0.5}, {3.5, 1.5, 0.0, 0.0},
                            {4.5, 2.5, 0.5, 0.5}, {5.5, 1.5, 0.0, 0.0}, {7.0, 1.0, 0.0, 0.0}};
    for (const auto& e : cases) {
        SCOPED_TRACE(e.t);
        const auto at = clipSourcePosition(looping, entry, e.t);
        EXPECT_NEAR(at.source, e.source, 1e-9);
        EXPECT_NEAR(at.head, e.head, 1e-9);
        EXPECT_NEAR(at.weight, e.weight, 1e-9);
    }
    looping.sourceOffset = 3.0;
    EXPECT_LT(clipSourcePosition(looping, entry, 1.0).source, 0.0);
}

TEST_F(ClipLaneRender, PanAndGainReachTheChannels) {
    EngineAudioTrack track;
    track.clips = {clip(1, 0.0, 1.0, 0.0, addRamp(2.0))};
    track.clips[0].fadeIn = Fade{};
    track.clips[0].fadeOut = Fade{};
    struct Case {
        float pan;
        float volumeDb;
        double left, right;  // times the source
    };
    const Case cases[] = {{0.0f, 0.0f, 1.0, 1.0}, {1.0f, 0.0f, 0.0, std::sqrt(2.0)}, {-1.0f, 0.0f, std::sqrt(2.0), 0.0},
                          {0.0f, -80.0f, 0.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pan);
        track.pan = c.pan;
        track.clips[0].volumeEnvelope = {{0.0, c.volumeDb}, {1.0, c.volumeDb}};
        std::vector<float> out(2 * 100, 0.0f);
        const long before = test::threadAllocations();
        ClipLane::renderBlock(track, library, 0.2, rate, 2, out.data(), 100);
        EXPECT_EQ(test::threadAllocations(), before);
        for (int i = 0; i < 100; i += 33) {
            const double source = (200.0 + i) / rate;
            EXPECT_NEAR(out[2 * i], c.left * source, 1e-5);
            EXPECT_NEAR(out[2 * i + 1], c.right * source, 1e-5);
        }
    }
    // Outside the clip nothing is added.
    std::vector<float> after(2 * 10, 0.0f);
    ClipLane::renderBlock(track, library, 1.5, rate, 2, after.data(), 10);
    EXPECT_EQ(after, std::vector<float>(20, 0.0f));
}

TEST_F(ClipLaneRender, WaitingPrefetchPagesInAStreamedSource) {
    char pattern[] = "/tmp/qm-lane-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const auto path = dir / "take.wav";
    {
        // Larger than a source held in memory.
        constexpr std::uint64_t frames = kInMemorySourceBytes / 4 + 48000;
        std::vector<float> data(frames, 0.25f);
        auto writer = WavFileWriter::open(path, WavDataFormat{kWavFormatFloat, 1, 48000, 32});
        ASSERT_TRUE(writer);
        ASSERT_EQ(writer->writeFrames(frames, data.data()), frames);
    }
    std::string error;
    const auto id = RecordingReadAhead::open(library, path, error);
    const SampleEntry* entry = library.find(id);
    ASSERT_NE(entry, nullptr) << error;
    ASSERT_TRUE(entry->stream);
    EngineAudioTrack track;
    track.clips = {clip(1, 1.0, 80.0, 0.0, id)};
    const auto block = static_cast<std::int64_t>((70 - 1) * 48000 / FloatWaveStream::kBlockFrames);
    EXPECT_TRUE(ClipLane::prefetchRange(track, library, 70.0, 0.5, true));
    EXPECT_TRUE(entry->stream->holds(block));
    EXPECT_GT(entry->stream->prefetches(), 0u);
    // The paged-in audio renders on the audio thread without an allocation.
    std::vector<float> out(2 * 256, 0.0f);
    const long before = test::threadAllocations();
    ClipLane::renderBlock(track, library, 70.0, 48000, 2, out.data(), 256);
    EXPECT_EQ(test::threadAllocations(), before);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_FLOAT_EQ(out[511], 0.25f);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace daw
