#include "graph/float_audio_io.h"
#include "graph/rt_event_queue.h"
#include "graph/tests/jack_dummy.h"
#include "graph/tests/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

#include <RtAudio.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace daw {
namespace {

using namespace std::chrono_literals;

const std::string kUnavailable = "[audio] selected device is unavailable; refusing to use a default device";

// Polls until pred holds; false only when a generous deadline passes first.
bool waitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Counter {
    std::atomic<int> renders{0};
    std::atomic<int> lastFrames{0};
    FloatAudioIO::RenderFunction fn() {
        return [this](const float* const*, float* const* out, std::int32_t frames) {
            out[0][0] = 0.5f;
            lastFrames = frames;
            ++renders;
        };
    }
};

TEST(HeadlessAudio, ListsItsOneDeviceAndDisabledObjectsNone) {
    FloatAudioIO io(true);
    io.setHeadless(true);
    const auto devices = io.probeDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, 1u);
    EXPECT_EQ(devices[0].name, "Null Audio (headless)");
    EXPECT_EQ(devices[0].inputChannels, 2u);
    EXPECT_EQ(devices[0].outputChannels, 2u);
    EXPECT_TRUE(devices[0].isDefaultInput && devices[0].isDefaultOutput);
    EXPECT_EQ(devices[0].sampleRates, (std::vector<std::uint32_t>{44100, 48000}));
    EXPECT_EQ(devices[0].preferredSampleRate, 48000u);
    EXPECT_EQ(io.probeDevices().size(), 1u);

    FloatAudioIO off(false);
    off.setHeadless(true);
    Counter counter;
    EXPECT_TRUE(off.probeDevices().empty());
    EXPECT_FALSE(off.start(0, 0, 1, 2, 48000, 256, counter.fn(), 0, 0, "", ""));
    EXPECT_FALSE(off.isRunning());
}

TEST(HeadlessAudio, ClocksBlocksAtItsPeriodAndRefusesOtherNames) {
    EXPECT_EQ(FloatAudioIO::headlessPeriod(512, 48000).count(), 10666666);
    EXPECT_EQ(FloatAudioIO::headlessPeriod(256, 48000).count(), 5333333);

    struct Case {
        std::string in, out;
        bool starts;
    };
    const Case names[] = {{"", "", true},
                          {"Null Audio (headless)", "Null Audio (headless)", true},
                          {"Speakers (USB)", "", false},
                          {"", "null audio (headless)", false}};
    for (const auto& c : names) {
        test::LogCapture log;
        FloatAudioIO io(true);
        io.setHeadless(true);
        Counter counter;
        EXPECT_EQ(io.start(0, 0, 1, 2, 48000, 256, counter.fn(), 0, 0, c.in, c.out), c.starts) << c.in << "|" << c.out;
        EXPECT_EQ(io.isRunning(), c.starts);
        EXPECT_EQ(log.has(qmlog::Error, kUnavailable), !c.starts);
        io.stop();
        EXPECT_FALSE(io.isRunning());
    }

    // Buffer frames 0 and rate 0 give 512-frame blocks every 10.67 ms: about 94 blocks a second.
    FloatAudioIO io(true);
    io.setHeadless(true);
    Counter counter;
    ASSERT_TRUE(io.start(0, 0, 1, 2, 0, 0, counter.fn(), 0, 0, "", ""));
    EXPECT_EQ(io.inputDeviceId(), 1u);
    EXPECT_EQ(io.outputDeviceId(), 1u);
    EXPECT_EQ(io.capacityFrames(), 512u);
    // The timer thread never runs ahead of its clock: it catches up at most 8 late blocks, so 40
    // blocks take at least 31 periods however the machine is loaded (slower is always possible).
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return counter.renders >= 40; }));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    io.stop();
    EXPECT_EQ(counter.lastFrames, 512);
    EXPECT_GE(elapsed, 31 * FloatAudioIO::headlessPeriod(512, 48000));
}

TEST(HeadlessAudio, ThrowingRenderIsSilencedCountedAndPosted) {
    auto& ring = RtEventQueue::instance();
    RtEventQueue::Event e;
    while (ring.pop(e)) {
    }
    const auto before = ring.postedCount(RtEventQueue::kRenderException);

    FloatAudioIO io(true);
    io.setHeadless(true);
    std::atomic<int> calls{0};
    ASSERT_TRUE(io.start(0, 0, 2, 2, 48000, 64, [&](const float* const*, float* const* out, std::int32_t) {
        out[0][0] = 1.0f;
        ++calls;
        throw std::runtime_error("render fault");
    }, 0, 0, "", ""));
    ASSERT_TRUE(waitUntil([&] { return calls >= 3; }));
    io.stop();
    EXPECT_GE(io.problemCount(), 3u);
    EXPECT_GE(ring.postedCount(RtEventQueue::kRenderException) - before, 3u);
    ASSERT_TRUE(ring.pop(e));
    EXPECT_EQ(e.type, RtEventQueue::kRenderException);
    EXPECT_EQ(e.a, 1);

    // The stream callback on the same object: interleaving, status bits, a throwing render, and a
    // block longer than the buffers, which is silenced without rendering.
    std::vector<float> in(64 * 2), out(128 * 2, 9.0f);
    for (int i = 0; i < 64; ++i) in[static_cast<std::size_t>(i) * 2 + 1] = 0.25f;
    const int callsBefore = calls;
    const auto problems = io.problemCount();
    EXPECT_EQ(FloatAudioIO::streamCallback(out.data(), in.data(), 64, 0.0, 2, &io), 0);
    EXPECT_EQ(calls, callsBefore + 1);
    EXPECT_EQ(io.problemCount(), problems + 2);  // the status bits and the failed render
    EXPECT_EQ(out[0], 0.0f);
    ASSERT_TRUE(ring.pop(e) && ring.pop(e));
    while (ring.pop(e)) {
    }
    std::fill(out.begin(), out.end(), 9.0f);
    EXPECT_EQ(FloatAudioIO::streamCallback(out.data(), in.data(), 128, 0.0, 0, &io), 0);
    EXPECT_EQ(calls, callsBefore + 1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(ring.pop(e));
}

TEST(DeviceAudio, RunsARealDuplexStreamThroughJack) {
    qmtest::JackDummy jack("qm_graph_test", [] {
        try {
            RtAudio probe(RtAudio::UNIX_JACK);
            return probe.getDeviceCount() > 0;
        } catch (...) {
            return false;
        }
    });
    if (!jack.ready()) GTEST_SKIP() << "jackd with the dummy driver could not be started here";

    FloatAudioIO io(true);
    const auto devices = io.probeDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_GE(devices[0].id, 1u);
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.inputChannels >= 2 && d.outputChannels >= 2; }));

    {
        test::LogCapture log;
        Counter counter;
        EXPECT_FALSE(io.start(0, 0, 1, 2, 48000, 256, counter.fn(), 0, 0, "No Such Interface", ""));
        EXPECT_TRUE(log.has(qmlog::Error, kUnavailable));
        EXPECT_EQ(counter.renders, 0);
    }

    // A duplex stream, then an output-only one (the render function still runs, with no input planes).
    for (int inputs : {2, 0}) {
        Counter counter;
        test::LogCapture log;
        ASSERT_TRUE(io.start(0, 0, inputs, 2, 48000, 256, counter.fn(), 0, 0, "", "")) << inputs;
        EXPECT_TRUE(io.isRunning());
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
            return l.second.rfind("[audio-start +", 0) == 0 && l.second.ends_with("ms] audio stream running");
        }));
        // While the stream is open the device list comes from the cache, without a new probe.
        EXPECT_EQ(io.probeDevices().size(), devices.size());
        EXPECT_FALSE(log.hasPrefix(qmlog::Info, "[audio-probe] full device metadata probe started"));
        EXPECT_TRUE(waitUntil([&] { return counter.renders > 10; })) << inputs;
        io.stop();
        EXPECT_FALSE(io.isRunning());
        EXPECT_EQ(counter.lastFrames, 256);
        EXPECT_GE(io.outputDeviceId(), 1u);
    }
}

}  // namespace
}  // namespace daw
