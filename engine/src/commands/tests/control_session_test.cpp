// The command session of the real engine program (null audio, loopback), reached over its
// control and telemetry WebSockets with two control clients and one telemetry client.

#include "commands/tests/channel_client.h"
#include "net/messages.h"
#include "net/tests/engine_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

namespace wire = daw::wire;
using MT = wire::MessageType;
using qmtest::ChannelClient;
using qmtest::EngineProcess;
using qmtest::kTestToken;
using qmtest::ReceivedFrame;
using namespace std::chrono_literals;

constexpr std::uint8_t id(MT t) { return wire::typeId(t); }

std::vector<std::uint8_t> rawFrame(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    return wire::buildFrame(type, payload);
}

std::pair<int, std::string> errorOf(const ReceivedFrame& f) {
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint16_t code = 0;
    std::string text;
    if (f.type() != id(MT::S2C_Error) || !r.readU16(code) || !r.readString(text)) return {-1, {}};
    return {code, text};
}

std::vector<std::uint8_t> typesOf(const std::vector<ReceivedFrame>& frames) {
    std::vector<std::uint8_t> types;
    for (const auto& f : frames) types.push_back(f.type());
    return types;
}

std::vector<ReceivedFrame> ofType(const std::vector<ReceivedFrame>& frames, MT type) {
    std::vector<ReceivedFrame> out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out), [&](const auto& f) { return f.type() == id(type); });
    return out;
}

// The engine program with its control and telemetry ports; telemetry pushes can be switched off
// so that the control channel carries only what the test causes.
struct Engine {
    std::uint16_t control = qmtest::freePort();
    std::uint16_t telemetry = qmtest::freePort();
    std::uint16_t http = qmtest::freePort();
    EngineProcess process;

    explicit Engine(bool pushes)
        : process({"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry), "--http-port",
                   std::to_string(http)},
                  pushes ? std::vector<std::string>{} : std::vector<std::string>{"DAW_DEBUG_PUSH_INTERVAL_MS=3600000"}) {}
};

// A request every control client gets an answer to: what a client received before that answer is
// everything the commands sent before it produced.
const std::vector<std::uint8_t> kMarker = rawFrame(id(MT::C2S_RequestNetworkInfo), {});

// Takes a new client's greeting, which ends with the livestream state.
std::vector<ReceivedFrame> greetingOf(ChannelClient& client) {
    return client.takeThrough(id(MT::S2C_LivestreamStateChanged));
}

class ControlSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(engine_.process.ready().empty()) << engine_.process.log();
        a_ = std::make_unique<ChannelClient>(engine_.control, kTestToken);
        greetingOf(*a_);
        b_ = std::make_unique<ChannelClient>(engine_.control, kTestToken);
        greetingOf(*b_);
        // The audio auto-start finishes on its own tick; let its answers pass.
        ASSERT_TRUE(engine_.process.waitForLog("auto-start: trying in='Null Audio (headless)'"));
        settle();
    }

    // Everything each control client received until the marker's answer.
    std::pair<std::vector<ReceivedFrame>, std::vector<ReceivedFrame>> settle() { return exchange({}); }

    std::pair<std::vector<ReceivedFrame>, std::vector<ReceivedFrame>> exchange(const std::vector<std::uint8_t>& frame) {
        if (!frame.empty()) a_->send(frame);
        a_->send(kMarker);
        auto fromA = a_->takeThrough(id(MT::S2C_NetworkInfo));
        auto fromB = b_->takeThrough(id(MT::S2C_NetworkInfo));
        EXPECT_FALSE(fromA.empty());
        EXPECT_FALSE(fromB.empty());
        if (!fromA.empty()) fromA.pop_back();
        if (!fromB.empty()) fromB.pop_back();
        return {fromA, fromB};
    }

    Engine engine_{false};
    std::unique_ptr<ChannelClient> a_;
    std::unique_ptr<ChannelClient> b_;
};

TEST_F(ControlSessionTest, RefusedFramesAreAnsweredToEveryControlClient) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
        int code;  // -1: no answer at all
        std::string text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"four bytes", {0, 4, 0, 0}, 2, "bad frame"},
        {"length field off by one", {0, 5, 0, 0, 0, 22, 0, 0, 0}, 2, "bad frame"},
        {"id without a message", rawFrame(18, {}), 1, "unhandled message type"},
        {"id 255", rawFrame(255, {}), 1, "unhandled message type"},
        {"engine-to-app id", rawFrame(id(MT::S2C_TrackListSnapshot), {}), 1, "unhandled message type"},
        {"short gain", rawFrame(id(MT::C2S_SetTrackGain), {0, 0, 0}), 2, "malformed payload"},
        {"gain that is not a number",
         wire::writeSetTrackGainPayload(id(MT::C2S_SetTrackGain), {0, nan}), 2, "malformed payload"},
        {"payload where none belongs", rawFrame(id(MT::C2S_RequestNetworkInfo), {1}), 2, "malformed payload"},
        {"three-byte version", rawFrame(0, {22, 0, 0}), 2, "malformed payload"},
        {"version 21", wire::encodeProtocolVersion(21), 7, "protocol version mismatch"},
        {"version 22", wire::encodeProtocolVersion(22), -1, ""},
    };
    ChannelClient telemetry(engine_.telemetry, kTestToken);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [fromA, fromB] = exchange(c.frame);
        for (const auto* got : {&fromA, &fromB}) {
            if (c.code < 0) {
                EXPECT_TRUE(got->empty());
            } else {
                ASSERT_EQ(got->size(), 1u);
                EXPECT_EQ(errorOf(got->front()), std::make_pair(c.code, c.text));
            }
        }
    }
    for (const auto& f : telemetry.takeAll()) EXPECT_NE(f.type(), id(MT::S2C_Error)) << "errors stay on control";
}

TEST_F(ControlSessionTest, NewClientIsGreetedAloneAndInOrder) {
    ChannelClient fresh(engine_.control, kTestToken);
    const auto greeting = greetingOf(fresh);
    const auto lists = ofType(greeting, MT::S2C_TrackListSnapshot);
    ASSERT_EQ(lists.size(), 1u);
    std::uint32_t tracks = 0;
    wire::Reader r(lists[0].payload() + 8, lists[0].payloadSize() - 8);
    ASSERT_TRUE(r.readU32(tracks) && tracks > 0);
    std::vector<std::uint8_t> expected = {
        id(MT::S2C_ExportList),       id(MT::S2C_LivestreamSettings), id(MT::S2C_RecordingPreferences),
        id(MT::ProtocolVersionMsg),   id(MT::S2C_EngineStateChanged), id(MT::S2C_AmbienceState),
        id(MT::S2C_TrackListSnapshot),
        id(MT::S2C_BusList),          id(MT::S2C_FxChainSnapshot),    id(MT::S2C_TransportSnapshot),
        id(MT::S2C_TakeListSnapshot)};
    expected.insert(expected.end(), tracks, id(MT::S2C_PanAutomationSnapshot));  // one per track
    expected.insert(expected.end(), tracks, id(MT::S2C_VolumeAutomationSnapshot));
    expected.push_back(id(MT::S2C_LivestreamStateChanged));
    EXPECT_EQ(typesOf(greeting), expected);
    ASSERT_GE(greeting.size(), 5u);
    EXPECT_EQ(greeting[4].payload()[0], 1) << "the auto-start has the headless device running";

    EXPECT_TRUE(settle().first.empty()) << "clients already connected see nothing of the greeting";
}

TEST_F(ControlSessionTest, GainStreamGivesOneDeferredTrackList) {
    for (int i = 0; i < 20; ++i) {
        a_->send(wire::writeSetTrackGainPayload(id(MT::C2S_SetTrackGain), {0, 0.5f + 0.01f * static_cast<float>(i)}));
    }
    const auto lastSent = std::chrono::steady_clock::now();
    // The list comes on its own once the gains rest; the exact delay is checked on the session's
    // own clock by the session unit tests.
    std::vector<ReceivedFrame> fromA = a_->takeThrough(id(MT::S2C_BusList), 10s);
    std::vector<ReceivedFrame> fromB = b_->takeThrough(id(MT::S2C_BusList), 10s);
    const auto [restA, restB] = settle();
    fromA.insert(fromA.end(), restA.begin(), restA.end());
    fromB.insert(fromB.end(), restB.begin(), restB.end());
    for (const auto* frames : {&fromA, &fromB}) {
        const auto lists = ofType(*frames, MT::S2C_TrackListSnapshot);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(ofType(*frames, MT::S2C_BusList).size(), 1u);
        EXPECT_GT(lists[0].at - lastSent, 100ms) << "deferred, not sent with each gain";
        // The list carries the last gain.
        wire::Reader r(lists[0].payload(), lists[0].payloadSize());
        std::uint32_t selected = 0, armed = 0, count = 0;
        ASSERT_TRUE(r.readU32(selected) && r.readU32(armed) && r.readU32(count) && count >= 1);
        wire::TrackInfoDto track;
        ASSERT_TRUE(wire::readTrackInfo(r, track));
        EXPECT_FLOAT_EQ(track.gainLinear, 0.69f);
    }
}

std::vector<std::uint8_t> preferences(std::array<double, 8> values) {
    return wire::writeSetRecordingPreferencesPayload(id(MT::C2S_SetRecordingPreferences), {values});
}

TEST_F(ControlSessionTest, RecordingPreferencesAreCheckedAndEchoed) {
    const std::array<double, 8> defaults{1000, 5000, 30, 40, 3, 2, 3, 5000};
    auto with = [&](std::size_t index, double value) {
        auto v = defaults;
        v[index] = value;
        return v;
    };
    for (const auto& bad : {with(3, 0.5), with(0, std::nan("")), with(7, 600001), with(4, -1),
                            with(2, std::numeric_limits<double>::infinity())}) {
        const auto [fromA, fromB] = exchange(preferences(bad));
        for (const auto* got : {&fromA, &fromB}) {
            ASSERT_EQ(got->size(), 1u);
            EXPECT_EQ(errorOf(got->front()), std::make_pair(1, std::string("Invalid recording preferences.")));
        }
    }
    const auto good = with(7, 600000);
    const auto [fromA, fromB] = exchange(preferences(good));
    for (const auto* got : {&fromA, &fromB}) {
        ASSERT_EQ(got->size(), 1u);
        ASSERT_EQ(got->front().type(), id(MT::S2C_RecordingPreferences));
        wire::Reader r(got->front().payload(), got->front().payloadSize());
        for (double expected : good) {
            double value = 0;
            ASSERT_TRUE(r.readF64(value));
            EXPECT_EQ(value, expected);
        }
    }
    // A client that connects later gets the stored values in its greeting.
    ChannelClient late(engine_.control, kTestToken);
    const auto prefs = ofType(greetingOf(late), MT::S2C_RecordingPreferences);
    ASSERT_EQ(prefs.size(), 1u);
    EXPECT_EQ(prefs[0].bytes, fromA.front().bytes);
}

bool runningOf(const ReceivedFrame& engineState) { return engineState.payload()[0] != 0; }

TEST_F(ControlSessionTest, StartAndStopAnswerEveryTime) {
    const auto start = wire::writeStartEnginePayload(
        id(MT::C2S_StartEngine), {"Null Audio (headless)", 3, "Null Audio (headless)", 0, 256, 48000});

    auto [fromA, fromB] = exchange(start);
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_EQ(errorOf(fromB[0]), std::make_pair(3, std::string("engine already running")));

    const auto stop = rawFrame(id(MT::C2S_StopEngine), {});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::tie(fromA, fromB) = exchange(stop);
        ASSERT_EQ(typesOf(fromB), (std::vector<std::uint8_t>{id(MT::S2C_EngineStateChanged), id(MT::S2C_TransportSnapshot)}));
        EXPECT_FALSE(runningOf(fromB[0]));
        EXPECT_EQ(fromB[1].payload()[0], 0) << "the transport says stopped";
    }

    std::tie(fromA, fromB) = exchange(start);
    ASSERT_EQ(typesOf(fromA), (std::vector<std::uint8_t>{id(MT::S2C_EngineStateChanged), id(MT::S2C_AmbienceState),
                                                         id(MT::S2C_TrackListSnapshot),
                                                         id(MT::S2C_TransportSnapshot)}));
    EXPECT_TRUE(runningOf(fromA[0]));

    const auto unknown = wire::writeStartEnginePayload(id(MT::C2S_StartEngine), {"No Such Device", 0, "No Such Device", 0, 0, 0});
    exchange(stop);
    std::tie(fromA, fromB) = exchange(unknown);
    ASSERT_EQ(fromA.size(), 1u);
    wire::Reader r(fromA[0].payload() + 1, fromA[0].payloadSize() - 1);
    double rate = 0;
    std::uint32_t block = 0;
    std::string error;
    ASSERT_TRUE(r.readF64(rate) && r.readU32(block) && r.readString(error));
    EXPECT_EQ(error.rfind("Could not open the audio device.", 0), 0u) << error;
}

TEST_F(ControlSessionTest, LiveSwitchesAreQuietAndTranscriptionStartsWithTheAudio) {
    exchange(rawFrame(id(MT::C2S_StopEngine), {}));
    for (const MT toggle : {MT::C2S_ToggleFillGaps, MT::C2S_ToggleTranscriptionEnabled}) {
        SCOPED_TRACE(wire::messageTypeName(id(toggle)));
        const auto [fromA, fromB] = exchange(rawFrame(id(toggle), {}));
        EXPECT_TRUE(fromA.empty()) << "a switch has no answer";
        EXPECT_TRUE(fromB.empty());
    }
    EXPECT_EQ(engine_.process.log().find("transcriber start complete"), std::string::npos);
    exchange(wire::writeStartEnginePayload(id(MT::C2S_StartEngine),
                                           {"Null Audio (headless)", 0, "Null Audio (headless)", 0, 256, 48000}));
    EXPECT_TRUE(engine_.process.waitForLog("ms] transcriber start complete")) << engine_.process.log();
}

TEST_F(ControlSessionTest, NetworkInfoNamesTheLoopbackEngine) {
    const auto [fromA, fromB] = exchange(rawFrame(id(MT::C2S_RequestFullState), {}));
    EXPECT_EQ(fromA.size(), fromB.size()) << "a full state on request reaches every client";

    b_->send(kMarker);
    const auto answer = a_->takeThrough(id(MT::S2C_NetworkInfo));
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer.back().type(), id(MT::S2C_NetworkInfo)) << "another client's request reaches this one too";
    wire::Reader r(answer.back().payload(), answer.back().payloadSize());
    std::uint32_t count = 0;
    ASSERT_TRUE(r.readU32(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        wire::NetworkAdapterInfoDto adapter;
        ASSERT_TRUE(wire::readNetworkAdapterInfo(r, adapter));
        EXPECT_NE(adapter.address.rfind("127.", 0), 0u) << adapter.name;
        EXPECT_FALSE(adapter.name.empty());
    }
    std::string preferred, url;
    std::uint32_t web = 0, daw = 0, telemetry = 0, llm = 0;
    ASSERT_TRUE(r.readString(preferred) && r.readU32(web) && r.readU32(daw) && r.readU32(telemetry) &&
                r.readU32(llm) && r.readString(url) && r.done());
    EXPECT_EQ(preferred, "127.0.0.1") << "the engine listens on the loopback only";
    EXPECT_EQ(daw, engine_.control);
    EXPECT_EQ(telemetry, engine_.telemetry);
    EXPECT_EQ(llm, 58080u);
    EXPECT_EQ(web, engine_.http) << "the port the local HTTP API bound";
    EXPECT_EQ(url, "ws://127.0.0.1:" + std::to_string(engine_.control) + "/");
}

TEST_F(ControlSessionTest, ClipListsAndAutomationComeFromTheEngine) {
    auto [fromA, fromB] = exchange(wire::writeRequestClipListPayload(id(MT::C2S_RequestClipList), {99}));
    ASSERT_EQ(typesOf(fromB), std::vector<std::uint8_t>{id(MT::S2C_ClipListSnapshot)});
    EXPECT_EQ(fromB[0].bytes, (std::vector<std::uint8_t>{101, 8, 0, 0, 0, 99, 0, 0, 0, 0, 0, 0, 0}))
        << "a track beyond the list gives its index and no clips";

    a_->send(wire::writeSetPanAutomationPointPayload(id(MT::C2S_SetPanAutomationPoint), {0, 0xFFFFFFFFu, 1.5, -0.25f}));
    const auto pans = b_->takeThrough(id(MT::S2C_PanAutomationSnapshot));
    ASSERT_FALSE(pans.empty());
    ASSERT_EQ(pans.back().type(), id(MT::S2C_PanAutomationSnapshot)) << "sent once the engine applied the point";
    wire::Reader r(pans.back().payload(), pans.back().payloadSize());
    std::uint32_t track = 9, count = 0;
    double time = 0;
    float value = 0;
    ASSERT_TRUE(r.readU32(track) && r.readU32(count) && count == 1 && r.readF64(time) && r.readF32(value) && r.done());
    EXPECT_EQ(track, 0u);
    EXPECT_EQ(time, 1.5);
    EXPECT_EQ(value, -0.25f);
}

std::uint32_t trackCountOf(const ReceivedFrame& list) {
    wire::Reader r(list.payload() + 8, list.payloadSize() - 8);
    std::uint32_t count = 0;
    return r.readU32(count) ? count : 0;
}

TEST_F(ControlSessionTest, ResetGivesEveryClientAFreshSession) {
    auto [fromA, fromB] = exchange(wire::writeAddTrackPayload(id(MT::C2S_AddTrack), {"Extra", 0xFFFFFFFFu}));
    const auto grown = ofType(fromB, MT::S2C_TrackListSnapshot);
    ASSERT_EQ(grown.size(), 1u);
    const auto before = trackCountOf(grown[0]);

    a_->send(rawFrame(id(MT::C2S_ResetSession), {}));
    for (auto* client : {a_.get(), b_.get()}) {
        const auto untilResult = client->takeThrough(id(MT::S2C_ProjectOpResult));
        ASSERT_FALSE(untilResult.empty());
        ASSERT_EQ(untilResult.back().type(), id(MT::S2C_ProjectOpResult));
        EXPECT_EQ(untilResult.back().payload()[0], 2) << "op 2: session reset";
        EXPECT_EQ(untilResult.back().payload()[1], 1);
        const auto fullState = greetingOf(*client);
        const auto lists = ofType(fullState, MT::S2C_TrackListSnapshot);
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(trackCountOf(lists[0]), before - 1);
    }
}

std::vector<wire::TrackInfoDto> tracksOf(const ReceivedFrame& list) {
    wire::Reader r(list.payload(), list.payloadSize());
    std::uint32_t selected = 0, armed = 0, count = 0;
    std::vector<wire::TrackInfoDto> tracks;
    if (!r.readU32(selected) || !r.readU32(armed) || !r.readU32(count)) return tracks;
    for (std::uint32_t i = 0; i < count; ++i) {
        wire::TrackInfoDto t;
        if (!wire::readTrackInfo(r, t)) break;
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// The engine core itself answers: a new track, a gain, a split and a recording start.
TEST_F(ControlSessionTest, EditsAndRecordingReachTheEngineCore) {
    auto [fromA, fromB] = exchange(wire::writeAddTrackPayload(id(MT::C2S_AddTrack), {"Second Voice", 0xFFFFFFFFu}));
    ASSERT_EQ(typesOf(fromB), (std::vector<std::uint8_t>{id(MT::S2C_AmbienceState), id(MT::S2C_TrackListSnapshot),
                                                         id(MT::S2C_BusList)}));
    const auto tracks = tracksOf(fromB[1]);
    const auto added = std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.name == "Second Voice"; });
    ASSERT_NE(added, tracks.end());
    const auto index = static_cast<std::uint32_t>(added - tracks.begin());

    a_->send(wire::writeSetTrackGainPayload(id(MT::C2S_SetTrackGain), {index, 0.25f}));
    // The lists the new track's notice sends come first; the gain arrives in the deferred one.
    bool gainSeen = false;
    for (int list = 0; list < 3 && !gainSeen; ++list) {
        const auto frames = b_->takeThrough(id(MT::S2C_TrackListSnapshot));
        ASSERT_FALSE(frames.empty());
        const auto now = tracksOf(frames.back());
        gainSeen = now.size() > index && now[index].gainLinear == 0.25f;
    }
    EXPECT_TRUE(gainSeen);
    b_->takeThrough(id(MT::S2C_BusList));
    settle();

    std::tie(fromA, fromB) = exchange(wire::writeSplitClipAtPayload(id(MT::C2S_SplitClipAt), {index, 1.0}));
    ASSERT_EQ(typesOf(fromB), std::vector<std::uint8_t>{id(MT::S2C_ClipListSnapshot)}) << "a track without clips";
    wire::Reader clips(fromB[0].payload(), fromB[0].payloadSize());
    std::uint32_t clipTrack = 0, clipCount = 9;
    ASSERT_TRUE(clips.readU32(clipTrack) && clips.readU32(clipCount));
    EXPECT_EQ(clipTrack, index);
    EXPECT_EQ(clipCount, 0u);
    settle();  // the engine's clip notice follows on the next tick

    std::tie(fromA, fromB) = exchange(rawFrame(id(MT::C2S_StartRecording), {}));
    // A late clip notice of the split may still come first.
    std::erase_if(fromB, [](const ReceivedFrame& f) { return f.type() == id(MT::S2C_ClipListSnapshot); });
    ASSERT_EQ(typesOf(fromB),
              (std::vector<std::uint8_t>{id(MT::S2C_StartRecordingResult), id(MT::S2C_TransportSnapshot)}));
    wire::Reader result(fromB[0].payload(), fromB[0].payloadSize());
    std::uint8_t ok = 1;
    std::string reason;
    ASSERT_TRUE(result.readU8(ok) && result.readString(reason) && result.done());
    EXPECT_EQ(ok, 1) << reason;
    EXPECT_EQ(reason, "");

    std::tie(fromA, fromB) = exchange(rawFrame(id(MT::C2S_StopRecording), {}));
    std::erase_if(fromB, [](const ReceivedFrame& f) { return f.type() == id(MT::S2C_ClipListSnapshot); });
    const auto stopTypes = typesOf(fromB);
    EXPECT_NE(std::find(stopTypes.begin(), stopTypes.end(), id(MT::S2C_TransportSnapshot)), stopTypes.end());
    EXPECT_EQ(std::find(stopTypes.begin(), stopTypes.end(), id(MT::S2C_Error)), stopTypes.end());
}

TEST(ControlSessionTelemetry, MetersAndTransportEveryPushInterval) {
    Engine engine(true);
    ASSERT_FALSE(engine.process.ready().empty()) << engine.process.log();
    ChannelClient telemetry(engine.telemetry, kTestToken);
    // Pushes come on their own; their interval is checked on the session's own clock by the
    // session unit tests.
    std::vector<ReceivedFrame> frames;
    for (int push = 0; push < 10; ++push) {
        auto got = telemetry.takeThrough(id(MT::S2C_TransportSnapshot), 10s);
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got.back().type(), id(MT::S2C_TransportSnapshot));
        frames.insert(frames.end(), got.begin(), got.end());
    }
    const auto meters = ofType(frames, MT::S2C_MeterUpdate);
    const auto transports = ofType(frames, MT::S2C_TransportSnapshot);
    // Every push carries both, meters first; the first frame taken may be the second half of a push.
    // A full state (the session's start, the greeting of a control client) sends meters alone, so
    // the count of meters says nothing; their order does.
    EXPECT_EQ(transports.size(), 10u);
    EXPECT_GE(meters.size(), 9u);
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto type = frames[i].type();
        if (type == id(MT::S2C_TransportSnapshot) && previous != 0) {
            EXPECT_EQ(previous, id(MT::S2C_MeterUpdate)) << "the push's meters come before frame " << i;
        }
        if (type == id(MT::S2C_TransportSnapshot) || type == id(MT::S2C_MeterUpdate)) previous = type;
    }
}

}  // namespace
