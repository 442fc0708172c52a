#pragma once
// A call bridge on the scripted core library, with a hand-driven clock and no pump thread: each
// test advances the clock and runs pump rounds itself.

#include "graph/call_bridge.h"

#include "fake_call_core.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace daw::calltest {

inline std::string fakeCorePath(const std::string& variant, const std::string& file = "libqm_fake_call_core_") {
    return std::string(QM_FAKE_CORE_DIR) + "/fake_call_core_" + variant + "/" + file + variant + ".so";
}

// The scripted core behind a table bound by the bridge's own binding.
inline FakeCallCore& boundFake(CallCoreFunctions& table) {
    setenv("QM_CALL_CORE_LIBRARY", fakeCorePath("good").c_str(), 1);
    std::string error;
    EXPECT_TRUE(CallBridge::bindCoreLibrary(table, error)) << error;
    void* handle = dlopen(fakeCorePath("good").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* control = reinterpret_cast<FakeCallCore* (*)()>(dlsym(handle, "qm_fake_call_core"));
    return *control();
}

class CallBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { fake.reset(); }
    void TearDown() override { bridge.stop(); }

    bool start(double rate = 48000.0, CallBridge::FillGauge gauge = {}) {
        std::string error;
        const bool ok = bridge.start(table, [this](const float* s, std::size_t n) { room.insert(room.end(), s, s + n); },
                                     error, rate, std::move(gauge));
        lastError = error;
        return ok;
    }
    void advance(std::chrono::microseconds d) { clock += d; }
    // Pump rounds every 5 ms of the hand clock.
    void pump(int rounds = 1, std::chrono::microseconds step = std::chrono::milliseconds(5)) {
        for (int i = 0; i < rounds; ++i) {
            advance(step);
            bridge.pumpRound();
        }
    }
    std::vector<std::uint8_t> packet(std::size_t payload, std::uint32_t records = 1) {
        std::vector<std::uint8_t> p;
        for (std::uint32_t r = 0; r < records; ++r) {
            const auto n = static_cast<std::uint32_t>(payload);
            p.insert(p.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
            p.insert(p.end(), payload, 0x55);
        }
        return p;
    }

    CallCoreFunctions table{};
    FakeCallCore& fake = boundFake(table);
    CallBridge::Clock::time_point clock{std::chrono::seconds(100)};
    CallBridge bridge{CallBridge::Options{[this] { return clock; }, false}};
    std::vector<float> room;
    std::string lastError;
};

}  // namespace daw::calltest
