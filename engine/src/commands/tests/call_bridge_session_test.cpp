// A Friends call through the real engine program (null audio, loopback) and the real call audio
// core library, found beside the engine library: the bridge starts in packet mode, an announcement of a 440 Hz tone is confirmed,
// and the S2C_CallAudioPackets the app would forward decode to that tone.

#include "commands/tests/channel_client.h"
#include "net/messages.h"
#include "net/tests/engine_process.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

namespace wire = daw::wire;
using MT = wire::MessageType;
using qmtest::ChannelClient;
using qmtest::EngineProcess;
using qmtest::kTestToken;
using qmtest::ReceivedFrame;

constexpr std::uint8_t id(MT t) { return wire::typeId(t); }

wire::S2C_CallAudioBridgeState stateOf(const ReceivedFrame& f) {
    wire::S2C_CallAudioBridgeState s;
    wire::Reader r(f.payload(), f.payloadSize());
    r.readBool(s.active);
    r.readString(s.error);
    r.readU64(s.announcementRequested);
    r.readU64(s.announcementCompleted);
    r.readU64(s.announcementFailed);
    r.readBool(s.packetMode);
    r.readU32(s.capabilities);
    return s;
}

std::vector<std::uint8_t> bridgeAction(std::uint8_t action, std::vector<std::uint8_t> bytes = {}) {
    return wire::writeCallAudioBridgePayload(id(MT::C2S_CallAudioBridge), {action, std::move(bytes)});
}

// The frequency of the loudest 200 ms of the signal, from its zero crossings.
double dominantFrequency(const std::vector<float>& pcm) {
    constexpr std::size_t window = 9600;
    std::size_t best = 0;
    double bestEnergy = -1.0;
    for (std::size_t at = 0; at + window <= pcm.size(); at += window / 4) {
        double e = 0.0;
        for (std::size_t i = at; i < at + window; ++i) e += pcm[i] * pcm[i];
        if (e > bestEnergy) bestEnergy = e, best = at;
    }
    int crossings = 0;
    for (std::size_t i = best + 1; i < best + window && i < pcm.size(); ++i)
        if ((pcm[i - 1] < 0.0f) != (pcm[i] < 0.0f)) ++crossings;
    return crossings / 2.0 / (static_cast<double>(window) / 48000.0);
}

class CallBridgeSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(engine.ready().empty()) << engine.log();
        client = std::make_unique<ChannelClient>(control, kTestToken);
        client->takeThrough(id(MT::S2C_LivestreamStateChanged));
        ASSERT_TRUE(engine.waitForLog("auto-start: trying in='Null Audio (headless)'"));
    }

    std::uint16_t control = qmtest::freePort();
    qmtest::TempDir data;
    EngineProcess engine{{"--port", std::to_string(control), "--telemetry-port", std::to_string(qmtest::freePort()),
                          "--http-port", std::to_string(qmtest::freePort())},
                         {"DAW_DATA_DIR=" + data.path().string(), "QM_CALLBRIDGE_DIAG="}};
    std::unique_ptr<ChannelClient> client;
};

TEST_F(CallBridgeSession, ActionsAreCheckedAndAnsweredWithTheBridgeState) {
    client->send(bridgeAction(1));
    auto frames = client->takeThrough(id(MT::S2C_CallAudioBridgeState), qmtest::kDeadline);
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(stateOf(frames.back()).active) << engine.log();
    struct Case {
        const char* name;
        std::uint8_t action;
        std::vector<std::uint8_t> bytes;
        bool malformed;
    };
    const Case cases[] = {
        {"announcement of 3 bytes", 2, {1, 2, 3}, true},
        {"tuning at 5 kbit/s", 7, {1, 5, 0, 10}, true},
        {"tuning at 0 kbit/s", 7, {1, 0, 0, 10}, false},
        {"tuning cleared", 7, {}, false},
        {"audience at 31 kbit/s", 8, {1, 31, 0, 0, 0}, true},
        {"audience at 0 kbit/s", 8, {0, 0, 0, 0, 0}, false},
        {"action 10", 10, {}, true},
        {"echo mode 3", 9, {3}, true},
        {"echo mode 2", 9, {2}, false},
        {"mono send", 12, {1, 0}, false},
        {"stereo pair send", 12, {2, 1}, false},
        {"drive sender on", 13, {0, 1}, false},
        {"drive with a bad lead", 13, {3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client->send(bridgeAction(c.action, c.bytes));
        const MT until = c.malformed ? MT::S2C_Error : MT::S2C_CallAudioBridgeState;
        frames = client->takeThrough(id(until), qmtest::kDeadline);
        ASSERT_FALSE(frames.empty());
        ASSERT_EQ(frames.back().type(), id(until));
        for (const auto& f : frames) {
            EXPECT_NE(f.type(), id(c.malformed ? MT::S2C_CallAudioBridgeState : MT::S2C_Error));
        }
        if (!c.malformed) {
            EXPECT_EQ(stateOf(frames.back()).error, "");
        }
    }
    client->send(bridgeAction(0));
    frames = client->takeThrough(id(MT::S2C_CallAudioBridgeState), qmtest::kDeadline);
    ASSERT_FALSE(frames.empty());
    EXPECT_FALSE(stateOf(frames.back()).active);
    EXPECT_FALSE(stateOf(frames.back()).packetMode);
}

TEST_F(CallBridgeSession, AnAnnouncedToneIsConfirmedAndItsPacketsDecodeTo440Hz) {
    client->send(bridgeAction(1));
    auto frames = client->takeThrough(id(MT::S2C_CallAudioBridgeState), qmtest::kDeadline);
    ASSERT_FALSE(frames.empty());
    auto state = stateOf(frames.back());
    ASSERT_TRUE(state.active) << state.error << engine.log();
    EXPECT_TRUE(state.packetMode);
    EXPECT_EQ(state.error, "");
    EXPECT_EQ(state.capabilities, 0x3BFDBFu);
    // The core starts its send muted; the app unmutes it as the call begins.
    client->send(bridgeAction(4));
    client->takeThrough(id(MT::S2C_CallAudioBridgeState), qmtest::kDeadline);

    // A second of 440 Hz at half scale, as 16-bit samples.
    std::vector<std::uint8_t> tone;
    for (int i = 0; i < 48000; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0)));
        tone.push_back(static_cast<std::uint8_t>(s & 0xFF));
        tone.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    client->send(bridgeAction(2, tone));

    // Packets arrive until a state reports the announcement's outcome.
    std::vector<std::vector<std::uint8_t>> batches;
    bool done = false;
    while (!done) {
        frames = client->takeUntil(
            [](const ReceivedFrame& f) { return f.type() == id(MT::S2C_CallAudioBridgeState); }, qmtest::kDeadline);
        ASSERT_FALSE(frames.empty()) << engine.log();
        for (const auto& f : frames) {
            if (f.type() == id(MT::S2C_CallAudioPackets)) {
                wire::Reader r(f.payload(), f.payloadSize());
                std::vector<std::uint8_t> packets;
                ASSERT_TRUE(r.readBytes(packets));
                batches.push_back(std::move(packets));
            }
        }
        ASSERT_EQ(frames.back().type(), id(MT::S2C_CallAudioBridgeState)) << engine.log();
        state = stateOf(frames.back());
        EXPECT_EQ(state.announcementFailed, 0u) << engine.log();
        done = state.announcementCompleted == 1 || state.announcementFailed != 0;
    }
    EXPECT_EQ(state.announcementRequested, 1u);
    ASSERT_EQ(state.announcementCompleted, 1u) << engine.log();

    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> pcm;
    std::vector<float> frame(5760);
    std::size_t records = 0;
    for (const auto& batch : batches) {
        std::size_t at = 0;
        while (batch.size() - at >= 4) {
            const std::uint32_t n = batch[at] | batch[at + 1] << 8 | batch[at + 2] << 16 | static_cast<std::uint32_t>(batch[at + 3]) << 24;
            ASSERT_LE(n, batch.size() - at - 4);
            const std::uint8_t* payload = batch.data() + at + 4;
            at += 4 + n;
            ++records;
            if (n == 1 && payload[0] == 0xFF) continue;  // a silence run
            const int got = opus_decode_float(decoder, payload, static_cast<opus_int32>(n), frame.data(), 5760, 0);
            ASSERT_GT(got, 0);
            pcm.insert(pcm.end(), frame.begin(), frame.begin() + got);
        }
    }
    opus_decoder_destroy(decoder);
    ASSERT_GE(pcm.size(), 48000u) << records << " records";
    EXPECT_NEAR(dominantFrequency(pcm), 440.0, 10.0);
}

}  // namespace
