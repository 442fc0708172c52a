// The dispatcher's call guard and local-client rule, on a session driven through its queues with
// frames from a local and a remote client; the device choice of the audio auto-start; and the
// adapter labels of the LAN address list.

#include "commands/control_session.h"
#include "commands/device_choice.h"
#include "base/inbound_frame.h"
#include "host/tests/test_env.h"
#include "net/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace {

namespace wire = daw::wire;
namespace fs = std::filesystem;
using MT = wire::MessageType;
using namespace std::chrono_literals;
using daw::commands::Direction;

constexpr std::uint8_t id(MT t) { return wire::typeId(t); }
constexpr std::uint64_t kLocal = 1;
constexpr std::uint64_t kRemote = 2;

struct Sent {
    std::uint64_t client = 0;  // 0: broadcast
    std::vector<std::uint8_t> frame;
    std::uint8_t type() const { return frame.empty() ? 0xFF : frame[0]; }
};

class RecordingSink final : public daw::net::FrameSink {
public:
    bool broadcast(std::span<const std::uint8_t> frame) override { return add(0, frame); }
    bool sendTo(std::uint64_t client, std::span<const std::uint8_t> frame) override { return add(client, frame); }

    // The next frame whose type `wanted` accepts, dropping the others; empty on time-out (by default a
    // generous one: it only runs out when the frame never comes).
    Sent next(const std::function<bool(std::uint8_t)>& wanted, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (!sent_.empty()) {
                Sent s = std::move(sent_.front());
                sent_.pop_front();
                if (wanted(s.type())) return s;
            }
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && sent_.empty()) return {};
        }
    }

private:
    bool add(std::uint64_t client, std::span<const std::uint8_t> frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back({client, std::vector<std::uint8_t>(frame.begin(), frame.end())});
        cv_.notify_all();
        return true;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Sent> sent_;
};

std::pair<int, std::string> errorOf(const Sent& s) {
    if (s.type() != id(MT::S2C_Error)) return {-1, {}};
    wire::Reader r(s.frame.data() + 5, s.frame.size() - 5);
    std::uint16_t code = 0;
    std::string text;
    if (!r.readU16(code) || !r.readString(text)) return {-1, {}};
    return {code, text};
}

class SessionHarness : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.autoStart = false;
        settings_.pushIntervalMs = 3600000;
        settings_.now = [this] { return clockNow(); };
        thread_ = std::thread([this] {
            daw::commands::ControlSession::run(engine_, control_, telemetry_, inbound_, connects_, editorHost_, stop_,
                                               settings_);
        });
    }
    void TearDown() override {
        stop_ = true;
        thread_.join();
    }

    void send(const std::vector<std::uint8_t>& frame, std::uint64_t client = kLocal) {
        // Parsed as the host parses a frame it takes in.
        engine_host::InboundFrame item{client, client == kLocal, false, 0, frame};
        const std::uint8_t* payload = nullptr;
        std::size_t length = 0;
        item.wellFormed = wire::parseFrame(item.frame.data(), item.frame.size(), item.type, payload, length);
        inbound_.tryEnqueue(std::move(item));
    }

    // Sends the frame and then a marker; returns what the session answered before the marker.
    std::vector<Sent> exchange(const std::vector<std::uint8_t>& frame, std::uint64_t client = kLocal) {
        send(frame, client);
        send(wire::buildFrame(id(MT::C2S_RequestNetworkInfo), {}));
        std::vector<Sent> answers;
        for (;;) {
            Sent s = control_.next([](std::uint8_t t) {
                return t == id(MT::S2C_NetworkInfo) || t == id(MT::S2C_StartRecordingResult) || t == id(MT::S2C_Error);
            });
            if (s.frame.empty() || s.type() == id(MT::S2C_NetworkInfo)) return answers;
            answers.push_back(std::move(s));
        }
    }

    // True when a recording start reaches the engine; a refusal must carry the call-guard text.
    bool recordingStartPasses() {
        const auto answers = exchange(wire::buildFrame(id(MT::C2S_StartRecording), {}));
        EXPECT_EQ(answers.size(), 1u);
        if (answers.empty()) return false;
        if (answers[0].type() == id(MT::S2C_StartRecordingResult)) return true;
        EXPECT_EQ(errorOf(answers[0]), std::make_pair(7, std::string(daw::commands::kCallGuardText)));
        EXPECT_EQ(answers[0].client, 0u) << "the refusal reaches every control client";
        return false;
    }

    // The control frames sent up to the answers of two markers. What a loop round does after its
    // inbound frames may still be on its way: a test that expects a frame waits for it instead.
    std::vector<std::uint8_t> controlTypesOfTwoRounds() {
        std::vector<std::uint8_t> types;
        for (int round = 0; round < 2; ++round) {
            send(wire::buildFrame(id(MT::C2S_RequestNetworkInfo), {}));
            for (;;) {
                Sent s = control_.next([](std::uint8_t) { return true; });
                if (s.frame.empty() || s.type() == id(MT::S2C_NetworkInfo)) break;
                types.push_back(s.type());
            }
        }
        return types;
    }
    std::size_t countOf(const std::vector<std::uint8_t>& types, MT type) {
        return static_cast<std::size_t>(std::count(types.begin(), types.end(), id(type)));
    }

    static std::vector<std::uint8_t> grant(std::uint32_t ms) {
        return wire::writeCallRecordingGrantPayload(id(MT::C2S_CallRecordingGrant), {ms});
    }

    qmtest::TempDir dir_;
    qmtest::ScopedEnv env_{{"DAW_DATA_DIR", (dir_.path() / "data").string()}};
    // The grant's clock: it moves only when a test advances it.
    std::atomic<std::chrono::steady_clock::rep> clockTicks_{0};
    void advance(std::chrono::milliseconds by) {
        clockTicks_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
    }
    std::chrono::steady_clock::time_point clockNow() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(clockTicks_.load()));
    }
    daw::DawEngine engine_{true, EngineConfig{}, [this] { return clockNow(); }};
    RecordingSink control_;
    RecordingSink telemetry_;
    daw::PluginEditorHost editorHost_;
    engine_host::SessionSettings settings_;
    engine_host::FrameQueue inbound_{64};
    engine_host::ConnectQueue connects_{8};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(SessionHarness, FriendsCallRefusesCaptureUnlessGrantedOnce) {
    EXPECT_TRUE(recordingStartPasses()) << "no call, no guard";

    engine_.setCallAudioBridge(true, true);
    EXPECT_TRUE(recordingStartPasses()) << "a call of the livestream's participants is not guarded";

    engine_.setCallAudioBridge(true, false);
    EXPECT_FALSE(recordingStartPasses());
    const auto malformed = exchange(wire::buildFrame(id(MT::C2S_ToggleFillGaps), {1, 2, 3}));
    ASSERT_EQ(malformed.size(), 1u);
    EXPECT_EQ(errorOf(malformed[0]).first, 7) << "the guard answers before the payload is looked at";

    EXPECT_TRUE(exchange(grant(5000)).empty());
    EXPECT_TRUE(recordingStartPasses()) << "a grant lets one message through";
    EXPECT_FALSE(recordingStartPasses()) << "and only one";

    EXPECT_TRUE(exchange(grant(100)).empty());
    advance(100ms);
    EXPECT_FALSE(recordingStartPasses()) << "an expired grant is no grant";

    EXPECT_TRUE(exchange(grant(5000)).empty());
    EXPECT_TRUE(exchange(grant(0)).empty());
    EXPECT_FALSE(recordingStartPasses()) << "a grant of 0 withdraws the grant";
}

TEST_F(SessionHarness, GrantIsHeldTenSecondsAtMost) {
    engine_.setCallAudioBridge(true, false);
    EXPECT_TRUE(exchange(grant(60000)).empty());
    advance(9999ms);
    EXPECT_TRUE(recordingStartPasses()) << "still held just before ten seconds";
    EXPECT_TRUE(exchange(grant(60000)).empty());
    advance(10000ms);
    EXPECT_FALSE(recordingStartPasses()) << "gone at ten seconds";
}

TEST_F(SessionHarness, GainsGiveOneTrackListOnceTheyRest150Milliseconds) {
    auto lists = [&] { return countOf(controlTypesOfTwoRounds(), MT::S2C_TrackListSnapshot); };
    lists();  // the full state the session starts with
    for (int i = 0; i < 5; ++i) {
        send(wire::writeSetTrackGainPayload(id(MT::C2S_SetTrackGain), {0, 0.5f + 0.1f * static_cast<float>(i)}));
        EXPECT_EQ(lists(), 0u) << "a gain alone sends no list";
        advance(100ms);
    }
    advance(49ms);
    EXPECT_EQ(lists(), 0u) << "149 ms after the last gain";
    advance(1ms);
    EXPECT_FALSE(control_.next([](std::uint8_t t) { return t == id(MT::S2C_TrackListSnapshot); }, 10s).frame.empty())
        << "150 ms after the last gain";
    advance(1000ms);
    EXPECT_EQ(lists(), 0u) << "one list per rest";
    EXPECT_FLOAT_EQ(engine_.tracksSnapshot()->tracks[0].gain, 0.9f);
}

TEST_F(SessionHarness, TelemetryIsPushedOncePerPushInterval) {
    auto waitForPush = [&] {
        return !telemetry_.next([](std::uint8_t t) { return t == id(MT::S2C_MeterUpdate); }, 10s).frame.empty() &&
               !telemetry_.next([](std::uint8_t t) { return t == id(MT::S2C_TransportSnapshot); }, 10s).frame.empty();
    };
    auto pushes = [&] {
        controlTypesOfTwoRounds();
        std::vector<std::uint8_t> types;
        for (Sent s = telemetry_.next([](std::uint8_t) { return true; }, 0ms); !s.frame.empty();
             s = telemetry_.next([](std::uint8_t) { return true; }, 0ms)) {
            types.push_back(s.type());
        }
        return std::make_pair(countOf(types, MT::S2C_MeterUpdate), countOf(types, MT::S2C_TransportSnapshot));
    };
    pushes();  // what the start sent
    const auto interval = std::chrono::milliseconds(settings_.pushIntervalMs);
    advance(interval - 1ms);
    EXPECT_EQ(pushes(), std::make_pair(std::size_t{0}, std::size_t{0}));
    for (int i = 0; i < 3; ++i) {
        advance(i == 0 ? 1ms : interval);
        EXPECT_TRUE(waitForPush()) << "meters and transport at the interval";
        EXPECT_EQ(pushes(), std::make_pair(std::size_t{0}, std::size_t{0})) << "and only once";
    }
}

TEST_F(SessionHarness, RemoteClientsMayNotGrantOrNameModules) {
    engine_.setCallAudioBridge(true, false);
    const std::vector<std::vector<std::uint8_t>> localOnly = {
        grant(5000),
        wire::buildFrame(id(MT::C2S_LoadVst3), {}),
        wire::buildFrame(id(MT::C2S_SetPluginScanFolders), {0, 0, 0, 0}),
        wire::buildFrame(id(MT::C2S_Sim3dEnable), {}),
        wire::buildFrame(id(MT::C2S_RestoreFxSlot), {}),
    };
    for (const auto& frame : localOnly) {
        SCOPED_TRACE(wire::messageTypeName(frame[0]));
        const auto answers = exchange(frame, kRemote);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].client, kRemote) << "the refusal goes to the sender alone";
        EXPECT_EQ(errorOf(answers[0]), std::make_pair(7, std::string(daw::commands::kLocalOnlyText)));
    }
    EXPECT_FALSE(recordingStartPasses()) << "the remote grant was not taken";
}

TEST_F(SessionHarness, PreferencesThatCannotBeSavedAreNotApplied) {
    const auto before = engine_.recordingPreferences();
    qmtest::writeFile(dir_.path() / "not-a-folder", "x");
    qmtest::ScopedEnv blocked{{"DAW_DATA_DIR", (dir_.path() / "not-a-folder").string()}};
    std::array<double, 8> values{500, 500, 10, 20, 1, 1, 1, 1000};
    const auto answers = exchange(
        wire::writeSetRecordingPreferencesPayload(id(MT::C2S_SetRecordingPreferences), {values}));
    ASSERT_EQ(answers.size(), 1u);
    const auto [code, text] = errorOf(answers[0]);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text.rfind("Could not save preferences: ", 0), 0u) << text;
    EXPECT_EQ(engine_.recordingPreferences(), before);
}

TEST_F(SessionHarness, OneDeviceProbeAtATime) {
    const auto request = wire::buildFrame(id(MT::C2S_RequestDeviceList), {});
    const auto start = wire::writeStartEnginePayload(id(MT::C2S_StartEngine), {"a", 0, "b", 0, 0, 0});
    // Handled in one drain: the probe's answer comes only after it.
    send(request);
    send(request);
    send(start);
    const auto refusal = control_.next([](std::uint8_t t) { return t == id(MT::S2C_Error); });
    EXPECT_EQ(errorOf(refusal), std::make_pair(6, std::string("device discovery is still running")));
    EXPECT_FALSE(control_.next([](std::uint8_t t) { return t == id(MT::S2C_DeviceList); }, 5s).frame.empty());
    EXPECT_TRUE(control_.next([](std::uint8_t t) { return t == id(MT::S2C_DeviceList); }, 500ms).frame.empty())
        << "the second request found the probe running and was dropped";
}

// ---------------------------------------------------------------------------------------------

daw::AudioDeviceEntry device(const char* name, std::uint32_t in, std::uint32_t out, bool defIn = false,
                             bool defOut = false) {
    daw::AudioDeviceEntry d;
    d.name = name;
    d.inputChannels = in;
    d.outputChannels = out;
    d.isDefaultInput = defIn;
    d.isDefaultOutput = defOut;
    return d;
}

TEST(DeviceChoice, AvoidListAndReplacementOrder) {
    EXPECT_EQ(daw::commands::parseAvoidList(" Virtual ;\tHDMI ,"), (std::vector<std::string>{"virtual", "hdmi"}));
    EXPECT_TRUE(daw::commands::parseAvoidList("").empty());

    const auto avoid = daw::commands::parseAvoidList("virtual;hdmi");
    const std::vector<daw::AudioDeviceEntry> devices = {
        device("USB Interface", 2, 2),          device("HDMI Out", 0, 8, false, true),
        device("Built-in Duplex", 2, 2, false, true), device("VIRTUAL Cable", 2, 2, true, false),
        device("Headset", 1, 2),                device("Mic Only", 1, 0, true, false),
    };
    EXPECT_EQ(daw::commands::duplexCandidates(devices, avoid),
              (std::vector<std::string>{"Built-in Duplex", "USB Interface", "Headset"}));
    EXPECT_EQ(daw::commands::pickReplacementDevice(devices, Direction::Input, avoid), "Mic Only");
    EXPECT_EQ(daw::commands::pickReplacementDevice(devices, Direction::Output, avoid), "Built-in Duplex");
    EXPECT_TRUE(daw::commands::deviceListHas(devices, "HDMI Out", Direction::Output));
    EXPECT_FALSE(daw::commands::deviceListHas(devices, "HDMI Out", Direction::Input));
    EXPECT_FALSE(daw::commands::deviceListHas(devices, "", Direction::Output));
}

}  // namespace
