// The MIDI port manager over a fake device: names, zones, channel masks, the rate limit, the
// recent ring and output selection.

#include "host/midi_port_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using qm_host::MidiPortManager;

// What the fake devices share: the listed ports, the open inputs' callbacks and the output.
struct FakeSystem {
    std::vector<std::string> inputs{"N", "N", "N", "Quillmere Vuduvu"};
    std::vector<std::string> outputs{"Synth Out"};
    std::mutex mutex;
    std::vector<std::pair<unsigned, RtMidiDevice::InputCallback>> open;
    std::atomic<int> outputOpen{-1};
    std::atomic<int> sent{0};

    RtMidiDevice::InputCallback callbackOf(unsigned port) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [p, cb] : open)
            if (p == port) return cb;
        return {};
    }
};

class FakeDevice final : public RtMidiDevice {
public:
    explicit FakeDevice(FakeSystem& system) : system_(system) {}
    std::vector<std::string> listInputs() override { return system_.inputs; }
    std::vector<std::string> listOutputs() override { return system_.outputs; }
    bool openInput(unsigned port, InputCallback callback) override {
        std::lock_guard<std::mutex> lock(system_.mutex);
        system_.open.emplace_back(port, std::move(callback));
        return true;
    }
    void closeInput() override {}
    bool openOutput(unsigned port) override {
        system_.outputOpen = static_cast<int>(port);
        return true;
    }
    void closeOutput() override { system_.outputOpen = -1; }
    bool isOutputOpen() const override { return system_.outputOpen >= 0; }
    bool openVirtualOutput(const std::string&) override { return false; }
    void send(const std::uint8_t*, std::size_t) override { ++system_.sent; }
    std::string api() const override { return "fake"; }

private:
    FakeSystem& system_;
};

struct Received {
    std::uint32_t input;
    std::vector<std::uint8_t> bytes;
};

class PortManagerTest : public ::testing::Test {
protected:
    PortManagerTest()
        : ports_([this](std::uint32_t input, const std::uint8_t* b, std::size_t n) {
                     std::lock_guard<std::mutex> lock(mutex_);
                     received_.push_back({input, std::vector<std::uint8_t>(b, b + n)});
                 },
                 [this] { return std::make_unique<FakeDevice>(system_); }, [this] { return second_.load(); }) {}

    // Waits for a whole scan (no time limit that matters: the fake lists at once).
    void scan() { ports_.requestScan(30000); }

    std::vector<Received> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    FakeSystem system_;
    std::atomic<std::int64_t> second_{100};
    std::mutex mutex_;
    std::vector<Received> received_;
    MidiPortManager ports_;
};

TEST_F(PortManagerTest, SharedNamesAreNumberedAndTheStudiosOwnPortIsLeftOut) {
    scan();
    const auto inputs = ports_.snapshotInputs();
    ASSERT_EQ(inputs.size(), 3u);
    const char* names[] = {"N", "N #2", "N #3"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(inputs[i].slot, i);
        EXPECT_EQ(inputs[i].name, names[i]);
        EXPECT_TRUE(inputs[i].connected);
        EXPECT_FALSE(inputs[i].open);
    }
    ports_.setEnabled("Quillmere Vuduvu", true);
    EXPECT_EQ(ports_.snapshotInputs().size(), 3u);
    EXPECT_EQ(ports_.outputNames(), std::vector<std::string>{"Synth Out"});
}

TEST_F(PortManagerTest, ZonesMasksAndTransposeFilterWhatReachesTheCallback) {
    struct ZoneCase {
        int low, high, transpose;
        int keyLow, keyHigh, stored;
    };
    for (const ZoneCase& c : {ZoneCase{100, 20, 60, 20, 100, 48}, ZoneCase{-5, 300, -60, 0, 127, -48}}) {
        ports_.setZone("N #2", c.low, c.high, c.transpose);
        const auto in = ports_.snapshotInputs().at(0);
        EXPECT_EQ(in.keyLow, c.keyLow);
        EXPECT_EQ(in.keyHigh, c.keyHigh);
        EXPECT_EQ(in.transpose, c.stored);
    }
    ports_.setChannelMask("N", 0);
    EXPECT_EQ(ports_.snapshotInputs().at(1).channelMask, 0xFFFF);

    ports_.setEnabled("N", true);
    scan();
    auto input = system_.callbackOf(0);
    ASSERT_TRUE(input) << "an enabled, present input is opened by the scan";
    EXPECT_TRUE(ports_.snapshotInputs().at(1).open);

    ports_.setZone("N", 40, 127, 12);
    ports_.setChannelMask("N", 1);
    const std::vector<std::vector<std::uint8_t>> sent{
        {0x91, 60, 100},  // channel 1: masked out
        {0xF8},           // clock: passes, not kept in the recent ring
        {0x90, 30, 100},  // below the zone
        {0x80, 30, 0},    // a note off outside the zone passes
        {0x90, 120, 90},  // transposed up to 127
    };
    for (const auto& m : sent) input(m.data(), m.size());
    const auto got = received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0xF8}));
    EXPECT_EQ(got[1].bytes, (std::vector<std::uint8_t>{0x80, 42, 0}));
    EXPECT_EQ(got[2].bytes, (std::vector<std::uint8_t>{0x90, 127, 90}));
    EXPECT_EQ(got[2].input, 1u);

    ports_.setEnabled("N", false);
    EXPECT_FALSE(ports_.snapshotInputs().at(1).open) << "switching off closes at once";
}

TEST_F(PortManagerTest, RateLimitAndTheRecentRing) {
    ports_.setEnabled("N", true);
    scan();
    auto input = system_.callbackOf(0);
    ASSERT_TRUE(input);
    const std::uint8_t cc[3] = {0xB0, 7, 1};
    for (int i = 0; i < 4001; ++i) input(cc, 3);
    EXPECT_EQ(received().size(), 4000u) << "the 4,001st message in one second drops";
    second_ = 101;
    input(cc, 3);
    EXPECT_EQ(received().size(), 4001u) << "the next second accepts again";

    const auto [latest, all] = ports_.recentSince(0);
    EXPECT_EQ(latest, 4001u);
    ASSERT_EQ(all.size(), 128u);
    EXPECT_EQ(all.front().sequence, 4001u - 127u);
    EXPECT_EQ(all.back().sequence, 4001u);
    EXPECT_TRUE(ports_.recentSince(latest).second.empty());
    EXPECT_EQ(ports_.recentSince(latest - 2).second.size(), 2u);
}

TEST_F(PortManagerTest, OutputSelection) {
    EXPECT_TRUE(ports_.selectOutput(""));
    scan();
    EXPECT_FALSE(ports_.selectOutput("nope"));
    EXPECT_EQ(system_.outputOpen, -1);
    ASSERT_TRUE(ports_.selectOutput("Synth Out"));
    EXPECT_EQ(system_.outputOpen, 0);
    ports_.trySendOutput(true, 0, 60, 100);
    EXPECT_EQ(system_.sent, 1);
    EXPECT_TRUE(ports_.selectOutput(""));
    ports_.trySendOutput(true, 0, 60, 100);
    EXPECT_EQ(system_.sent, 1) << "no output open: dropped";
}

}  // namespace
