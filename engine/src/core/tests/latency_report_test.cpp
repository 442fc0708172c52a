// The latency report and the round-trip probe it reads, on a loopback harness.

#include "core/daw_engine.h"
#include "core/latency_probe.h"
#include "core/latency_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <vector>

using namespace daw;
using nlohmann::json;

namespace {

// Feeds the probe 256-frame blocks whose input is the output delayed by delays[ping % n] frames
// (an empty list: no input at all) until it stops running.
void runLoopback(LatencyProbe& probe, const std::vector<std::int64_t>& delays) {
    std::vector<float> out0(256), out1(256), in0(256);
    std::vector<float> played;  // every output sample so far
    for (int block = 0; block < 4000 && probe.state() == LatencyProbe::Running; ++block) {
        const auto base = static_cast<std::int64_t>(played.size());
        const std::int64_t delay = delays.empty() ? 0 : delays[static_cast<std::size_t>(probe.resultCount()) % delays.size()];
        for (std::int64_t i = 0; i < 256; ++i) {
            const std::int64_t from = base + i - delay;
            in0[static_cast<std::size_t>(i)] = from >= 0 && from < base ? played[static_cast<std::size_t>(from)] : 0.0f;
        }
        std::fill(out0.begin(), out0.end(), 0.0f);
        std::fill(out1.begin(), out1.end(), 0.0f);
        const float* inputs[1] = {in0.data()};
        float* outputs[2] = {out0.data(), out1.data()};
        probe.process(delays.empty() ? nullptr : inputs, outputs, 256, 48000.0);
        played.insert(played.end(), out0.begin(), out0.end());
    }
}

json report(const LatencyStatus& status) { return json::parse(latencyReportJson(status)); }

}  // namespace

TEST(LatencyReport, ProbeArmsAndMeasuresOnALoopback) {
    struct Case {
        std::int32_t count;
        std::int32_t armed;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{40, 16}, Case{3, 3}}) {
        LatencyProbe probe;
        probe.start(c.count);
        runLoopback(probe, {480, 500, 520});
        EXPECT_EQ(probe.state(), LatencyProbe::Done) << c.count;
        EXPECT_EQ(probe.resultCount(), c.armed) << c.count;
    }

    // The three delays come back as measured, each with the same detection offset into the ping.
    LatencyProbe probe;
    probe.start(3);
    runLoopback(probe, {480, 500, 520});
    LatencyStatus status;
    readLatencyProbe(probe, status);
    ASSERT_EQ(status.probeResults.size(), 3u);
    const std::int64_t offset = status.probeResults[0] - 480;
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 48);
    EXPECT_EQ(status.probeResults[1], 500 + offset);
    EXPECT_EQ(status.probeResults[2], 520 + offset);
    const json r = report(status);
    EXPECT_EQ(r["probe"]["state"], "done");
    const auto ms = [&](std::int64_t frames) { return static_cast<double>(frames + offset) * 1000.0 / 48000.0; };
    EXPECT_EQ(r["probe"]["ms"], json({ms(480), ms(500), ms(520)}));
    EXPECT_DOUBLE_EQ(r["probe"]["medianMs"].get<double>(), ms(500));
    EXPECT_DOUBLE_EQ(r["probe"]["minMs"].get<double>(), ms(480));

    LatencyProbe silent;
    silent.start(8);
    runLoopback(silent, {});
    readLatencyProbe(silent, status);
    EXPECT_EQ(silent.pingsSent(), 36);
    EXPECT_EQ(report(status)["probe"], json::parse(R"({"ms":[],"state":"nosignal"})"));
}

TEST(LatencyReport, FieldsMedianAndDelayCompensation) {
    LatencyStatus status;
    EXPECT_EQ(latencyReportJson(status),
              R"({"blockFrames":0,"blockMs":0.0,"cpu":0.0,"dropouts":0,"effects":[],"instruments":[],"pdcFrames":0,)"
              R"("pdcMs":0.0,"probe":{"ms":[],"state":"idle"},"sr":48000.0,"streamFrames":0,"streamMs":0.0})");

    status.sampleRate = 0.0;  // reported and converted as 48000
    status.blockFrames = 480;
    status.streamFrames = 960;
    status.probeResults = {520, 480, 500, 490};
    status.effects = {{"Vocals", "Delay", 1024, false}, {"Bus 1", "Limiter", 64, true}};
    json r = report(status);
    EXPECT_EQ(r["sr"], 48000.0);
    EXPECT_EQ(r["blockMs"], 10.0);
    EXPECT_EQ(r["streamMs"], 20.0);
    EXPECT_DOUBLE_EQ(r["probe"]["medianMs"].get<double>(), 500 * 1000.0 / 48000);  // the third smallest of four
    EXPECT_EQ(r["probe"]["minMs"], 10.0);
    EXPECT_EQ(r["effects"][0], json::parse(R"({"enabled":false,"frames":1024,"ms":21.333333333333332,"name":"Delay","where":"Vocals"})"));
    EXPECT_EQ(r["pdcFrames"], 64) << "a disabled effect adds no compensation";

    status.instruments = {{2, "Strings", 1024, true}};
    r = report(status);
    EXPECT_EQ(r["pdcFrames"], 1024) << "a bypassed instrument still does";
    EXPECT_EQ(r["instruments"][0]["slot"], 2);
}

TEST(LatencyReport, EngineListsEveryEffectWithItsLatency) {
    DawEngine engine;
    LatencyStatus fresh = buildLatencyStatus(engine, true);
    EXPECT_EQ(fresh.probeState, LatencyProbe::Idle);
    const std::size_t before = fresh.effects.size();
    PluginSlot slot;
    slot.name = "Slow";
    slot.latencySamples = 1024;
    slot.enabled = false;
    ASSERT_TRUE(engine.enqueueFxSlotAt(std::move(slot), 0, 0));
    const auto list = engine.effectLatencyList();
    ASSERT_EQ(list.size(), before + 1);
    EXPECT_EQ(list[0].name, "Slow");
    EXPECT_EQ(list[0].frames, 1024u);
    EXPECT_FALSE(list[0].enabled);
    EXPECT_FALSE(list[0].where.empty());
    EXPECT_EQ(report(buildLatencyStatus(engine, true))["pdcFrames"], 0);
    EXPECT_TRUE(buildLatencyStatus(engine, false).effects.empty());
}
