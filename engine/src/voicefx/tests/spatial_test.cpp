// The spatial renderers, stage motion, physics and the per-block spatial step at 48 kHz.

#include "voicefx/spatial/renderers.h"
#include "voicefx/spatial/spatial_stage.h"
#include "voicefx/spatial/stage_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace qm::voicefx::spatial;

namespace {

constexpr double kRate = 48000.0;
constexpr float kPi = std::numbers::pi_v<float>;

// One active object 0 fed by input, rendered for one block by the renderer.
struct OneObject {
    RenderObjects table;
    std::vector<float> input, left, right;
    explicit OneObject(int frames, float value = 1.0f) : input(frames, value), left(frames), right(frames) {
        table.objects[0].active = true;
        table.inputs[0] = input.data();
        table.objectCount = 5;
    }
    void render(IBinauralRenderer& r) { r.process(table, static_cast<int>(input.size()), left.data(), right.data()); }
};

StageMotion motionFrom(const char* json) {
    StageMotion m;
    EXPECT_TRUE(StageMotion::fromJson(json, m)) << json;
    return m;
}

}  // namespace

TEST(SpatialRenderers, AheadAtOneMetreIsEqualOnBothSidesWithoutDelay) {
    for (bool binaural : {false, true}) {
        BinauralObjectRenderer r;
        r.prepare(kRate, 64);
        r.binauralOn = binaural;
        OneObject o(64);
        o.table.objects[0].distance = 1.0f;
        // An impulse: the first output sample shows any delay.
        std::fill(o.input.begin(), o.input.end(), 0.0f);
        o.input[0] = 1.0f;
        o.render(r);
        const ObjectState& s = binaural ? r.state(0) : r.stereo.state(0);
        EXPECT_EQ(s.delayL, 0.0f);
        EXPECT_EQ(s.delayR, 0.0f);
        EXPECT_NEAR(s.gainL, 0.70710677f, 1e-6f);
        EXPECT_NEAR(s.gainR, 0.70710677f, 1e-6f);
        EXPECT_FLOAT_EQ(o.left[0], o.right[0]);
        EXPECT_GT(std::fabs(o.left[0]), 0.0f) << "no delay";
    }
}

TEST(SpatialRenderers, BinauralAtTheRightDelaysAndShadesTheLeftEar) {
    BinauralObjectRenderer r;
    r.prepare(kRate, 64);
    r.binauralOn = true;
    EXPECT_EQ(r.name(), "binaural-parametric");
    OneObject o(64);
    o.table.objects[0].azimuth = kPi / 2.0f;
    o.table.objects[0].distance = 1.0f;
    o.render(r);
    const ObjectState& s = r.state(0);
    EXPECT_NEAR(s.delayL, (1.0f + kPi / 2.0f) * 0.0875f * 48000.0f / 343.0f, 1e-3f);
    EXPECT_NEAR(s.delayL, 31.479f, 1e-3f);
    EXPECT_EQ(s.delayR, 0.0f);
    EXPECT_NEAR(s.shadeL, 0.3548f, 1e-4f);
    EXPECT_EQ(s.shadeR, 1.0f);
    EXPECT_NEAR(s.gainL, 0.5225f, 1e-4f);
    EXPECT_NEAR(s.gainR, 0.8526f, 1e-4f);

    // Size 1 narrows the lateral angle to pi/4.
    BinauralObjectRenderer wide;
    wide.prepare(kRate, 64);
    wide.binauralOn = true;
    OneObject sized(64);
    sized.table.objects[0].azimuth = kPi / 2.0f;
    sized.table.objects[0].size = 1.0f;
    sized.render(wide);
    const float a = kPi / 4.0f;
    EXPECT_NEAR(wide.state(0).delayL, (std::sin(a) + a) * 0.0875f * 48000.0f / 343.0f, 1e-3f);

    r.binauralOn = false;
    EXPECT_EQ(r.name(), "stereo-itd-ild");
    EXPECT_EQ(r.stereo.name(), "stereo-itd-ild");
}

TEST(SpatialRenderers, OcclusionLowersLevelAndCutOffButNotBelowTheFloor) {
    struct Case { float occlusion, distance; float gain, cutoffHz; };
    const double w = 2.0 * std::numbers::pi / kRate;
    for (const Case& c : {Case{0.0f, 1.0f, 0.70710677f, 18000.0f}, Case{1.0f, 1.0f, 0.65f * 0.70710677f, 18000.0f * std::exp(-3.8f)},
                          Case{1.0f, 60.0f, 0.65f * 0.70710677f / 60.0f, 250.0f}}) {
        StereoObjectRenderer r;
        r.prepare(kRate, 32);
        OneObject o(32);
        o.table.objects[0].occlusion = c.occlusion;
        o.table.objects[0].distance = c.distance;
        o.render(r);
        EXPECT_NEAR(r.state(0).gainL, c.gain, 1e-5f) << c.occlusion << " " << c.distance;
        EXPECT_NEAR(r.state(0).lowpassCoef, 1.0 - std::exp(-w * c.cutoffHz), 1e-5) << c.occlusion << " " << c.distance;
    }
}

TEST(SpatialRenderers, SpeakerSafeNarrowsTheWidthMakesTheBassMonoAndDropsDecorrelation) {
    // A hard-right object: with width 0.5, bass to mono and no decorrelation the left channel
    // gets a quarter of the side plus the common low band.
    auto renderRight = [](bool speakerSafe, float width, float decorrelation, bool bassMono) {
        StereoObjectRenderer r;
        r.prepare(kRate, 256);
        r.speakerSafe = speakerSafe;
        r.width = width;
        r.decorrelation = decorrelation;
        r.bassMono = bassMono;
        OneObject o(256);
        o.table.objects[0].azimuth = kPi / 2.0f;
        o.table.objects[0].distance = 1.0f;
        for (int i = 0; i < 256; ++i) o.input[static_cast<std::size_t>(i)] = std::sin(0.3f * static_cast<float>(i));
        o.render(r);
        return std::pair{o.left, o.right};
    };
    const auto safe = renderRight(true, 2.0f, 1.0f, false);
    const auto expected = renderRight(false, 0.5f, 0.0f, true);
    EXPECT_EQ(safe.first, expected.first);
    EXPECT_EQ(safe.second, expected.second);
    const auto wide = renderRight(false, 2.0f, 0.0f, false);
    EXPECT_NE(safe.first, wide.first);
}

TEST(SpatialRenderers, ObjectsBeyondTheCountArePannedOnly) {
    StereoObjectRenderer r;
    r.prepare(kRate, 16);
    OneObject o(16);
    o.table.objects[0].active = false;
    o.table.objects[7].active = true;
    o.table.objects[7].azimuth = 1.0f;
    o.table.inputs[7] = o.input.data();
    o.render(r);
    EXPECT_EQ(r.state(7).delayL + r.state(7).delayR, 0.0f);
    EXPECT_NEAR(o.left[15], r.state(7).gainL, 1e-6f);
}

TEST(StageMotionTest, TicksSeedsAndStaticTypes) {
    // 480 frames at 48 kHz run exactly two 5 ms ticks.
    SpatialStage stage;
    stage.prepare(kRate, 480);
    stage.motions[0] = motionFrom(R"({"type":"orbit","az":0.5})");
    stage.advanceMotions(480, kRate);
    EXPECT_NEAR(stage.motions[0].elapsed, 0.01f, 1e-6f);
    EXPECT_NEAR(stage.render.objects[0].azimuth, 0.5f + 2.0f * 0.25f * 0.031415928f, 1e-5f);
    EXPECT_EQ(stage.render.objects[0].elevation, 0.0f);

    const StageMotion one = motionFrom(R"({"type":"random_walk","seed":1})");
    for (const char* json : {R"({"type":"random_walk","seed":0})", R"({"type":"random_walk","seed":4294967297})"}) {
        const StageMotion m = motionFrom(json);
        EXPECT_EQ(m.seedNumber, 1u) << json;
        EXPECT_EQ(m.rng, one.rng) << json;
        EXPECT_EQ(m.lfoHeld, one.lfoHeld) << json;
    }
    EXPECT_EQ(motionFrom(R"({"type":"Orbit"})").type, MotionNone);
    EXPECT_EQ(motionFrom(R"({"keys":[{},7,{}]})").keyCount, 1);
    StageMotion untouched;
    EXPECT_FALSE(StageMotion::fromJson("[1]", untouched));
}

TEST(StageMotionTest, TimelineLoopsAndTakesTheShortWayRound) {
    StageMotion m = motionFrom(R"({"type":"timeline","length":4,"keys":[{"t":0,"az":0.2,"dist":1},{"t":2,"az":1.0,"dist":3}]})");
    EXPECT_NEAR(m.timelineAt(0.0f).azimuth, 0.2f, 1e-6f);
    EXPECT_NEAR(m.timelineAt(2.0f).azimuth, 1.0f, 1e-6f);
    EXPECT_NEAR(m.timelineAt(3.0f).distance, 2.0f, 1e-5f);
    EXPECT_NEAR(m.timelineAt(4.0f).azimuth, 0.2f, 1e-6f) << "key 0 again at 4 s";
    m.loop = false;
    EXPECT_NEAR(m.timelineAt(3.5f).azimuth, 1.0f, 1e-6f);

    const StageMotion across = motionFrom(R"({"type":"timeline","loop":false,"keys":[{"t":0,"az":3.0},{"t":2,"az":-3.0}]})");
    const float middle = across.timelineAt(1.0f).azimuth;
    EXPECT_GT(std::fabs(middle), 3.1f) << "through ±pi, not through 0";
    EXPECT_NEAR(std::fabs(lerpAngle(3.0f, -3.0f, 0.5f)), kPi, 1e-5f);
}

TEST(StageMotionTest, LfoPathWithoutDepthHoldsTheCentre) {
    StageMotion m = motionFrom(R"({"type":"lfo_path","az":0.3,"el":0.2,"dist":0,"size":0.5,"lfoShape":"smooth"})");
    for (int i = 0; i < 500; ++i) m.tick();
    EXPECT_NEAR(m.current.azimuth, 0.3f, 1e-6f);
    EXPECT_NEAR(m.current.elevation, 0.2f, 1e-6f);
    EXPECT_EQ(m.current.distance, 0.1f);
    EXPECT_EQ(m.current.size, 0.5f);
}

TEST(StagePhysics, SpringBounceKickAndBounds) {
    PhysicsInputs quiet;
    StageMotion spring = motionFrom(R"({"type":"spring","az":0.4,"dist":2})");
    spring.position = {0.0f, 1.0f, 0.5f};
    for (int i = 0; i < 4000; ++i) spring.physicsStep(quiet, 0.0f, {});
    EXPECT_NEAR(spring.current.azimuth, 0.4f, 1e-3f);
    EXPECT_NEAR(spring.current.distance, 2.0f, 1e-3f);

    for (float level : {0.0f, 0.5f, 1.0f}) {
        StageMotion bounce = motionFrom(R"({"type":"bounce","bound":2,"speed":1.5,"seed":9})");
        PhysicsInputs in;
        in.level = level;
        for (int i = 0; i < 3000; ++i) {
            bounce.physicsStep(in, level, {});
            const auto& p = bounce.position;
            ASSERT_LE(std::fabs(p[1]), 0.4f * 2.0f + 1e-5f);
            ASSERT_LE(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0f + 1e-4f);
        }
        StageMotion probe = bounce;
        probe.type = Bounce;
        const float target = (1.2f * level + 0.4f) * 1.5f;
        probe.physicsStep(in, level, {});
        const auto& v = probe.velocity;
        const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A wall or the sphere may reflect part of the velocity in this step; most steps keep it.
        if (std::sqrt(probe.position[0] * probe.position[0] + probe.position[2] * probe.position[2]) < 1.5f) {
            EXPECT_NEAR(speed, target, 1e-3f) << level;
        }
    }

    // A loudness jump from 0.1 to 0.3 kicks once; a steady loudness never.
    SpatialStage stage;
    stage.prepare(kRate, 480);
    stage.motions[0] = motionFrom(R"({"type":"spring"})");
    stage.physics.level = 0.1f;
    stage.physicsStep();
    const std::uint32_t steady = stage.motions[0].rng;
    stage.physicsStep();
    EXPECT_EQ(stage.motions[0].rng, steady);
    stage.physics.level = 0.3f;
    stage.physicsStep();
    const std::uint32_t kicked = stage.motions[0].rng;
    EXPECT_NE(kicked, steady);
    stage.physicsStep();
    EXPECT_EQ(stage.motions[0].rng, kicked);

    // At the listener: pushed out to 0.3 m ahead. Bound 0.1 acts as 0.8.
    StageMotion atListener = motionFrom(R"({"type":"gravity","dist":0})");
    atListener.physicsStep(quiet, 0.0f, {});
    EXPECT_NEAR(atListener.position[2], 0.3f, 1e-6f);
    EXPECT_EQ(atListener.current.azimuth, 0.0f);
    StageMotion far = motionFrom(R"({"type":"spring","dist":5,"bound":0.1})");
    far.physicsStep(quiet, 0.0f, {});
    EXPECT_NEAR(far.current.distance, 0.8f, 1e-5f);
}

TEST(StagePhysics, ABlockBeyondSixtyFourStepsLeavesTheRestInTheClock) {
    SpatialStage stage;
    stage.prepare(kRate, 512);
    stage.motions[0] = motionFrom(R"({"type":"flock"})");
    stage.advanceMotions(19200, kRate);  // 400 ms
    EXPECT_NEAR(stage.physics.physicsClock, 0.4 - 64 * 0.005, 1e-9);
    EXPECT_NEAR(stage.motions[0].elapsed, 0.32f, 1e-5f);
}

TEST(SpatialStepTest, GrainObjectsHeadCompensationAndDoppler) {
    SpatialStage stage;
    stage.prepare(kRate, 128);
    SpatialScene scene = SpatialScene::defaults();
    scene.objects[3].azimuth = 0.0f;
    scene.objects[4].elevation = 1.2f;
    stage.publishScene(scene);
    SpatialStepInputs in;
    in.frames = 128;
    in.grainObjects = 2.4f;
    in.headYaw = 0.5f;
    in.headPitch = -0.6f;
    EXPECT_EQ(stage.step(in), 2);
    EXPECT_EQ(stage.render.objectCount, 7);
    EXPECT_TRUE(stage.render.objects[6].active);
    EXPECT_FALSE(stage.render.objects[7].active);
    EXPECT_NEAR(stage.render.objects[3].azimuth, -0.5f, 1e-6f);
    EXPECT_NEAR(stage.render.objects[4].elevation, 1.5f, 1e-6f);
    in.grainObjects = 2.5f;
    EXPECT_EQ(stage.step(in), 3);
    // Head lock: the caller passes no head turn.
    in.headYaw = in.headPitch = 0.0f;
    stage.step(in);
    EXPECT_NEAR(stage.render.objects[3].azimuth, 0.0f, 1e-6f);

    // Doppler off: the lines keep their state.
    const PropagationLine before = stage.propagation[2];
    stage.step(in);
    EXPECT_EQ(stage.propagation[2].writeIndex, before.writeIndex);
    EXPECT_FALSE(stage.propagation[2].primed);
    scene.doppler = true;
    stage.publishScene(scene);
    stage.step(in);
    EXPECT_TRUE(stage.propagation[2].primed);
    EXPECT_EQ(stage.propagation[2].writeIndex, 128u);
}

TEST(SpatialStepTest, PropagationDelayBendsAtMostThreeSemitones) {
    PropagationLine line;
    line.prepare(kRate);
    line.dopplerOn = true;
    std::vector<float> block(128, 0.0f);
    line.process(block.data(), block.data(), 128, 1.0f);
    const float start = line.delay;
    line.process(block.data(), block.data(), 128, 40.0f);
    EXPECT_NEAR(line.delay - start, 128.0f * (std::pow(2.0f, 3.0f / 12.0f) - 1.0f), 1e-2f);
}
