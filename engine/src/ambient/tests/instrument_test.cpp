// The ambient instrument as a host and the engine's graph drive it: generation with locks, real
// audio from the shipped styles, clip playback locked to the transport, the render hold, the event
// route and the graph node.

#include "ambient/instrument.h"
#include "ambient/instrument_node.h"
#include "ambient/random.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace qm_ambient;
using ambient::test::shippedStyles;

namespace {

std::shared_ptr<AmbientInstrument> makeInstrument() { return AmbientInstrument::create(shippedStyles()); }

GenerationRequest request(std::uint32_t seed, const std::string& style = "deep-space", double seconds = 30.0) {
    GenerationRequest r;
    r.style = style;
    r.seed = seed;
    r.seconds = seconds;
    return r;
}

std::vector<ambient::Event> noteOns(const PlannedPiece& piece, int layer, bool inLayer) {
    std::vector<ambient::Event> out;
    for (const auto& e : piece.track.events)
        if (e.type == ambient::Event::NoteOn && (e.layer == layer) == inLayer) out.push_back(e);
    return out;
}

bool sameNotes(const std::vector<ambient::Event>& a, const std::vector<ambient::Event>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].note != b[i].note || a[i].layer != b[i].layer || a[i].velocity != b[i].velocity) return false;
    return true;
}

// Renders `seconds` of the generated piece live, feeding the engine between blocks as the
// housekeeping thread does while it plays.
std::vector<float> renderLive(AmbientInstrument& inst, double seconds) {
    constexpr int kBlock = 1024;
    const auto total = static_cast<std::size_t>(seconds * inst.sampleRate());
    std::vector<float> out;
    std::vector<float> l(kBlock), r(kBlock);
    while (out.size() < total * 2) {
        inst.feedLive();
        inst.process(l.data(), r.data(), kBlock);
        for (int i = 0; i < kBlock; ++i) {
            out.push_back(l[static_cast<std::size_t>(i)]);
            out.push_back(r[static_cast<std::size_t>(i)]);
        }
    }
    return out;
}

}  // namespace

TEST(AmbientGeneration, FailuresKeepThePreviousPiece) {
    auto inst = makeInstrument();
    std::string error;
    ASSERT_TRUE(inst->generate(request(1), error)) << error;
    const std::string sections = inst->sectionsJson();
    const double body = inst->bodySeconds();
    EXPECT_NE(sections, "[]");
    EXPECT_GT(inst->totalSeconds(), body);
    EXPECT_EQ(inst->styleName(), "deep-space");
    EXPECT_EQ(inst->followSeed(), ambient::mixSeed(1, 61457));

    EXPECT_FALSE(inst->generate(request(2, "nope"), error));
    EXPECT_EQ(error, "style not found: nope");
    EXPECT_EQ(inst->sectionsJson(), sections);
    EXPECT_EQ(inst->bodySeconds(), body);
    EXPECT_EQ(inst->styleName(), "deep-space");
}

TEST(AmbientGeneration, GeneratingEndsClipPlayback) {
    auto inst = makeInstrument();
    std::string error;
    ASSERT_TRUE(inst->setClipPlayback(true, error)) << error;
    ASSERT_TRUE(inst->clipPlayback());
    ASSERT_TRUE(inst->generate(request(3), error)) << error;
    EXPECT_FALSE(inst->clipPlayback());
}

TEST(AmbientGeneration, LockRule) {
    const std::string styles = shippedStyles();
    PlannedPiece plain, same, locked;
    std::string error;
    GenerationRequest r = request(11);
    ASSERT_TRUE(planWithLocks(r, styles, plain, error)) << error;

    // With lockSeed equal to the seed the locks are ignored.
    r.lockMask = 0x7F;
    r.lockLayerMask = 2;
    r.lockSeed = 11;
    ASSERT_TRUE(planWithLocks(r, styles, same, error)) << error;
    EXPECT_TRUE(sameNotes(noteOns(plain, -1, false), noteOns(same, -1, false)));

    // The pad bit with a new seed: pad note-ons are those of the lockSeed plan, the others differ.
    r = request(12);
    r.lockLayerMask = 1u << 1;
    r.lockSeed = 11;
    ASSERT_TRUE(planWithLocks(r, styles, locked, error)) << error;
    const auto pads = noteOns(locked, 1, true);
    ASSERT_FALSE(pads.empty());
    EXPECT_TRUE(sameNotes(pads, noteOns(plain, 1, true)));
    EXPECT_FALSE(sameNotes(noteOns(locked, 1, false), noteOns(plain, 1, false)));
    EXPECT_TRUE(std::is_sorted(locked.track.events.begin(), locked.track.events.end(),
                               [](const ambient::Event& a, const ambient::Event& b) { return std::max(a.time, -1.0) < std::max(b.time, -1.0); }));
}

TEST(AmbientRender, GeneratedPieceIsRealAudioAndRepeatsExactly) {
    std::vector<float> first;
    for (int run = 0; run < 2; ++run) {
        auto inst = makeInstrument();
        std::string error;
        ASSERT_TRUE(inst->generate(request(1, "deep-space", 60.0), error)) << error;
        const std::vector<float> audio = renderLive(*inst, 10.0);
        if (run == 0) {
            double sum = 0.0;
            for (float x : audio) {
                ASSERT_TRUE(std::isfinite(x));
                ASSERT_LE(std::fabs(x), 1.0f);
                sum += static_cast<double>(x) * x;
            }
            const double rmsDb = 10.0 * std::log10(sum / static_cast<double>(audio.size()) + 1e-30);
            EXPECT_GT(rmsDb, -50.0);
            first = audio;
        } else {
            EXPECT_TRUE(audio == first) << "the same seed rendered twice differs";
        }
    }
}

namespace {

// Plays a track with or without one long note at 2.0 s, 3 s with the transport rolling, 0.5 s
// more, then 6 s stopped; returns the left channel.
std::vector<float> playTrack(bool withNote) {
    constexpr int kBlock = 256;
    auto inst = makeInstrument();
    AmbientTrack track;
    track.style = "deep-space";
    TrackNoteClip clip{1, 0.0, 0.0, false, {}};
    if (withNote) clip.notes.push_back({2.0, 20.0, 60, 1.0f, 1, false});
    track.noteClips.push_back(clip);
    inst->setTrack(track);
    std::string error;
    EXPECT_TRUE(inst->setClipPlayback(true, error)) << error;
    std::vector<float> l(kBlock), r(kBlock), out;
    const double rate = inst->sampleRate();
    double t = 0.0;
    for (int b = 0; b < static_cast<int>(9.5 * rate / kBlock); ++b) {
        const bool rolling = b < static_cast<int>(3.5 * rate / kBlock);
        inst->processTimeline(l.data(), r.data(), kBlock, t, rolling);
        out.insert(out.end(), l.begin(), l.end());
        if (rolling) t += kBlock / rate;
    }
    return out;
}

// The largest difference between the two renders within [from, to) seconds.
float peakDifference(const std::vector<float>& a, const std::vector<float>& b, double from, double to) {
    float peak = 0.0f;
    for (auto i = static_cast<std::size_t>(from * 48000.0); i < static_cast<std::size_t>(to * 48000.0) && i < a.size(); ++i)
        peak = std::max(peak, std::fabs(a[i] - b[i]));
    return peak;
}

}  // namespace

TEST(AmbientRender, ClipPlaybackFollowsTheTransport) {
    // The styles' background renders alike in both; the difference is the note alone.
    const std::vector<float> with = playTrack(true), without = playTrack(false);
    const float held = peakDifference(with, without, 3.0, 3.5);
    ASSERT_GT(held, 0.01f);
    double onset = 0.0;
    for (std::size_t i = 0; i < with.size(); ++i) {
        if (std::fabs(with[i] - without[i]) > held * 0.01f) {
            onset = static_cast<double>(i) / 48000.0;
            break;
        }
    }
    EXPECT_NEAR(onset, 2.0, 0.02);
    // A stop releases the note instead of holding it for its 20 s.
    EXPECT_LT(peakDifference(with, without, 9.0, 9.5), held * 0.1f);
}

TEST(AmbientRender, PrepareAndBlockSplitting) {
    auto inst = makeInstrument();
    inst->prepare(44100.0, 8);
    EXPECT_EQ(inst->maxBlock(), 16);
    inst->prepare(48000.0, 1024);
    std::vector<float> l(4096), r(4096);
    const auto calls = inst->engineCalls();
    inst->process(l.data(), r.data(), 4096);
    EXPECT_EQ(inst->engineCalls() - calls, 4u);
    EXPECT_EQ(inst->engine().clock(), 4096);
}

TEST(AmbientRender, HeldRenderIsExactSilenceAndTimeStandsStill) {
    auto inst = makeInstrument();
    std::string error;
    ASSERT_TRUE(inst->generate(request(5), error)) << error;
    renderLive(*inst, 1.0);
    const auto clock = inst->engine().clock();
    std::vector<float> l(512, 1.0f), r(512, 1.0f);
    inst->holdRender();
    inst->process(l.data(), r.data(), 512);
    inst->releaseRender();
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(inst->engine().clock(), clock);
}

TEST(AmbientRender, PendingEventsHold1023WhileTheAudioThreadDoesNotDrain) {
    auto inst = makeInstrument();
    std::string error;
    ASSERT_TRUE(inst->setClipPlayback(true, error)) << error;
    ambient::Event e;
    e.type = ambient::Event::Controller;
    for (int i = 0; i < 1023; ++i) ASSERT_TRUE(inst->postEvent(e)) << i;
    EXPECT_FALSE(inst->postEvent(e));
    std::vector<float> l(64), r(64);
    inst->processTimeline(l.data(), r.data(), 64, 0.0, false);  // the render drains the ring
    EXPECT_TRUE(inst->postEvent(e));
}

TEST(AmbientRender, LivePlayRefusesClipPlayback) {
    auto inst = makeInstrument();
    std::string error;
    inst->playLive(true);
    EXPECT_FALSE(inst->setClipPlayback(true, error));
    EXPECT_EQ(error, "a generated track is playing; stop it first");
    EXPECT_FALSE(inst->clipPlayback());
    inst->playLive(false);
    EXPECT_TRUE(inst->setClipPlayback(true, error)) << error;
}

TEST(AmbientNode, AttachOnceAndFillEveryChannel) {
    AmbientInstrumentNode node;
    EXPECT_FALSE(node.attach(nullptr));
    node.prepare(48000.0, 0);
    auto inst = makeInstrument();
    ASSERT_TRUE(node.attach(inst));
    EXPECT_EQ(inst->maxBlock(), 16);  // the node stores 1 and the instrument makes it 16
    EXPECT_FALSE(node.attach(makeInstrument()));
    EXPECT_EQ(node.instrument(), inst.get());
    node.prepare(48000.0, 128);
    EXPECT_FALSE(node.isActive(true, 128));

    std::string error;
    AmbientTrack track;
    track.noteClips.push_back({1, 0.0, 0.0, false, {{0.0, 5.0, 57, 1.0f, 1, false}}});
    inst->setTrack(track);
    ASSERT_TRUE(inst->setClipPlayback(true, error)) << error;
    EXPECT_TRUE(node.isActive(false, 128));
    node.transportPlaying.store(true);

    std::vector<std::vector<float>> planes(4, std::vector<float>(128, 7.0f));
    float* four[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
    float energy = 0.0f;
    for (int b = 0; b < 40; ++b) {
        node.timelineSeconds.store(b * 128 / 48000.0);
        node.process({}, daw::ChannelView{four, 4}, 128);
        for (float x : planes[0]) energy += std::fabs(x);
    }
    EXPECT_GT(energy, 0.0f);
    EXPECT_TRUE(std::all_of(planes[2].begin(), planes[2].end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(planes[3].begin(), planes[3].end(), [](float x) { return x == 0.0f; }));

    std::vector<float> mono(128, 7.0f);
    float* one[1] = {mono.data()};
    node.process({}, daw::ChannelView{one, 1}, 128);
    EXPECT_TRUE(std::none_of(mono.begin(), mono.end(), [](float x) { return x == 7.0f; }));

    inst->setClipPlayback(false, error);
    planes[0].assign(128, 7.0f);
    node.process({}, daw::ChannelView{four, 1}, 128);
    EXPECT_TRUE(std::all_of(planes[0].begin(), planes[0].end(), [](float x) { return x == 0.0f; }));
}

TEST(AmbientInstrumentTrack, RefusedJsonKeepsTheTrack) {
    auto inst = makeInstrument();
    std::string error;
    ASSERT_TRUE(inst->setTrackJson(R"({"name":"Pads","seed":9})", error)) << error;
    EXPECT_FALSE(inst->setTrackJson(R"({"name":"Other","muted":1})", error));
    EXPECT_NE(error.find("type must be boolean"), std::string::npos) << error;
    EXPECT_FALSE(inst->setTrackJson("[]", error));
    EXPECT_EQ(error, "instrument track JSON is not an object");
    EXPECT_EQ(inst->track().name, "Pads");
    ASSERT_TRUE(inst->setTrackJson("", error));
    EXPECT_EQ(inst->track().name, "Ambient");
    EXPECT_TRUE(inst->track().present);
}

TEST(AmbientGeneration, RecordAndSectionTexts) {
    _TrackParams params{};
    params.size = sizeof params;
    params.seed = 9;
    const GenerationRequest fallback = requestFromParams(params);
    EXPECT_EQ(fallback.style, "deep-space");
    EXPECT_EQ(fallback.seconds, 600.0);
    EXPECT_EQ(fallback.seed, 9u);
    params.style = "warm-dawn";
    params.seconds = -1.0;
    params.loop = 3;
    const GenerationRequest given = requestFromParams(params);
    EXPECT_EQ(given.style, "warm-dawn");
    EXPECT_EQ(given.seconds, 600.0);
    EXPECT_TRUE(given.loop);

    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "[]"},
        {R"({"sections":[]})", "[]"},
        {R"({"sections":{}})", "[]"},
        {R"({"sections":[{"name":"a\"b\nc","t":1.23456,"energy":0.5},3]})",
         R"([{"name":"a\"b\nc","t":1.235,"energy":0.500},{"name":"","t":0.000,"energy":0.000}])"},
    };
    for (const auto& [document, sections] : cases) {
        ambient::JsonValue value;
        std::string error;
        ASSERT_TRUE(ambient::parseJson(document, value, error)) << error;
        EXPECT_EQ(sectionsJsonOf(value), sections) << document;
    }
}
