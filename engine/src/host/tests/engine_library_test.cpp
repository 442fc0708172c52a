// The engine library through its exported interface, opened with dlopen by absolute path.

#include "engine_api.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qmtest::EngineApi;
using qmtest::freePort;
using qmtest::ScopedEnv;
using qmtest::TempDir;

namespace {

const EngineApi& api() { return EngineApi::get(); }

constexpr std::uint64_t kInProcessClient = 0xFFFFFFFF00000001ull;

struct EngineDeleter {
    void operator()(qm_engine* e) const { api().qm_engine_destroy(e); }
};
using Engine = std::unique_ptr<qm_engine, EngineDeleter>;

Engine makeEngine(qm_engine_options options, std::vector<const char*> args = {}) {
    return Engine(api().qm_engine_create(&options, static_cast<int32_t>(args.size()), args.data()));
}

qm_engine_options opts(uint32_t control, uint32_t http, uint32_t frames) { return {20, control, http, frames, 0}; }

std::vector<std::uint8_t> frame(std::uint8_t type, std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> f{type};
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

std::vector<std::uint8_t> versionFrame(std::uint32_t version) {
    return frame(0, {static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                     static_cast<std::uint8_t>(version >> 16), static_cast<std::uint8_t>(version >> 24)});
}

// An S2C_Error frame as (code, text); code -1 when the frame is something else.
std::pair<int, std::string> errorOf(const std::vector<std::uint8_t>& f) {
    if (f.size() < 9 || f[0] != 123) return {-1, {}};
    const int code = f[5] | (f[6] << 8);
    const std::size_t n = f[7] | (f[8] << 8);
    return {code, std::string(f.begin() + 9, f.begin() + 9 + static_cast<long>(n))};
}

// How long a test waits for a frame it expects: generous, for a loaded machine; a frame that never
// comes fails the test at this deadline.
constexpr int kFrameWaitMs = 30000;

// Waits for and takes the next outbound frame, however large.
std::vector<std::uint8_t> nextFrame(qm_engine* e, uint32_t* channel = nullptr, uint64_t* client = nullptr) {
    if (api().qm_engine_wait_frame(e, kFrameWaitMs) != 1) return {};
    std::vector<std::uint8_t> buffer(4096);
    size_t length = 0;
    int polled = api().qm_engine_poll_frame(e, channel, client, buffer.data(), buffer.size(), &length);
    if (polled == -5 && length > buffer.size()) {
        buffer.resize(length);
        polled = api().qm_engine_poll_frame(e, channel, client, buffer.data(), buffer.size(), &length);
    }
    if (polled != 1) return {};
    buffer.resize(length);
    return buffer;
}

// Asks for the network information and takes every frame up to its answer; returns the types of
// the frames that came before it. The session answers frames in the order they arrive, so this
// takes all the session has sent so far, and an empty list shows that the frames submitted before
// the request were answered with nothing.
std::vector<int> takeThroughMarker(qm_engine* e) {
    std::vector<int> before;
    const auto request = frame(12, {});
    if (api().qm_engine_submit_frame(e, request.data(), request.size()) != 0) {
        ADD_FAILURE() << "the network information request was refused";
        return before;
    }
    for (;;) {
        const auto f = nextFrame(e);
        if (f.empty()) {
            ADD_FAILURE() << "no answer to the network information request";
            return before;
        }
        if (f[0] == 13) return before;
        before.push_back(f[0]);
    }
}

// Takes every frame the engine sends on its own once started: the full state, and what its audio
// auto-start sends when the device probe (a thread of its own) is done. No device pair is saved in
// the test's folders, so the auto-start always probes and always ends with the device list and
// then its verdict, sent together; a request sent after the list is answered after them.
void takeStartUpFrames(qm_engine* e) {
    for (;;) {
        const auto f = nextFrame(e);
        if (f.empty()) {
            ADD_FAILURE() << "the auto-start sent no device list";
            return;
        }
        if (f[0] == 11) break;
    }
    takeThroughMarker(e);
}

class EngineLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = dir_.path().string();
        env_.isolateEngineFolders(d, "libtest");
        // No telemetry pushes: these tests count the frames the engine answers with.
        env_.set("DAW_DEBUG_PUSH_INTERVAL_MS", "3600000");
        for (const char* name : {"DAW_DATA_DIR", "DAW_CONFIG", "DAW_WS_TOKEN", "DAW_PORT", "DAW_TELEMETRY_PORT",
                                 "DAW_BIND_ADDRESS"}) {
            env_.set(name, std::nullopt);
        }
        control_ = freePort();
        telemetry_ = freePort();
        http_ = freePort();
    }

    std::vector<const char*> portArgs() {
        controlText_ = std::to_string(control_);
        telemetryText_ = std::to_string(telemetry_);
        httpText_ = std::to_string(http_);
        return {"--port", controlText_.c_str(), "--telemetry-port", telemetryText_.c_str(), "--http-port",
                httpText_.c_str(), "--null-audio"};
    }

    TempDir dir_;
    ScopedEnv env_;
    std::uint16_t control_ = 0, telemetry_ = 0, http_ = 0;
    std::string controlText_, telemetryText_, httpText_;
};

TEST_F(EngineLibraryTest, LibraryWideQueries) {
    EXPECT_EQ(api().qm_engine_abi_version(), 1u);
    EXPECT_EQ(api().qm_engine_protocol_version(), 22u);
    EXPECT_EQ(api().qm_engine_capabilities(), 0x3BFDBFu);
    EXPECT_STREQ(api().qm_engine_platform(), "linux");
    EXPECT_EQ(fs::path(api().qm_engine_project_dir()), dir_ / "data-home" / "Quillmere" / "Engine" / "projects");

    qm_engine_options o{};
    api().qm_engine_options_default(&o);
    EXPECT_EQ(o.struct_size, 20u);
    EXPECT_EQ(o.control_servers, 1u);
    EXPECT_EQ(o.http_server, 1u);
    EXPECT_EQ(o.frame_api, 0u);
    api().qm_engine_options_default(nullptr);

    for (qm_engine* null : {static_cast<qm_engine*>(nullptr)}) {
        EXPECT_EQ(api().qm_engine_start(null), -1);
        EXPECT_EQ(api().qm_engine_is_running(null), 0);
        EXPECT_STREQ(api().qm_engine_last_error(null), "");
        EXPECT_STREQ(api().qm_engine_bind_address(null), "");
        EXPECT_EQ(api().qm_engine_control_port(null), 0);
        EXPECT_EQ(api().qm_engine_dropped_frames(null), 0u);
        api().qm_engine_stop(null);
        api().qm_engine_destroy(null);
    }
}

TEST_F(EngineLibraryTest, OptionsRecordSizeDecidesWhatIsCopied) {
    // frame_api is the fourth field: a 16-byte record carries it, a 12-byte record is ignored.
    struct Case {
        qm_engine_options options;
        int submitBeforeStart;
    };
    const Case cases[] = {
        {{16, 0, 0, 1, 7}, -2},
        {{12, 0, 0, 1, 0}, -6},
        {{20, 0, 0, 0, 0}, -6},
    };
    const auto f = versionFrame(22);
    for (const auto& c : cases) {
        Engine e(api().qm_engine_create(&c.options, 0, nullptr));
        ASSERT_TRUE(e);
        EXPECT_EQ(api().qm_engine_submit_frame(e.get(), f.data(), f.size()), c.submitBeforeStart)
            << "struct_size " << c.options.struct_size;
    }
    Engine defaults(api().qm_engine_create(nullptr, 0, nullptr));
    EXPECT_EQ(api().qm_engine_control_port(defaults.get()), 39999);
    EXPECT_EQ(api().qm_engine_telemetry_port(defaults.get()), 40000);
    EXPECT_STREQ(api().qm_engine_bind_address(defaults.get()), "127.0.0.1");
    EXPECT_STREQ(api().qm_engine_ws_token(defaults.get()), "");

    // A null argument in the middle is skipped; the rest keep their order.
    Engine e = makeEngine(opts(0, 0, 0), {"--bind", nullptr, "127.0.0.2", "--port", "4321"});
    ASSERT_EQ(api().qm_engine_start(e.get()), 0);
    EXPECT_STREQ(api().qm_engine_bind_address(e.get()), "127.0.0.2");
    EXPECT_EQ(api().qm_engine_control_port(e.get()), 4321);
    EXPECT_EQ(api().qm_engine_token_was_generated(e.get()), 0) << "no server, no token";
    EXPECT_STREQ(api().qm_engine_ws_token(e.get()), "");
}

TEST_F(EngineLibraryTest, StartStopStartServesTheConfiguredPorts) {
    qm_engine_options o{};
    api().qm_engine_options_default(&o);
    Engine e = makeEngine(o, portArgs());
    ASSERT_EQ(api().qm_engine_start(e.get()), 0) << api().qm_engine_last_error(e.get());
    EXPECT_EQ(api().qm_engine_is_running(e.get()), 1);
    EXPECT_STREQ(api().qm_engine_last_error(e.get()), "");
    EXPECT_EQ(api().qm_engine_control_port(e.get()), control_);
    EXPECT_EQ(api().qm_engine_telemetry_port(e.get()), telemetry_);
    EXPECT_EQ(api().qm_engine_http_port(e.get()), http_);
    EXPECT_TRUE(qmtest::portListening(control_));
    EXPECT_TRUE(qmtest::portListening(telemetry_));
    const std::string token = api().qm_engine_ws_token(e.get());
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(api().qm_engine_token_was_generated(e.get()), 1);

    EXPECT_EQ(api().qm_engine_start(e.get()), -4);

    api().qm_engine_stop(e.get());
    EXPECT_EQ(api().qm_engine_is_running(e.get()), 0);
    EXPECT_FALSE(qmtest::portListening(control_));
    EXPECT_FALSE(qmtest::portListening(http_));
    EXPECT_EQ(api().qm_engine_http_port(e.get()), 0);
    api().qm_engine_stop(e.get());

    ScopedEnv token2{{"DAW_WS_TOKEN", "configured-token"}};
    ASSERT_EQ(api().qm_engine_start(e.get()), 0) << api().qm_engine_last_error(e.get());
    EXPECT_STREQ(api().qm_engine_ws_token(e.get()), "configured-token");
    EXPECT_EQ(api().qm_engine_token_was_generated(e.get()), 0);
}

TEST_F(EngineLibraryTest, InstrumentTrackCrossesTheExportsAsJson) {
    Engine e = makeEngine(opts(0, 0, 0), {"--null-audio"});
    EXPECT_STREQ(api().qm_engine_instrument_track_json(e.get()), "");
    EXPECT_EQ(api().qm_engine_instrument_track_set_json(e.get(), "{}"), -2);
    ASSERT_EQ(api().qm_engine_start(e.get()), 0) << api().qm_engine_last_error(e.get());

    const std::string defaults = api().qm_engine_instrument_track_json(e.get());
    EXPECT_NE(defaults.find(R"("name":"Ambient")"), std::string::npos) << defaults;
    ASSERT_EQ(api().qm_engine_instrument_track_set_json(e.get(), R"({"name":"Drone","seed":7,"noteClips":[{"notes":[{"t":1}]}]})"), 0);
    const std::string set = api().qm_engine_instrument_track_json(e.get());
    EXPECT_NE(set.find(R"("name":"Drone")"), std::string::npos) << set;
    EXPECT_NE(set.find(R"("noteClips":[{"duration":0.0,"id":1,)"), std::string::npos) << set;

    EXPECT_EQ(api().qm_engine_instrument_track_set_json(e.get(), "[]"), -1);
    EXPECT_STREQ(api().qm_engine_last_error(e.get()), "instrument track JSON is not an object");
    EXPECT_EQ(api().qm_engine_instrument_track_set_json(e.get(), R"({"muted":"yes"})"), -1);
    EXPECT_NE(std::string(api().qm_engine_last_error(e.get())).find("type must be boolean"), std::string::npos);
    EXPECT_EQ(api().qm_engine_instrument_track_json(e.get()), set);

    EXPECT_EQ(api().qm_engine_instrument_track_set_json(e.get(), ""), 0);
    EXPECT_EQ(api().qm_engine_instrument_track_json(e.get()), defaults);
    EXPECT_EQ(api().qm_engine_instrument_track_set_json(nullptr, "{}"), -1);
}

TEST_F(EngineLibraryTest, OneEnginePerInstanceNameInAProcess) {
    Engine first = makeEngine(opts(0, 0, 0));
    Engine second = makeEngine(opts(0, 0, 0));
    ASSERT_EQ(api().qm_engine_start(first.get()), 0);
    EXPECT_EQ(api().qm_engine_start(second.get()), -3);
    EXPECT_STREQ(api().qm_engine_last_error(second.get()), "another engine is already running in this process");
    {
        ScopedEnv other{{"DAW_INSTANCE_NAME", "other-name"}};
        Engine third = makeEngine(opts(0, 0, 0));
        EXPECT_EQ(api().qm_engine_start(third.get()), 0) << "another instance name runs beside it";
    }
    api().qm_engine_stop(first.get());
    EXPECT_EQ(api().qm_engine_start(second.get()), 0);
    EXPECT_STREQ(api().qm_engine_last_error(second.get()), "") << "a successful start clears the last error";
}

TEST_F(EngineLibraryTest, TakenPortFailsTheStartAndLeavesNothingBehind) {
    struct Case {
        bool controlTaken;
        std::string expected;
    };
    const Case cases[] = {
        {true, "failed to start control WebSocket on 127.0.0.1:" + std::to_string(control_)},
        {false, "failed to start telemetry WebSocket on 127.0.0.1:" + std::to_string(telemetry_)},
    };
    for (const auto& c : cases) {
        Engine e = makeEngine(opts(1, 0, 0), portArgs());
        {
            qmtest::PortHolder holder(c.controlTaken ? control_ : telemetry_);
            EXPECT_EQ(api().qm_engine_start(e.get()), -3);
            EXPECT_EQ(api().qm_engine_last_error(e.get()), c.expected);
            EXPECT_EQ(api().qm_engine_is_running(e.get()), 0);
            if (!c.controlTaken) {
                EXPECT_FALSE(qmtest::portListening(control_)) << "control server stopped again";
            }
        }
        EXPECT_EQ(api().qm_engine_start(e.get()), 0) << "instance name and ports are free again";
    }
}

TEST_F(EngineLibraryTest, ConfigurationLayersThroughTheInterface) {
    const fs::path ini = dir_ / "engine.ini";
    qmtest::writeFile(ini, "port=5000\nbind=127.0.0.3\nws_token=ini-token\n");
    struct Case {
        std::optional<std::string> envPort;
        std::vector<const char*> args;
        int port;
        const char* bind;
        const char* token;
    };
    const Case cases[] = {
        {"6000", {"--port", "7000"}, 7000, "127.0.0.3", "ini-token"},
        {"6000", {}, 6000, "127.0.0.3", "ini-token"},
        {"", {}, 5000, "127.0.0.3", "ini-token"},
        {"6000", {"--port"}, 6000, "127.0.0.3", "ini-token"},
        {std::nullopt, {"--bind", "", "--ws-token", ""}, 5000, "127.0.0.3", ""},
        {std::nullopt, {"--port=7000", "-b", "127.0.0.4"}, 5000, "127.0.0.4", "ini-token"},
    };
    ScopedEnv config{{"DAW_CONFIG", ini.string()}};
    for (const auto& c : cases) {
        ScopedEnv env{{"DAW_PORT", c.envPort}};
        Engine e = makeEngine(opts(0, 0, 0), c.args);
        ASSERT_EQ(api().qm_engine_start(e.get()), 0);
        EXPECT_EQ(api().qm_engine_control_port(e.get()), c.port);
        EXPECT_STREQ(api().qm_engine_bind_address(e.get()), c.bind);
        EXPECT_STREQ(api().qm_engine_ws_token(e.get()), c.token);
    }
}

TEST_F(EngineLibraryTest, LegacyDataIsImportedAtStart) {
    const fs::path legacy = dir_ / "legacy";
    qmtest::writeFile(legacy / "presets" / "warm.json", "{}");
    ScopedEnv env{{"DAW_LEGACY_DIR", legacy.string()}, {"DAW_DATA_DIR", (dir_ / "data").string()}};
    Engine e = makeEngine(opts(0, 0, 0));
    ASSERT_EQ(api().qm_engine_start(e.get()), 0);
    EXPECT_EQ(qmtest::readFile(dir_ / "data" / "presets" / "warm.json"), "{}");
    EXPECT_TRUE(fs::exists(dir_ / "data" / ".legacy_migrated"));
}

TEST_F(EngineLibraryTest, InProcessFramesReturnCodes) {
    const auto good = versionFrame(22);
    Engine off = makeEngine(opts(0, 0, 0));
    size_t length = 0;
    EXPECT_EQ(api().qm_engine_submit_frame(off.get(), good.data(), good.size()), -6);
    EXPECT_EQ(api().qm_engine_poll_frame(off.get(), nullptr, nullptr, nullptr, 0, &length), -6);
    EXPECT_EQ(api().qm_engine_wait_frame(off.get(), 0), -6);
    EXPECT_EQ(api().qm_engine_set_frame_callback(off.get(), nullptr, nullptr), -6);

    Engine e = makeEngine(opts(0, 0, 1));
    EXPECT_EQ(api().qm_engine_submit_frame(e.get(), good.data(), good.size()), -2) << "before start";
    EXPECT_EQ(api().qm_engine_poll_frame(e.get(), nullptr, nullptr, nullptr, 0, &length), 0);
    EXPECT_EQ(api().qm_engine_poll_frame(e.get(), nullptr, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(api().qm_engine_wait_frame(e.get(), -5), 0) << "a negative wait returns at once";

    ASSERT_EQ(api().qm_engine_start(e.get()), 0);
    const std::uint8_t lengthOne[] = {0, 1, 0, 0, 0};
    EXPECT_EQ(api().qm_engine_submit_frame(e.get(), good.data(), 4), -1);
    EXPECT_EQ(api().qm_engine_submit_frame(e.get(), lengthOne, sizeof lengthOne), -1);
    EXPECT_EQ(api().qm_engine_submit_frame(e.get(), nullptr, 9), -1);
    takeStartUpFrames(e.get());
    EXPECT_EQ(api().qm_engine_submit_frame(e.get(), good.data(), good.size()), 0);
    EXPECT_EQ(takeThroughMarker(e.get()), std::vector<int>{}) << "version 22 gets no answer";
}

TEST_F(EngineLibraryTest, RefusedFramesAreAnsweredThroughPolling) {
    struct Case {
        std::vector<std::uint8_t> frame;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {versionFrame(21), 7, "protocol version mismatch"},
        {frame(0, {22, 0, 0, 0, 0}), 2, "malformed payload"},
        {frame(18, {}), 1, "unhandled message type"},
        {frame(123, {1, 0}), 1, "unhandled message type"},
    };
    Engine e = makeEngine(opts(0, 0, 1));
    ASSERT_EQ(api().qm_engine_start(e.get()), 0);
    takeStartUpFrames(e.get());
    for (const auto& c : cases) {
        ASSERT_EQ(api().qm_engine_submit_frame(e.get(), c.frame.data(), c.frame.size()), 0);
        ASSERT_EQ(api().qm_engine_wait_frame(e.get(), kFrameWaitMs), 1);
        size_t length = 0;
        ASSERT_EQ(api().qm_engine_poll_frame(e.get(), nullptr, nullptr, nullptr, 0, &length), -5);
        std::vector<std::uint8_t> small(length - 1);
        size_t again = 0;
        ASSERT_EQ(api().qm_engine_poll_frame(e.get(), nullptr, nullptr, small.data(), small.size(), &again), -5);
        EXPECT_EQ(again, length) << "the frame stays queued";
        std::vector<std::uint8_t> buffer(length);
        uint32_t channel = 99;
        uint64_t client = 0;
        ASSERT_EQ(api().qm_engine_poll_frame(e.get(), &channel, &client, buffer.data(), buffer.size(), &again), 1);
        EXPECT_EQ(channel, 0u);
        EXPECT_EQ(client, 0u) << "errors reach every control client";
        EXPECT_EQ(errorOf(buffer), std::make_pair(c.code, std::string(c.text)));
        EXPECT_EQ(api().qm_engine_poll_frame(e.get(), nullptr, nullptr, nullptr, 0, &again), 0);
    }
}

std::vector<std::uint8_t> callAudio(std::uint8_t slot, bool release, std::vector<std::uint8_t> packets) {
    std::vector<std::uint8_t> payload{slot, static_cast<std::uint8_t>(release ? 1 : 0),
                                      static_cast<std::uint8_t>(packets.size()), 0, 0, 0};
    payload.insert(payload.end(), packets.begin(), packets.end());
    return frame(179, payload);
}

std::vector<std::uint8_t> callAudioMulti(std::vector<std::uint8_t> slots) {
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(slots.size()), 0, 0, 0};
    for (auto slot : slots) payload.insert(payload.end(), {slot, 2, 0, 0, 0, 0xAA, 0xBB});
    return frame(228, payload);
}

TEST_F(EngineLibraryTest, CallAudioSkipsTheQueueOnlyForValidSlots) {
    struct Case {
        std::vector<std::uint8_t> frame;
        bool reachesSession;  // the session answers each of these with an error
    };
    const Case cases[] = {
        {callAudio(3, true, {}), false},
        {callAudio(2, false, {1, 2, 3}), false},
        {callAudio(8, false, {1}), true},
        {callAudioMulti({1, 2}), false},
        {callAudioMulti({1, 9}), true},
        {frame(179, {3, 0}), true},
    };
    Engine e = makeEngine(opts(0, 0, 1));
    ASSERT_EQ(api().qm_engine_start(e.get()), 0);
    takeStartUpFrames(e.get());
    for (const auto& c : cases) {
        ASSERT_EQ(api().qm_engine_submit_frame(e.get(), c.frame.data(), c.frame.size()), 0);
        if (c.reachesSession) {
            EXPECT_GT(errorOf(nextFrame(e.get())).first, 0) << "an S2C_Error answers a frame of " << c.frame.size() << " bytes";
        }
        EXPECT_EQ(takeThroughMarker(e.get()), std::vector<int>{}) << "frame of " << c.frame.size() << " bytes";
    }
}

struct CallbackState {
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    uint64_t client = 0;
    qm_engine* engine = nullptr;
    bool clearInside = false;
};

void recordFrame(void* user, uint32_t, uint64_t client, const uint8_t*, size_t) {
    auto* s = static_cast<CallbackState*>(user);
    if (s->clearInside) {
        EXPECT_EQ(api().qm_engine_set_frame_callback(s->engine, nullptr, nullptr), 0);
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    s->client = client;
    ++s->calls;
    s->called.notify_all();
}

TEST_F(EngineLibraryTest, CallbackReceivesFramesInsteadOfTheQueue) {
    Engine e = makeEngine(opts(0, 0, 1));
    CallbackState state;
    state.engine = e.get();
    state.clearInside = true;  // clearing from inside the callback must not deadlock
    ASSERT_EQ(api().qm_engine_set_frame_callback(e.get(), &recordFrame, &state), 0);
    ASSERT_EQ(api().qm_engine_start(e.get()), 0);
    const auto bad = versionFrame(1);
    ASSERT_EQ(api().qm_engine_submit_frame(e.get(), bad.data(), bad.size()), 0);
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        ASSERT_TRUE(state.called.wait_for(lock, std::chrono::milliseconds(kFrameWaitMs), [&] { return state.calls > 0; }));
        EXPECT_EQ(state.client, 0u) << "the greeting and the error go to every control client";
    }

    takeStartUpFrames(e.get());
    ASSERT_EQ(api().qm_engine_submit_frame(e.get(), bad.data(), bad.size()), 0);
    EXPECT_EQ(errorOf(nextFrame(e.get())).first, 7) << "with the callback gone, frames queue again";
    std::lock_guard<std::mutex> lock(state.mutex);
    EXPECT_EQ(state.calls, 1);
    EXPECT_EQ(api().qm_engine_dropped_frames(e.get()), 0u);
}

TEST_F(EngineLibraryTest, LastErrorIsCopiedPerThread) {
    Engine first = makeEngine(opts(0, 0, 0));
    Engine second = makeEngine(opts(0, 0, 0));
    ASSERT_EQ(api().qm_engine_start(first.get()), 0);
    ASSERT_EQ(api().qm_engine_start(second.get()), -3);
    const char* mine = api().qm_engine_last_error(second.get());
    std::string theirs;
    std::thread([&] { theirs = api().qm_engine_last_error(first.get()); }).join();
    EXPECT_EQ(theirs, "");
    EXPECT_STREQ(mine, "another engine is already running in this process");
}

}  // namespace
