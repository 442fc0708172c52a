// The call bridge's threads against each other under ThreadSanitizer: the audio thread writes
// blocks while the pump runs, the command thread changes settings, plays announcements, takes
// packets and stops and starts the bridge.

#include "graph/call_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace daw {
namespace {

std::atomic<std::uint64_t> gCaptured{0};
std::atomic<std::uint64_t> gRendered{0};

std::int32_t roomRead(std::uint32_t, std::int16_t* out, std::int32_t capacity, std::uint64_t*) {
    const auto pending = gRendered.exchange(0);
    const auto n = static_cast<std::int32_t>(std::min<std::uint64_t>(pending, static_cast<std::uint64_t>(capacity)));
    for (std::int32_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(i);
    return n;
}
std::int32_t capture(const std::int16_t*, std::uint32_t frames) {
    gCaptured.fetch_add(frames);
    return 1;
}
std::int32_t captureStereo(const std::int16_t*, std::uint32_t frames) { return capture(nullptr, frames); }
std::int32_t ok() { return 1; }
std::int32_t render(std::uint32_t frames) {
    gRendered.fetch_add(frames);
    return 1;
}
std::atomic<int> gPackets{0};
std::int32_t readEncoded(std::uint8_t* buffer, std::int32_t capacity) {
    if (capacity < 5 || gPackets.fetch_add(1) % 3 != 0) return 0;
    const std::uint8_t record[5] = {1, 0, 0, 0, 7};
    std::copy(record, record + 5, buffer);
    return 5;
}
std::int32_t enqueue(std::uint32_t, const std::uint8_t*, std::int32_t length) { return length; }
std::int32_t slotCall(std::uint32_t) { return 1; }
std::int32_t muted(std::int32_t) { return 1; }
std::int32_t stats(std::uint32_t* record) {
    record[4] = 20;
    const std::uint64_t produced = gCaptured.load() / 960;
    std::memcpy(reinterpret_cast<std::uint8_t*>(record) + 40, &produced, 8);
    return 0;
}
std::int32_t channels(std::uint32_t) { return 0; }
std::int32_t bypass(std::uint32_t) { return 0; }

TEST(CallBridgeRace, AudioPumpAndCommandThreads) {
    CallCoreFunctions f{};
    f.readDecodedRoomPcm = roomRead;
    f.capturePcm = capture;
    f.hostStart = ok;
    f.hostStop = ok;
    f.hostRender = render;
    f.readEncodedFrames = readEncoded;
    f.enqueueEncodedFramesForSource = enqueue;
    f.releaseSource = slotCall;
    f.hostSetMuted = muted;
    f.getEncoderStats = stats;
    f.captureStereoPcm = captureStereo;
    f.setEncoderChannels = channels;
    f.setVoiceDspBypass = bypass;

    CallBridge bridge;
    std::atomic<std::int64_t> fill{0};
    std::string error;
    auto sink = [&](const float*, std::size_t n) { fill.fetch_add(static_cast<std::int64_t>(n)); };
    ASSERT_TRUE(bridge.start(f, sink, error, 44100.0, [&] { return fill.load(); }));

    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> block(441, 0.2f);
        bool on = false;
        while (!done.load()) {
            bridge.writeCaptureBlock(block.data(), block.size());
            bridge.writeStereoBlock(nullptr, block.data(), nullptr, block.size());
            bridge.setAutoBypass(on = !on);
            fill.fetch_sub(std::min<std::int64_t>(fill.load(), 441));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<float> tone(4800, 0.1f);
    for (int round = 0; round < 30; ++round) {
        std::uint64_t id = 0;
        bridge.playAnnouncement(tone.data(), tone.size(), id, error);
        bridge.setStereoSend(round % 2 == 0 ? 2 : 1, true);
        bridge.setMuted(round % 3 == 0);
        bridge.setEncoderTuning(true, 64, 5, true);
        bridge.setVoiceDspBypass(round % 2 == 1);
        bridge.setMusicProfile(round % 4 == 0);
        const std::uint8_t data[4] = {1, 2, 3, 4};
        bridge.pushRemoteFrames(1, data, sizeof data);
        std::vector<std::uint8_t> packet;
        while (bridge.takeOutgoingPackets(packet)) bridge.recycleBuffer(std::move(packet));
        if (round % 10 == 9) {
            bridge.stop();
            ASSERT_TRUE(bridge.start(f, sink, error, 48000.0, [&] { return fill.load(); }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done.store(true);
    audio.join();
    bridge.stop();
    EXPECT_GT(gCaptured.load(), 0u);
}

}  // namespace
}  // namespace daw
