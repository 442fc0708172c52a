// The voice effects graph node at 48 kHz: its fade and channel paths, the limiter, the setters,
// scenes, quality adaptation, inserts and meters, and a block that allocates nothing.

#include "voicefx/tests/allocation_counter.h"

#include "voicefx/engine/engine_params.h"
#include "voicefx/host/voice_fx_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace qm::voicefx;
using engine::EngineParams;
using engine::JsonValue;
using host::VoiceFxNode;

namespace {

constexpr int kBlock = 128;

int param(const char* name) { return EngineParams::findExact(name); }

// Input and output planes of one block for a node.
struct Planes {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
    Planes(int inputs, int outputs, int frames = kBlock) {
        for (int c = 0; c < inputs; ++c) in.emplace_back(static_cast<std::size_t>(frames), 0.0f);
        for (int c = 0; c < outputs; ++c) out.emplace_back(static_cast<std::size_t>(frames), 7.0f);
        for (auto& p : in) inPointers.push_back(p.data());
        for (auto& p : out) outPointers.push_back(p.data());
    }
    void fill(float phase) {
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t i = 0; i < in[c].size(); ++i)
                in[c][i] = 0.4f * std::sin(0.02f * static_cast<float>(i) + phase + static_cast<float>(c));
    }
    daw::ChannelView input() const { return {inPointers.data(), static_cast<std::int32_t>(inPointers.size())}; }
    daw::ChannelView output() const { return {outPointers.data(), static_cast<std::int32_t>(outPointers.size())}; }
};

std::unique_ptr<VoiceFxNode> preparedNode() {
    auto node = std::make_unique<VoiceFxNode>();
    node->prepare(48000.0, kBlock);
    return node;
}

void runBlocks(VoiceFxNode& node, Planes& planes, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        planes.fill(static_cast<float>(b));
        node.process(planes.input(), planes.output(), kBlock);
    }
}

// An insert that doubles what it hears, counting its calls; it may report a failure.
class DoublingInsert final : public host::LayerInsert {
public:
    void process(const float* const* in, float* const* out, std::int32_t frames) override {
        ++calls;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) out[c][i] = 2.0f * in[c][i];
    }
    bool faulted() const override { return failed; }
    bool hostFaulted() const override { return hostFailed; }
    int calls = 0;
    bool failed = false, hostFailed = false;
};

}  // namespace

TEST(VoiceFxNodeTest, DisabledPassesItsInputAndSleepsOnSilence) {
    auto node = preparedNode();
    Planes planes(2, 2);
    runBlocks(*node, planes, 3);
    EXPECT_EQ(planes.out, planes.in);
    EXPECT_TRUE(node->isActive(true, kBlock));
    EXPECT_TRUE(node->isHeavy());

    // Skipped by the graph, it still takes its queued changes.
    const int width = param("spatialWidth");
    ASSERT_TRUE(node->setParam(width, 0.25f));
    EXPECT_FALSE(node->isActive(false, kBlock));
    EXPECT_EQ(node->engine().paramValues[static_cast<std::size_t>(width)], 0.25f);
}

TEST(VoiceFxNodeTest, EnablingRampsEqualPowerOverTwentyMilliseconds) {
    auto node = preparedNode();
    // A silent wet path shows the dry gain alone.
    ASSERT_TRUE(node->setParam(param("dryMute"), 1.0f));
    ASSERT_TRUE(node->setParam(param("wetLevel"), 0.0f));
    std::vector<float> silence(kBlock), l(kBlock), r(kBlock);
    for (int b = 0; b < 200; ++b) node->engine().renderBlock(silence.data(), l.data(), r.data(), kBlock);
    node->enabled.store(1);
    Planes planes(2, 2);
    std::vector<float> gains;
    for (int b = 0; b < 10; ++b) {
        planes.fill(static_cast<float>(b));
        node->process(planes.input(), planes.output(), kBlock);
        for (int i = 0; i < kBlock; ++i) {
            const float x = planes.in[0][static_cast<std::size_t>(i)];
            if (std::fabs(x) > 0.1f) gains.push_back(planes.out[0][static_cast<std::size_t>(i)] / x);
            const float fade = std::min(1.0f, static_cast<float>(b * kBlock + i + 1) * 50.0f / 48000.0f);
            ASSERT_NEAR(planes.out[0][static_cast<std::size_t>(i)], std::cos(fade * std::numbers::pi_v<float> / 2.0f) * x, 2e-3f)
                << b * kBlock + i;
        }
    }
    EXPECT_EQ(node->fade(), 1.0f);
    EXPECT_TRUE(node->isActive(false, kBlock));
    // Disabling ramps back, then stops processing.
    node->enabled.store(0);
    runBlocks(*node, planes, 8);
    EXPECT_EQ(node->fade(), 0.0f);
    EXPECT_FALSE(node->isActive(false, kBlock));
}

TEST(VoiceFxNodeTest, SuspendFadesOutAndAfterModeMovesTheWorkToTheAfterNode) {
    auto node = preparedNode();
    std::atomic<bool> suspended{false};
    node->suspendFlag = &suspended;
    node->enabled.store(1);
    Planes planes(2, 2);
    runBlocks(*node, planes, 8);
    EXPECT_EQ(node->fade(), 1.0f);
    suspended.store(true);
    runBlocks(*node, planes, 8);
    EXPECT_EQ(node->fade(), 0.0f);
    EXPECT_FALSE(node->isActive(false, kBlock));
    suspended.store(false);
    EXPECT_TRUE(node->isActive(false, kBlock));
    runBlocks(*node, planes, 8);
    EXPECT_EQ(node->fade(), 1.0f);

    host::VoiceFxAfterNode after(node.get());
    Planes later(2, 2);
    node->afterMode.store(1);
    planes.fill(1.0f);
    later.fill(1.0f);
    node->process(planes.input(), planes.output(), kBlock);
    EXPECT_EQ(planes.out, planes.in);
    EXPECT_FALSE(node->isActive(false, kBlock));
    EXPECT_TRUE(after.isActive(false, kBlock));
    after.process(later.input(), later.output(), kBlock);
    EXPECT_NE(later.out, later.in);
    node->afterMode.store(0);
    after.process(later.input(), later.output(), kBlock);
    EXPECT_EQ(later.out, later.in);
}

TEST(VoiceFxNodeTest, ExtraOutputsAreDryOrSilent) {
    struct Case { int inputs, outputs; bool channelTwoDry; };
    for (const Case& c : {Case{3, 3, true}, Case{2, 3, false}}) {
        auto node = preparedNode();
        node->enabled.store(1);
        Planes planes(c.inputs, c.outputs);
        runBlocks(*node, planes, 10);
        if (c.channelTwoDry) EXPECT_EQ(planes.out[2], planes.in[2]);
        else EXPECT_EQ(planes.out[2], std::vector<float>(kBlock, 0.0f));
        EXPECT_NE(planes.out[0], planes.in[0]);
    }
}

TEST(VoiceFxNodeTest, LimiterKneeAndCeiling) {
    EXPECT_EQ(host::limitSample(0.7f), 0.7f);
    EXPECT_EQ(host::limitSample(-0.5f), -0.5f);
    EXPECT_LT(host::limitSample(2.0f), 0.8912509f);
    EXPECT_GT(host::limitSample(2.0f), 0.8912f);
    EXPECT_GT(host::limitSample(-2.0f), -0.8912509f);
    EXPECT_LT(host::limitSample(-2.0f), -0.8912f);
    EXPECT_NEAR((host::limitSample(0.70001f) - 0.7f) / 0.00001f, 1.0f, 0.01f);
}

TEST(VoiceFxNodeTest, InsertPathNeverExceedsTheCeiling) {
    // A loud input through an insert that doubles every stem twice over.
    auto node = preparedNode();
    auto insert = std::make_shared<DoublingInsert>();
    node->inserts.install(3, insert);
    for (const char* name : {"spcLevel", "dlyLevel", "harmLevel"}) node->setParam(param(name), 1.5f);
    node->enabled.store(1);
    Planes planes(2, 2);
    for (int b = 0; b < 40; ++b) {
        for (auto& plane : planes.in) std::fill(plane.begin(), plane.end(), b % 2 ? 1.0f : -1.0f);
        const bool wet = node->fade() == 1.0f;  // the dry share of a fade is not limited
        node->process(planes.input(), planes.output(), kBlock);
        if (!wet) continue;
        for (const auto& plane : planes.out)
            for (float v : plane) ASSERT_LE(std::fabs(v), 0.8912509f);
    }
    EXPECT_EQ(insert->calls, 40);
}

TEST(VoiceFxNodeTest, InsertsRunOnTheirStemAndSkipFailedInstances) {
    host::LayerInserts inserts;
    inserts.prepare(48000.0, 8);
    auto doubling = std::make_shared<DoublingInsert>();
    inserts.install(2, doubling);
    EXPECT_EQ(inserts.activeMask(), 1 << 2);
    std::vector<std::vector<float>> stems(5, std::vector<float>(8, 1.0f));
    for (int j = 0; j < 5; ++j) inserts.run(j, stems[static_cast<std::size_t>(j)].data(), 8);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(stems[static_cast<std::size_t>(j)][0], j == 2 ? 2.0f : 1.0f) << j;

    for (auto fail : {&DoublingInsert::failed, &DoublingInsert::hostFailed}) {
        auto broken = std::make_shared<DoublingInsert>();
        (*broken).*fail = true;
        inserts.install(2, broken);
        std::vector<float> stem(8, 1.0f);
        inserts.run(2, stem.data(), 8);
        EXPECT_EQ(stem[0], 1.0f);
        EXPECT_EQ(broken->calls, 0);
    }
    inserts.setBypassed(2, true);
    EXPECT_EQ(inserts.activeMask(), 0);
    // Removed instances wait for a control tick with no pass in flight.
    std::weak_ptr<DoublingInsert> watched = doubling;
    doubling.reset();
    EXPECT_FALSE(watched.expired());
    inserts.remove(2);
    EXPECT_EQ(inserts.freeRetired(), 0u);
    EXPECT_TRUE(watched.expired());
    std::vector<float> stem(9, 1.0f);
    inserts.run(2, stem.data(), 9);  // longer than the block: nothing
}

TEST(VoiceFxNodeTest, MacrosLayerPositionsQualityAndFreezeHold) {
    auto node = preparedNode();
    node->setMacro(6, 1.0f);
    node->setMacro(-1, 1.0f);
    EXPECT_EQ(node->macroMirror(), (std::array<float, 6>{}));
    node->setMacro(0, 1.5f);
    EXPECT_EQ(node->macroMirror()[0], 1.0f);
    EXPECT_EQ(node->paramMirror()[static_cast<std::size_t>(param("grainSizeMs"))], 300.0f);
    node->presetLoaded.store(1);
    node->setMacro(0, 0.0f);
    EXPECT_EQ(node->paramMirror()[static_cast<std::size_t>(param("grainSizeMs"))], 300.0f);

    struct Case { int which; float azimuth, distance; };
    for (const Case& c : {Case{0, 0.0f, 3.0f}, Case{2, 2.6f, 4.15f}}) {
        auto fresh = preparedNode();
        ASSERT_TRUE(fresh->setLayerParam(2, c.which, 0.5f));
        float az = 9, el = 9, dist = 9;
        ASSERT_TRUE(fresh->layerMeters(2, az, el, dist));
        EXPECT_NEAR(az, c.azimuth, 1e-6f);
        EXPECT_NEAR(dist, c.distance, 1e-5f);
    }
    EXPECT_FALSE(node->setLayerParam(5, 0, 0.5f));

    // A moving layer reports where its motion put it.
    auto moving = preparedNode();
    JsonValue orbit;
    ASSERT_TRUE(JsonValue::parse(R"({"on":true,"objects":[{"az":0.5,"motion":{"type":"orbit","rate":1}}]})", orbit));
    moving->loadSpatialScene(orbit);
    moving->enabled.store(1);
    Planes planes(2, 2);
    runBlocks(*moving, planes, 75);  // the first block takes the switch; 74 blocks run 39 ticks
    float az = 0, el = 0, dist = 0;
    ASSERT_TRUE(moving->layerMeters(0, az, el, dist));
    EXPECT_NEAR(az, 0.5f + 39.0f * 0.031415928f, 1e-4f);
    EXPECT_FALSE(node->setLayerParam(0, 3, 0.5f));

    for (auto [mode, stored] : {std::pair{5, 2}, std::pair{-1, 0}, std::pair{1, 1}}) {
        node->setQualityMode(mode);
        EXPECT_EQ(node->baseQuality.load(), stored);
    }

    // Freeze hold: on twice queues once; off restores what was in force.
    auto& engine = node->engine();
    const int level = param("freezeLevel"), hold = param("freezeHold");
    node->setParam(level, 0.2f);
    node->setFreezeHold(true);
    engine.drainCommands();
    EXPECT_EQ(engine.paramValues[static_cast<std::size_t>(level)], 0.8f);
    EXPECT_EQ(engine.paramValues[static_cast<std::size_t>(hold)], 1.0f);
    ASSERT_TRUE(engine.queueParam(level, 0.5f));
    node->setFreezeHold(true);
    engine.drainCommands();
    EXPECT_EQ(engine.paramValues[static_cast<std::size_t>(level)], 0.5f);
    node->setFreezeHold(false);
    engine.drainCommands();
    EXPECT_EQ(engine.paramValues[static_cast<std::size_t>(level)], 0.2f);
    EXPECT_EQ(engine.paramValues[static_cast<std::size_t>(hold)], 0.0f);
}

TEST(VoiceFxNodeTest, QualityFollowsAnInjectedLoad) {
    auto node = preparedNode();
    double now = 0.0, share = 0.7;
    bool starting = true;
    // Each block reads the clock twice: the work takes `share` of the block period.
    node->setLoadClock([&] {
        if (!starting) now += share * kBlock / 48000.0;
        starting = !starting;
        return now;
    });
    node->enabled.store(1);
    Planes planes(2, 2);
    auto levelAfter = [&](double seconds) {
        runBlocks(*node, planes, static_cast<int>(std::lround(seconds * 48000.0 / kBlock)));
        return node->currentQuality();
    };
    EXPECT_EQ(levelAfter(0.25 - 0.01), 0);
    EXPECT_EQ(levelAfter(0.02), 1);
    EXPECT_EQ(levelAfter(0.25), 2);
    EXPECT_EQ(node->qualityShown.load(), 2);
    EXPECT_EQ(node->engine().qualityLevel.load(), 2);
    share = 0.1;
    EXPECT_EQ(levelAfter(1.9), 2);
    EXPECT_EQ(levelAfter(0.2), 1);
    EXPECT_EQ(levelAfter(2.0), 0);
    EXPECT_EQ(levelAfter(4.0), 0);
    EXPECT_NEAR(node->loadShown.load(), 0.1f, 1e-3f);
}

TEST(VoiceFxNodeTest, MetersCarryLoadQualityAndCalibration) {
    auto node = preparedNode();
    node->setQualityMode(2);
    node->prepare(48000.0, kBlock);
    std::vector<float> meters(31, 5.0f);
    node->meters(meters.data(), 31);
    EXPECT_EQ(meters[21], 2.0f);
    EXPECT_EQ(meters[22], 0.0f);
    EXPECT_EQ(meters[23], 0.0f);
    EXPECT_EQ(meters[25], -60.0f);
    EXPECT_EQ(meters[26], -6.0f);
    std::vector<float> few(10, 5.0f);
    node->meters(few.data(), 10);
    EXPECT_EQ(few[9], node->engine().feature(9));
}

TEST(SpatialSceneTest, ReadingTheSpatialSection) {
    auto read = [](VoiceFxNode& node, const char* text) {
        JsonValue v;
        EXPECT_TRUE(JsonValue::parse(text, v)) << text;
        EXPECT_TRUE(node.loadSpatialScene(v));
        const std::int32_t slot = node.stage().latestScene();
        EXPECT_GE(slot, 0);
        return node.stage().sceneSlots[static_cast<std::size_t>(slot)];
    };
    auto node = preparedNode();
    auto& engine = node->engine();
    const auto width = static_cast<std::size_t>(param("spatialWidth"));
    node->setParam(static_cast<int>(width), 0.3f);
    engine.drainCommands();

    const spatial::SpatialScene empty = read(*node, "{}");
    EXPECT_EQ(empty.objects[2].azimuth, 2.6f);
    EXPECT_EQ(empty.objects[4].elevation, 0.3f);
    EXPECT_FALSE(empty.doppler);
    EXPECT_EQ(empty.decorrelate, 0.0f);
    engine.drainCommands();
    EXPECT_EQ(engine.paramValues[width], 0.3f) << "nothing queued";

    const auto named = read(*node, R"({"objects":[5,{"layer":"hall","az":1},{"az":-1}]})");
    EXPECT_EQ(named.objects[3].azimuth, 1.0f);
    EXPECT_EQ(named.objects[1].azimuth, -1.0f) << "the number element is not counted";
    EXPECT_EQ(named.objects[1].distance, 2.0f);

    struct Occ { const char* text; float occlusion; };
    for (const Occ& c : {Occ{R"({"objects":[{"occ":3}]})", 1.0f}, Occ{R"({"objects":[{"occ":-1}]})", 0.0f},
                         Occ{R"({"objects":[{"occ":"x"}]})", 0.0f}})
        EXPECT_EQ(read(*node, c.text).objects[0].occlusion, c.occlusion) << c.text;

    struct Width { const char* text; float value; };
    for (const Width& c : {Width{R"({"width":"wide"})", 1.0f}, Width{R"({"width":5})", 2.0f}, Width{R"({"width":0.4})", 0.4f}}) {
        read(*node, c.text);
        engine.drainCommands();
        EXPECT_EQ(engine.paramValues[width], c.value) << c.text;
    }

    const auto moving = read(*node, R"({"objects":[{"az":1.2,"motion":{"type":"orbit"}},{"az":1.2,"motion":{"type":"orbit","az":0.5}}]})");
    EXPECT_EQ(moving.objects[0].motion.azimuth, 1.2f);
    EXPECT_EQ(moving.objects[1].motion.azimuth, 0.5f);
    EXPECT_EQ(moving.objects[1].azimuth, 1.2f);
    const auto six = read(*node, R"({"objects":[{},{},{},{},{},{"az":3}]})");
    EXPECT_EQ(six.objects[0].azimuth, -0.6f);
}

TEST(SpatialSceneTest, PublishesWithoutABlockLeaveOnePendingAndSpareTheSlotInUse) {
    auto node = preparedNode();
    auto& stage = node->stage();
    EXPECT_EQ(stage.latestScene(), -1);
    EXPECT_EQ(stage.sceneInUse(), 0);
    const spatial::SpatialScene inUse = stage.sceneSlots[0];
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(node->setLayerParam(0, 0, 0.1f * static_cast<float>(i + 1)));
    const std::int32_t pending = stage.latestScene();
    ASSERT_GE(pending, 0);
    EXPECT_NE(pending, 0);
    EXPECT_EQ(stage.sceneSlots[0].objects[0].azimuth, inUse.objects[0].azimuth);
    EXPECT_NEAR(stage.sceneSlots[static_cast<std::size_t>(pending)].objects[0].azimuth, 0.3f * 2.0f * std::numbers::pi_v<float> - std::numbers::pi_v<float>, 1e-6f);
    EXPECT_TRUE(stage.takeScene());
    EXPECT_EQ(stage.latestScene(), -1);
    EXPECT_EQ(stage.sceneInUse(), pending);
    EXPECT_FALSE(stage.takeScene());
}

TEST(VoiceFxNodeTest, SpatialAndInsertBlocksAllocateNothing) {
    auto node = preparedNode();
    node->inserts.install(2, std::make_shared<DoublingInsert>());
    JsonValue scene;
    ASSERT_TRUE(JsonValue::parse(R"({"on":true,"headphones":true,"doppler":true,"objects":[{"motion":{"type":"flock"}},{"motion":{"type":"orbit"}}]})", scene));
    node->loadSpatialScene(scene);
    node->setParam(param("grainObjects"), 16.0f);
    node->setParam(param("grainLevel"), 1.0f);
    node->enabled.store(1);
    Planes planes(2, 2);
    runBlocks(*node, planes, 4);
    qm::voicefx::test::allocations.store(0);
    qm::voicefx::test::countingThisThread = true;
    runBlocks(*node, planes, 50);
    node->setLayerParam(1, 0, 0.2f);
    runBlocks(*node, planes, 5);
    qm::voicefx::test::countingThisThread = false;
    // The layer setter's scene copy is the control side's; only it may allocate.
    EXPECT_EQ(qm::voicefx::test::allocations.load(), 0);
    EXPECT_EQ(node->stage().render.objectCount, 21);
}
