#include "graph/metronome_exports.h"
#include "graph/metronome_node.h"
#include "graph/tests/metronome_fakes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace daw {
namespace {

struct Click {
    std::int64_t at;  // sample offset in the rendered stream
    float level;
};

struct Rig {
    Rig() {
        auto clicks = std::make_unique<test::ImpulseClicks>();
        bank = clicks.get();
        node = std::make_unique<MetronomeNode>(std::make_unique<test::ConstantGrid>(120, 4, 4), std::move(clicks));
        node->prepare(48000, 512);
    }
    // Renders `blocks` blocks; returns the clicks found in channel 0 (channel 1 must match).
    std::vector<Click> render(int blocks, int frames = 512) {
        std::vector<Click> found;
        std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
        float* ch[2] = {left.data(), right.data()};
        const ChannelView out{ch, 2};
        for (int b = 0; b < blocks; ++b) {
            if (!node->isActive(false, frames)) std::fill(left.begin(), left.end(), 0.0f);
            else node->process({}, out, frames);
            for (int i = 0; i < frames; ++i) {
                EXPECT_EQ(left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]);
                if (left[static_cast<std::size_t>(i)] != 0.0f) found.push_back({rendered + i, left[static_cast<std::size_t>(i)]});
            }
            rendered += frames;
        }
        return found;
    }
    test::ImpulseClicks* bank = nullptr;
    std::unique_ptr<MetronomeNode> node;
    std::int64_t rendered = 0;
};

TEST(Metronome, OneBarCountInGivesFourClicksHalfASecondApartAccentFirst) {
    for (bool accent : {true, false}) {
        Rig rig;
        MetronomeSettings s;
        s.countInBars = 1;
        s.accent = accent;
        s.volume = 1.0f;
        rig.node->applySettings(s);
        rig.node->startCountIn(10.0);
        const auto clicks = rig.render(200);  // 102400 samples: past the 96000-sample count-in
        ASSERT_EQ(clicks.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(clicks[i].at, static_cast<std::int64_t>(i) * 24000);
            EXPECT_FLOAT_EQ(clicks[i].level, i == 0 && accent ? 1.0f : 0.5f);
            EXPECT_TRUE(rig.bank->played[i].countIn);
        }
        EXPECT_EQ(rig.bank->played.back().samplePosition, 480000 - 24000);  // one beat before the target
        EXPECT_FALSE(rig.node->countInRunning());
        EXPECT_EQ(rig.node->countInRemaining(), 0);
    }
}

TEST(Metronome, TransportClicksSubdivisionsAndRecordingOnly) {
    struct Case {
        bool onlyWhenRecording, recording;
        int subdivision;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {false, false, 1, {0, 24000}},
        {false, false, 3, {0, 8000, 16000, 24000, 32000, 40000}},
        {true, false, 1, {}},
        {true, true, 1, {0, 24000}},
    };
    for (const auto& c : cases) {
        Rig rig;
        MetronomeSettings s;
        s.enabled = true;
        s.onlyWhenRecording = c.onlyWhenRecording;
        s.subdivision = c.subdivision;
        rig.node->applySettings(s);
        std::vector<std::int64_t> at;
        for (int b = 0; b < 93; ++b) {  // 47616 samples, the transport moving with the blocks
            rig.node->setTransport(static_cast<double>(rig.rendered) / 48000.0, true, c.recording);
            for (const auto& click : rig.render(1)) at.push_back(click.at);
        }
        EXPECT_EQ(at, c.expected) << c.subdivision << " " << c.onlyWhenRecording << c.recording;
    }
}

TEST(Metronome, OneSampleRoundingContinuesTheGridAndASeekRestartsIt) {
    // From the second block on, the transport reports a start `offset` samples late.
    struct Case {
        int offset;
        std::int64_t secondClick;
    };
    for (const Case c : {Case{1, 24000}, Case{-1, 24000}, Case{2, 23998}}) {
        Rig rig;
        MetronomeSettings s;
        s.enabled = true;
        rig.node->applySettings(s);
        std::vector<std::int64_t> at;
        for (int b = 0; b < 60; ++b) {
            const std::int64_t start = rig.rendered + (b > 0 ? c.offset : 0);
            rig.node->setTransport(static_cast<double>(start) / 48000.0, true, false);
            for (const auto& click : rig.render(1)) at.push_back(click.at);
        }
        EXPECT_EQ(at, (std::vector<std::int64_t>{0, c.secondClick})) << c.offset;
    }
}

TEST(Metronome, CancelAndZeroBarsStartNothing) {
    Rig rig;
    rig.node->startCountIn(10.0);  // countInBars is 0
    EXPECT_FALSE(rig.node->isActive(false, 512));

    MetronomeSettings s;
    s.countInBars = 2;
    rig.node->applySettings(s);
    rig.node->startCountIn(10.0);
    rig.render(2);
    EXPECT_TRUE(rig.node->countInRunning());
    EXPECT_EQ(rig.node->countInRemaining(), 2 * 96000 - 1024);
    rig.node->cancelCountIn();
    rig.render(1);
    EXPECT_FALSE(rig.node->countInRunning());
    EXPECT_EQ(rig.node->countInRemaining(), 0);
}

TEST(Metronome, PublishedTempoMapsAreTakenAndOldOnesFreed) {
    Rig rig;
    MetronomeSettings s;
    s.enabled = true;
    rig.node->applySettings(s);
    rig.node->setTransport(0.0, true, false);
    rig.node->setTempoMap(test::ConstantGrid(60, 4, 4));
    rig.node->setTempoMap(test::ConstantGrid(240, 4, 4));
    EXPECT_EQ(rig.node->publishedMapCount(), 1u);
    std::vector<std::int64_t> at;
    for (int b = 0; b < 30; ++b) {
        rig.node->setTransport(static_cast<double>(rig.rendered) / 48000.0, true, false);
        for (const auto& click : rig.render(1)) at.push_back(click.at);
    }
    EXPECT_EQ(at, (std::vector<std::int64_t>{0, 12000}));
    rig.node->setTempoMap(test::ConstantGrid(120, 4, 4));
    EXPECT_EQ(rig.node->publishedMapCount(), 2u);  // the map in use stays until the next one is taken
}

// A host and engine for the exports, standing in for the engine host.
struct FakeEngine : MetronomeEngine {
    MetronomeSettings stored;
    MetronomeNode* node = nullptr;
    bool fail = false;
    MetronomeSettings metronomeSettings() override {
        if (fail) throw std::runtime_error("engine state lost");
        return stored;
    }
    void setMetronomeSettings(const MetronomeSettings& s) override {
        stored = s;
        if (node) node->applySettings(s);
    }
    MetronomeNode* metronome() override { return node; }
};

struct FakeHost : MetronomeHost {
    FakeEngine engine;
    bool running = true;
    std::string lastError;
    bool withEngine(const std::function<void(MetronomeEngine&)>& work) override {
        if (!running) return false;
        work(engine);
        return true;
    }
    void setLastError(const std::string& text) override { lastError = text; }
};

FakeHost* theHost = nullptr;
MetronomeHost* lookupHost(void* handle) { return handle == theHost ? theHost : nullptr; }

TEST(MetronomeExports, ClampAndReportMissingHandleStoppedEngineAndFailures) {
    FakeHost host;
    theHost = &host;
    setMetronomeHostLookup(&lookupHost);
    void* h = &host;

    EXPECT_EQ(qm_metronome_set_enabled(h, 5), 0);
    EXPECT_TRUE(host.engine.stored.enabled);
    EXPECT_EQ(qm_metronome_set_accent(h, 0), 0);
    EXPECT_FALSE(host.engine.stored.accent);
    EXPECT_EQ(qm_metronome_set_only_when_recording(h, 1), 0);
    EXPECT_TRUE(host.engine.stored.onlyWhenRecording);

    const std::pair<float, float> volumes[] = {{1.5f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}};
    for (auto [in, stored] : volumes) {
        EXPECT_EQ(qm_metronome_set_volume(h, in), 0);
        EXPECT_EQ(host.engine.stored.volume, stored) << in;
    }
    const std::pair<int, int> subdivisions[] = {{7, 4}, {0, 1}, {-3, 1}, {3, 3}};
    for (auto [in, stored] : subdivisions) {
        EXPECT_EQ(qm_metronome_set_subdivision(h, in), 0);
        EXPECT_EQ(host.engine.stored.subdivision, stored) << in;
    }
    const std::pair<int, int> bars[] = {{9, 8}, {-2, 0}, {1, 1}};
    for (auto [in, stored] : bars) {
        EXPECT_EQ(qm_metronome_set_count_in_bars(h, in), 0);
        EXPECT_EQ(host.engine.stored.countInBars, stored) << in;
    }

    int active = -1;
    std::int64_t left = -1;
    EXPECT_EQ(qm_metronome_count_in_active(h, &active, &left), 0);  // no node yet
    EXPECT_EQ(active, 0);
    EXPECT_EQ(left, 0);

    Rig rig;
    host.engine.node = rig.node.get();
    host.engine.setMetronomeSettings(host.engine.stored);
    EXPECT_EQ(qm_metronome_start_count_in(h, 10.0), 0);
    rig.render(1);
    EXPECT_EQ(qm_metronome_count_in_active(h, &active, &left), 0);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(left, 96000 - 512);
    EXPECT_EQ(qm_metronome_count_in_active(h, nullptr, nullptr), 0);
    EXPECT_EQ(qm_metronome_cancel_count_in(h), 0);
    rig.render(1);
    EXPECT_EQ(qm_metronome_count_in_active(h, &active, &left), 0);
    EXPECT_EQ(active, 0);

    using Call = std::function<int(void*)>;
    const std::vector<Call> all = {
        [](void* x) { return qm_metronome_set_enabled(x, 1); },
        [](void* x) { return qm_metronome_set_accent(x, 1); },
        [](void* x) { return qm_metronome_set_only_when_recording(x, 1); },
        [](void* x) { return qm_metronome_set_volume(x, 0.5f); },
        [](void* x) { return qm_metronome_set_count_in_bars(x, 1); },
        [](void* x) { return qm_metronome_set_subdivision(x, 2); },
        [](void* x) { return qm_metronome_start_count_in(x, 1.0); },
        [](void* x) { return qm_metronome_cancel_count_in(x); },
        [](void* x) { return qm_metronome_count_in_active(x, nullptr, nullptr); },
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i](nullptr), -1) << i;
        host.running = false;
        EXPECT_EQ(all[i](h), -2) << i;
        host.running = true;
    }
    host.engine.fail = true;
    EXPECT_EQ(qm_metronome_set_volume(h, 0.5f), -7);
    EXPECT_EQ(host.lastError, "engine state lost");
    setMetronomeHostLookup(nullptr);
    EXPECT_EQ(qm_metronome_set_enabled(h, 1), -2);
}

}  // namespace
}  // namespace daw
