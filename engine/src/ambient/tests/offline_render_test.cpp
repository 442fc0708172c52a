// Style engine settings, the offline renderer's paths and failures, and the loudness meter.

#include "ambient/engine.h"
#include "ambient/engine_settings.h"
#include "ambient/offline_render.h"
#include "test_support.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace ambient {
namespace {

void renderFrames(AmbientEngine& engine, int frames) {
    std::vector<float> l(512), r(512);
    for (int done = 0; done < frames; done += 512) engine.render(l.data(), r.data(), std::min(512, frames - done));
}

TEST(StyleEngineSettings, LoadsRefusesAndClearsRoutes) {
    test::TempFolder folder;
    folder.write("bare.json", R"({"name": "bare"})");
    folder.write("cutoff.json", R"({"macroMap": {"energy": [{"param": "padCutoff"}], "warmth": [{"param": "reverbWet"}]},
                                    "loudness": "loud"})");
    folder.write("broken.json", R"({"engine": )");

    auto engine = std::make_unique<AmbientEngine>();
    std::string error;
    ASSERT_TRUE(StyleLibrary::applyEngineSettings(*engine, test::shippedStyles(), "deep-space", error)) << error;
    engine->drainCommands();
    EXPECT_FLOAT_EQ(engine->parameter(param::ReverbDecay).target, 9.0f);
    EXPECT_FLOAT_EQ(engine->parameter(kStyleLoudnessParam).target, -20.0f);
    EXPECT_GT(engine->routeCount(), 0);

    struct Failure {
        const char* name;
        const char* error;
    };
    const Failure failures[] = {{"a b", "bad style name"}, {"../deep-space", "bad style name"}, {"a.b", "bad style name"},
                                {"missing", "style not found: missing"}};
    for (const Failure& f : failures) {
        EXPECT_FALSE(StyleLibrary::applyEngineSettings(*engine, folder.path(), f.name, error)) << f.name;
        EXPECT_EQ(error, f.error);
    }
    EXPECT_FALSE(StyleLibrary::applyEngineSettings(*engine, folder.path(), "broken", error));
    EXPECT_FALSE(error.empty());

    ASSERT_TRUE(StyleLibrary::applyEngineSettings(*engine, folder.path(), "bare", error)) << error;
    engine->drainCommands();
    EXPECT_EQ(engine->routeCount(), 0);
    EXPECT_FLOAT_EQ(engine->parameter(kStyleLoudnessParam).target, -20.0f);  // no "loudness": unchanged

    ASSERT_TRUE(StyleLibrary::applyEngineSettings(*engine, folder.path(), "cutoff", error)) << error;
    engine->drainCommands();
    EXPECT_EQ(engine->routeCount(), 1);
    EXPECT_FLOAT_EQ(engine->parameter(kStyleLoudnessParam).target, -18.0f);
    renderFrames(*engine, 24000);
    EXPECT_FLOAT_EQ(engine->parameter(param::PadCutoff).current, 80.0f);
}

OfflineRenderRequest toneRequest(double seconds) {
    OfflineRenderRequest request;
    request.duration = seconds;
    request.tail = 0.5;
    return request;
}

TEST(OfflineRender, RefusesBadRequests) {
    struct Case {
        double duration, tail, rate;
        int block;
        const char* error;
    };
    const Case cases[] = {
        {0.0, 1.0, 48000, 512, "duration must be > 0 and <= 86400 s"},
        {86401.0, 1.0, 48000, 512, "duration must be > 0 and <= 86400 s"},
        {NAN, 1.0, 48000, 512, "duration must be > 0 and <= 86400 s"},
        {1.0, 1.0, 7999, 512, "bad sample rate or block size"},
        {1.0, 1.0, 384001, 512, "bad sample rate or block size"},
        {1.0, 1.0, 48000, 0, "bad sample rate or block size"},
        {1.0, 1.0, 48000, 65537, "bad sample rate or block size"},
        {1.0, NAN, 48000, 512, "bad tail"},
        {1.0, 3601.0, 48000, 512, "bad tail"},
    };
    for (const Case& c : cases) {
        for (bool loop : {false, true}) {
            for (double lufs : {0.0, -20.0}) {
                OfflineRenderRequest request;
                request.duration = c.duration;
                request.tail = c.tail;
                request.sampleRate = c.rate;
                request.blockSize = c.block;
                request.loop = loop;
                request.targetLoudness = lufs;
                int blocks = 0;
                std::string error;
                EXPECT_FALSE(AmbientRenderer::renderOffline(request, [&](const float*, const float*, int) { return ++blocks, true; }, {},
                                                            error, nullptr));
                EXPECT_EQ(error, c.error) << c.duration << " " << c.rate << " " << c.block;
                EXPECT_EQ(blocks, 0);
            }
        }
    }
    OfflineRenderRequest request = toneRequest(1.0);
    request.style = "a b";
    request.stylesDir = test::shippedStyles();
    std::string error;
    EXPECT_FALSE(AmbientRenderer::renderOffline(request, [](const float*, const float*, int) { return true; }, {}, error, nullptr));
    EXPECT_EQ(error, "bad style name");
}

TEST(OfflineRender, ProgressAndSinkEndTheRender) {
    for (bool loop : {false, true}) {
        OfflineRenderRequest request = toneRequest(2.0);
        request.loop = loop;
        int blocks = 0;
        std::string error;
        EXPECT_FALSE(AmbientRenderer::renderOffline(request, [&](const float*, const float*, int) { return ++blocks, true; },
                                                    [](double) { return false; }, error, nullptr));
        EXPECT_EQ(error, "cancelled");
        EXPECT_EQ(blocks, loop ? 0 : 1);  // a loop delivers nothing in its first, measuring pass
    }
    int blocks = 0;
    std::string error;
    EXPECT_FALSE(AmbientRenderer::renderOffline(toneRequest(2.0), [&](const float*, const float*, int) { return ++blocks < 3; }, {}, error,
                                                nullptr));
    EXPECT_EQ(error, "aborted");
    EXPECT_EQ(blocks, 3);
}

TEST(OfflineRender, LengthsOfThePlainAndLoopPaths) {
    struct Case {
        double duration, tail, rate;
        int block;
        bool loop;
        std::int64_t frames;
    };
    const Case cases[] = {
        {1.0, 0.0, 48000, 512, false, 48000},
        {1.0, 0.5, 44100, 1000, false, 66150},
        {0.75, 2.0, 8000, 333, true, 6000},
        {1.0001, 0.2, 48000, 512, true, 48005},
    };
    for (const Case& c : cases) {
        OfflineRenderRequest request;
        request.duration = c.duration;
        request.tail = c.tail;
        request.sampleRate = c.rate;
        request.blockSize = c.block;
        request.loop = c.loop;
        std::int64_t delivered = 0, reported = -1;
        std::string error;
        std::vector<double> fractions;
        ASSERT_TRUE(AmbientRenderer::renderOffline(
            request, [&](const float*, const float*, int n) { return delivered += n, true; },
            [&](double f) { return fractions.push_back(f), true; }, error, &reported))
            << error;
        EXPECT_EQ(delivered, c.frames);
        EXPECT_EQ(reported, c.frames);
        EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    }
}

struct Capture {
    std::vector<float> left, right;
    RenderSink sink() {
        return [this](const float* l, const float* r, int n) {
            left.insert(left.end(), l, l + n);
            right.insert(right.end(), r, r + n);
            return true;
        };
    }
};

// The loop's start carries the tail rendered after the body, at full weight without a crossfade
// and fading out over the crossfade's last frames with one.
TEST(OfflineRender, SeamlessLoopWrapsTheTailOntoItsStart) {
    const double rate = 8000.0;
    const int body = 8000, tail = 4000;
    GeneratedTrack track;
    track.looping = true;
    for (double xfade : {0.0, 0.1}) {
        track.xfade = xfade;
        OfflineRenderRequest plain;
        plain.duration = 1.0;
        plain.tail = 0.5;
        plain.sampleRate = rate;
        plain.blockSize = 300;
        plain.track = &track;
        plain.ending = "fade";
        GeneratedTrack straight = track;
        straight.looping = false;
        OfflineRenderRequest once = plain;
        once.track = &straight;
        Capture reference, loop;
        std::string error;
        std::int64_t frames = 0;
        ASSERT_TRUE(AmbientRenderer::renderOffline(once, reference.sink(), {}, error, &frames)) << error;
        ASSERT_EQ(frames, body + tail);
        ASSERT_TRUE(AmbientRenderer::renderOffline(plain, loop.sink(), {}, error, &frames)) << error;
        ASSERT_EQ(frames, body);
        ASSERT_EQ(loop.left.size(), static_cast<size_t>(body));
        const int crossfade = static_cast<int>(xfade * rate);
        for (int k = 0; k < body; ++k) {
            float f = k < tail ? 1.0f : 0.0f;
            if (crossfade > 0 && k < tail && k >= tail - crossfade)
                f = static_cast<float>(0.5 + 0.5 * std::cos(3.14159265358979323846 * (crossfade + k - tail) / crossfade));
            const float expected = reference.left[k] + (k < tail ? reference.left[body + k] * f : 0.0f);
            ASSERT_FLOAT_EQ(loop.left[k], expected) << k << " xfade " << xfade;
        }
    }
}

TEST(OfflineRender, PlaysATracksEventsAndSurvivesOnesWithoutATime) {
    GeneratedTrack track;
    track.tonic = 9;
    track.loudness = -12.0;
    for (double t : {0.5, std::nan(""), 0.2, -3.0}) {
        Event e;
        e.type = Event::NoteOn;
        e.time = t;
        e.note = 69;
        e.layer = 2;
        e.velocity = 0.9f;
        e.duration = 0.3f;
        track.events.push_back(e);
    }
    OfflineRenderRequest request;
    request.duration = 1.0;
    request.tail = 0.0;
    request.sampleRate = 8000.0;
    request.track = &track;
    Capture out;
    std::string error;
    ASSERT_TRUE(AmbientRenderer::renderOffline(request, out.sink(), {}, error, nullptr)) << error;
    ASSERT_EQ(out.left.size(), 8000u);
    double energy = 0.0;
    for (float x : out.left) {
        ASSERT_TRUE(std::isfinite(x));
        energy += static_cast<double>(x) * x;
    }
    EXPECT_GT(energy, 1.0);
}

TEST(OfflineRender, NormalisedLoopReportsProgressThroughFourQuarters) {
    OfflineRenderRequest request = toneRequest(1.0);
    request.loop = true;
    request.targetLoudness = -17.0;
    std::vector<double> fractions;
    std::int64_t frames = 0;
    std::string error;
    Capture out;
    ASSERT_TRUE(AmbientRenderer::renderOffline(request, out.sink(), [&](double f) { return fractions.push_back(f), true; }, error, &frames))
        << error;
    EXPECT_EQ(frames, 48000);
    EXPECT_EQ(out.left.size(), 48000u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    for (double quarter : {0.25, 0.5, 0.75}) EXPECT_NE(std::find(fractions.begin(), fractions.end(), quarter), fractions.end()) << quarter;
    LoudnessMeter meter(48000.0);
    meter.add(out.left.data(), out.right.data(), 48000);
    EXPECT_NEAR(meter.integrated(), -17.0, 0.3);
}

// Our meter against libebur128 on the same rendered audio, at 48 kHz and at another rate.
TEST(OfflineRender, LoudnessMeterAgreesWithLibebur128) {
    for (double rate : {48000.0, 44100.0}) {
        OfflineRenderRequest request = toneRequest(6.0);
        request.sampleRate = rate;
        LoudnessMeter meter(rate);
        ebur128_state* reference = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I);
        std::vector<float> interleaved;
        std::string error;
        ASSERT_TRUE(AmbientRenderer::renderOffline(
            request,
            [&](const float* l, const float* r, int n) {
                meter.add(l, r, n);
                interleaved.resize(2 * static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) interleaved[2 * i] = l[i], interleaved[2 * i + 1] = r[i];
                ebur128_add_frames_float(reference, interleaved.data(), static_cast<size_t>(n));
                return true;
            },
            {}, error, nullptr));
        double expected = 0.0;
        ASSERT_EQ(ebur128_loudness_global(reference, &expected), EBUR128_SUCCESS);
        ebur128_destroy(&reference);
        EXPECT_NEAR(meter.integrated(), expected, 0.1) << rate;
    }
    LoudnessMeter silent(48000.0);
    EXPECT_EQ(silent.integrated(), -99.0);
}

}  // namespace
}  // namespace ambient
