// The app's MIDI over the control connection of the real engine program (null audio, loopback):
// the project document is stored as sent, refused documents keep the stored one, and both the
// document's notes and live notes are heard on the master.

#include "commands/tests/channel_client.h"
#include "net/messages.h"
#include "net/tests/engine_process.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace wire = daw::wire;
using MT = wire::MessageType;
using qmtest::ChannelClient;
using qmtest::EngineProcess;
using qmtest::kTestToken;
using qmtest::ReceivedFrame;
using namespace std::chrono_literals;

constexpr std::uint8_t id(MT t) { return wire::typeId(t); }

std::vector<std::uint8_t> frameOf(MT type, const std::vector<std::uint8_t>& payload) {
    return wire::buildFrame(id(type), payload);
}

std::vector<std::uint8_t> blob(const std::string& text) {
    wire::Writer w;
    w.writeBlob(std::vector<std::uint8_t>(text.begin(), text.end()));
    return w.take();
}

std::vector<std::uint8_t> live(std::uint8_t op, std::uint8_t channel, std::uint8_t note, std::uint8_t value) {
    return frameOf(MT::C2S_MidiLive, {op, channel, note, value});
}

struct Engine {
    std::uint16_t control = qmtest::freePort();
    std::uint16_t telemetry = qmtest::freePort();
    std::uint16_t http = qmtest::freePort();
    EngineProcess process{{"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry),
                           "--http-port", std::to_string(http)}};
};

class MidiSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(engine_.process.ready().empty()) << engine_.process.log();
        control_ = std::make_unique<ChannelClient>(engine_.control, kTestToken);
        control_->takeThrough(id(MT::S2C_LivestreamStateChanged));
        ASSERT_TRUE(engine_.process.waitForLog("auto-start: trying in='Null Audio (headless)'"));
    }

    // The stored document, as the engine answers a request for it.
    std::string requestDocument() {
        control_->send(frameOf(MT::C2S_RequestMidiProject, {}));
        const auto frames = control_->takeThrough(id(MT::S2C_MidiProject), 20s);
        if (frames.empty() || frames.back().type() != id(MT::S2C_MidiProject)) return "<no answer>";
        wire::Reader r(frames.back().payload(), frames.back().payloadSize());
        wire::Bytes json;
        if (!r.readBytes(json) || !r.done()) return "<malformed>";
        return std::string(json.begin(), json.end());
    }

    // Waits for a meter push whose momentary loudness is above `lufs`.
    bool masterLouderThan(ChannelClient& telemetry, double lufs) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto frames = telemetry.takeThrough(id(MT::S2C_MeterUpdate), 5s);
            if (frames.empty() || frames.back().type() != id(MT::S2C_MeterUpdate)) continue;
            wire::Reader r(frames.back().payload(), frames.back().payloadSize());
            float input = 0, output = 0, stt = 0;
            double momentary = 0;
            if (!r.readF32(input) || !r.readF32(output) || !r.readF32(stt) || !r.readF64(momentary)) return false;
            if (momentary > lufs) return true;
        }
        return false;
    }

    Engine engine_;
    std::unique_ptr<ChannelClient> control_;
};

TEST_F(MidiSessionTest, TheDocumentComesBackAsSentAndARefusedOneKeepsIt) {
    // Keys of an order the engine's own writer would not keep, and spacing: stored unchanged.
    const std::string document =
        R"({"tempoMap":[[0,120,0]], "midiTracks":[{"slotId":"keys","id":1,"slot":"builtin"}],"midiClips":[]})";
    control_->send(frameOf(MT::C2S_SetMidiProject, blob(document)));
    EXPECT_EQ(requestDocument(), document);

    struct Case {
        const char* what;
        std::string text;
    } refused[] = {{"an array", "[]"}, {"not JSON", "{\"midiTracks\":"}};
    for (const auto& c : refused) {
        control_->send(frameOf(MT::C2S_SetMidiProject, blob(c.text)));
        const auto frames = control_->takeThrough(id(MT::S2C_Error), 20s);
        ASSERT_FALSE(frames.empty()) << c.what;
        wire::Reader r(frames.back().payload(), frames.back().payloadSize());
        std::uint16_t code = 0;
        std::string reason;
        ASSERT_TRUE(r.readU16(code) && r.readString(reason)) << c.what;
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_EQ(requestDocument(), document) << c.what;
    }

    // A live message out of range is malformed; the session goes on.
    control_->send(live(4, 0, 60, 100));
    const auto frames = control_->takeThrough(id(MT::S2C_Error), 20s);
    ASSERT_FALSE(frames.empty());
    wire::Reader r(frames.back().payload(), frames.back().payloadSize());
    std::uint16_t code = 0;
    ASSERT_TRUE(r.readU16(code));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(requestDocument(), document);
}

TEST_F(MidiSessionTest, ALiveNoteIsHeardOnTheMaster) {
    ChannelClient telemetry(engine_.telemetry, kTestToken);
    control_->send(live(3, 0, 0, 1));  // the "Warm Pad" preset
    control_->send(live(0, 0, 60, 120));
    control_->send(live(0, 0, 64, 120));
    EXPECT_TRUE(masterLouderThan(telemetry, -45.0)) << engine_.process.log();
    control_->send(live(2, 0, 0, 0));  // panic
}

TEST_F(MidiSessionTest, ADocumentNoteIsHeardWhilePlaying) {
    ChannelClient telemetry(engine_.telemetry, kTestToken);
    // Ten seconds of a chord from the start.
    const std::string document = R"({"tempoMap":[[0,120,0]],"midiTracks":[{"id":1,"slot":"builtin","slotId":"keys"}],
        "midiClips":[{"id":2,"track":1,"start":0,"len":19200,
                      "notes":[[3,0,19200,60,110,0,0,0],[4,0,19200,64,110,0,0,0],[5,0,19200,67,110,0,0,0]]}]})";
    control_->send(frameOf(MT::C2S_SetMidiProject, blob(document)));
    control_->send(frameOf(MT::C2S_SetTimelinePlaying, {1}));
    EXPECT_TRUE(masterLouderThan(telemetry, -45.0)) << engine_.process.log();
}

}  // namespace
