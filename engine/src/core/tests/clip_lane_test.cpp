#include "core/timeline_edits.h"
#include "storage/sample_library.h"
#include "storage/wav_file_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace daw {
namespace {

using Points = std::vector<AutomationPoint>;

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
        ClipLane::renderBlock(track, library, 0.2, rate, 2, out.data(), 100);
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
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace daw
