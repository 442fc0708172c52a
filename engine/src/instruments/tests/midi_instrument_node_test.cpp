#include "instruments/midi_instrument_node.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// Records what the node's port worker sends, per port name.
struct SentBytes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> messages;

    // Waits (generously) until `count` messages have arrived.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(3), [&] { return messages.size() >= count; });
    }
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(messages);
    }
};

class FakeDevice final : public RtMidiDevice {
public:
    FakeDevice(SentBytes& sink, std::vector<std::string> outputs) : sink_(sink), outputs_(std::move(outputs)) {}
    std::vector<std::string> listInputs() override { return {}; }
    std::vector<std::string> listOutputs() override { return outputs_; }
    bool openInput(unsigned, InputCallback) override { return false; }
    void closeInput() override {}
    bool openOutput(unsigned port) override {
        open_ = port < outputs_.size() ? outputs_[port] : "";
        return !open_.empty();
    }
    void closeOutput() override { open_.clear(); }
    bool isOutputOpen() const override { return !open_.empty(); }
    bool openVirtualOutput(const std::string&) override { return false; }
    void send(const std::uint8_t* bytes, std::size_t length) override {
        {
            std::lock_guard<std::mutex> lock(sink_.mutex);
            sink_.messages.emplace_back(open_, std::vector<std::uint8_t>(bytes, bytes + length));
        }
        sink_.changed.notify_all();
    }
    std::string api() const override { return "fake"; }

private:
    SentBytes& sink_;
    std::vector<std::string> outputs_;
    std::string open_;
};

struct Harness {
    SentBytes sent;
    MidiInstrumentNode node{[this] { return std::make_unique<FakeDevice>(sent, std::vector<std::string>{"p", "clk"}); }};
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;

    explicit Harness(int maxBlock = 512, int channels = 2, int bufferFrames = 2048) {
        node.prepare(48000, maxBlock);
        buffers.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(bufferFrames), 0.0f));
        for (auto& b : buffers) pointers.push_back(b.data());
    }
    // One block as the graph runs it.
    bool block(int frames) {
        const bool active = node.isActive(true, frames);
        const daw::ChannelView out{pointers.data(), static_cast<std::int32_t>(pointers.size())};
        if (active) {
            node.process({}, out, frames);
        } else {
            for (auto& b : buffers) std::fill(b.begin(), b.end(), 0.0f);
        }
        return active;
    }
    float peak(std::size_t channel, int from = 0, int to = -1) const {
        const auto& b = buffers[channel];
        float p = 0.0f;
        for (int i = from; i < (to < 0 ? static_cast<int>(b.size()) : to); ++i) p = std::max(p, std::fabs(b[static_cast<std::size_t>(i)]));
        return p;
    }
};

std::string project(const std::string& tracks, const std::string& clips, const std::string& ux = "") {
    std::string text = R"({"tempoMap":[[0,120,0]],"midiTracks":[)" + tracks + R"(],"midiClips":[)" + clips + "]";
    if (!ux.empty()) text += R"(,"ux":)" + ux;
    return text + "}";
}

TEST(MidiInstrumentNode, OutputChannelsAndBlockLengths) {
    struct Case {
        int channels, maxBlock, frames;
    } cases[] = {{1, 512, 512}, {3, 512, 512}, {2, 1024, 2048}};
    for (const auto& c : cases) {
        Harness h(c.maxBlock, c.channels, c.frames);
        ASSERT_TRUE(h.node.liveNoteOn(0, 60, 100));
        EXPECT_TRUE(h.block(c.frames));
        EXPECT_GT(h.peak(0, 0, std::min(c.frames, c.maxBlock)), 0.0f) << c.channels;
        if (c.channels >= 2) {
            EXPECT_GT(h.peak(1, 0, std::min(c.frames, c.maxBlock)), 0.0f);
        }
        if (c.channels == 3) {
            EXPECT_EQ(h.peak(2), 0.0f);
        }
        if (c.frames > c.maxBlock) {
            EXPECT_EQ(h.peak(0, c.maxBlock), 0.0f);  // cut to the prepared block
        }
        EXPECT_EQ(h.node.lastFrames(), std::min(c.frames, c.maxBlock));
    }
}

TEST(MidiInstrumentNode, ProjectNotesPlayAndStoppingReleasesThem) {
    Harness h;
    std::string error;
    ASSERT_TRUE(h.node.setProjectJson(
        project(R"({"id":1,"slot":"builtin","slotId":"keys"},{"id":2,"slot":"builtin","slotId":"kit"})",
                R"({"id":10,"track":1,"start":0,"len":96000,"notes":[[11,0,96000,60,100,0,0,0]]},
                   {"id":20,"track":2,"start":0,"len":960,"notes":[[21,0,100,38,100,0,9,0]]})"),
        error))
        << error;
    EXPECT_TRUE(h.node.hasScheduledEvents());
    h.node.transportPlaying.store(true);
    for (int b = 0; b < 8; ++b) {
        h.node.transportSeconds.store(b * 512 / 48000.0);
        EXPECT_TRUE(h.block(512));
    }
    EXPECT_TRUE(h.node.slotSounding(1));
    EXPECT_EQ(h.node.drumKit().activeVoices(), 1);  // channel 9 plays the kit from a synthesiser slot
    h.node.transportPlaying.store(false);
    int blocks = 0;
    while (h.block(512) && blocks < 400) ++blocks;
    EXPECT_LT(blocks, 400);  // the held note was released, its tail ended, the node went idle
    EXPECT_FALSE(h.node.slotSounding(1));
}

TEST(MidiInstrumentNode, AnEmptyProjectClearsSchedulesAndPads) {
    TempFolder dir;
    const auto tone = writeWavFixture(dir.path / "tone.wav", std::vector<float>(4800, 0.5f), 48000);
    Harness h;
    std::string error;
    const std::string ux = R"({"p":[{"n":40,"f":")" + tone + R"("},{"n":128,"f":"x"},{"n":"7","f":"x"}],"sq":[[36,"Kick",")" +
                           tone + R"(",0,0,0,0],[37,"Empty",""]]})";
    ASSERT_TRUE(h.node.setProjectJson(project(R"({"id":1})", R"({"id":10,"track":1,"len":960,"notes":[[11,0,10,60,1,0,0,0]]})", ux),
                                      error))
        << error;
    EXPECT_NE(h.node.drumKit().noteSample(40), nullptr);
    EXPECT_NE(h.node.drumKit().padSample(0), nullptr);
    EXPECT_EQ(h.node.drumKit().padSample(1), nullptr);
    const PadSample* kept = h.node.drumKit().padSample(0);
    ASSERT_TRUE(h.node.setProjectJson(project(R"({"id":1})", "", ux), error));
    EXPECT_EQ(h.node.drumKit().padSample(0), kept);  // unchanged settings reload nothing
    EXPECT_FALSE(h.node.hasScheduledEvents());
    ASSERT_TRUE(h.node.setProjectJson("{}", error));
    EXPECT_EQ(h.node.drumKit().noteSample(40), nullptr);
    EXPECT_EQ(h.node.drumKit().padSample(0), nullptr);
    EXPECT_FALSE(h.node.setProjectJson("[]", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(h.node.projectText(), "{}");
}

TEST(MidiInstrumentNode, LiveRingDropsTheOverflowAndTheLearnMapsAController) {
    Harness h;
    for (int i = 0; i < 257; ++i) h.node.liveNoteOn(0, 60, 100);
    EXPECT_EQ(h.node.counters().liveDrops, 1u);
    h.block(512);
    EXPECT_EQ(h.node.synth(1).soundingVoices(), 1);  // 256 note ons of one key retrigger one voice
    EXPECT_TRUE(h.node.liveNoteOn(20, 36, 0));         // channel 20: pad 5 on channel 9, velocity 1

    const float cutoff = h.node.synth(1).current().cutoffHz;
    h.node.armControllerLearn(ccTargetIndex("cutoff"), 0.0f, 1.0f);
    h.node.liveControlChange(0, 74, 127);
    EXPECT_EQ(h.node.controllerMapToJson(), R"([{"cc":74,"hi":1.0,"lo":0.0,"t":"cutoff"}])");
    EXPECT_EQ(h.node.lastLearnedController(), 74);
    h.block(512);
    EXPECT_EQ(h.node.synth(1).current().cutoffHz, cutoff);  // the learning message changes nothing
    h.node.liveControlChange(0, 74, 0);
    h.block(512);
    EXPECT_NEAR(h.node.synth(1).current().cutoffHz, 60.0f, 1e-3);
    h.node.setControllerMapEntry(74, 20, 0, 1);
    EXPECT_EQ(h.node.controllerMapToJson(), "[]");
    h.node.setPreset(3);
    h.block(512);
    EXPECT_TRUE(h.node.synth(1).current().softClip);
    EXPECT_EQ(h.node.synth(1).current().osc2Semitones, -12.0f);
}

TEST(MidiInstrumentNode, LiveSysexIsCheckedBeforeItEntersTheRing) {
    Harness h;
    std::vector<std::uint8_t> good{0xF0, 0x7E, 0x01, 0xF7}, bad{0xF0, 0x80, 0xF7}, huge(4097, 0x01);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    h.node.liveSysex(good.data(), good.size());
    h.node.liveSysex(bad.data(), bad.size());
    h.node.liveSysex(huge.data(), huge.size());
    EXPECT_EQ(h.node.counters().sysexRejected, 2u);
    for (int i = 0; i < 20; ++i) h.node.liveSysex(good.data(), good.size());
    EXPECT_EQ(h.node.counters().sysexDropped, 5u);  // 16 staging slots
    h.block(512);
    h.node.liveSysex(good.data(), good.size());
    EXPECT_EQ(h.node.counters().sysexDropped, 5u);  // the block freed them
}

TEST(MidiInstrumentNode, LiveRouteSendsToThePortInsteadOfTheInstruments) {
    Harness h;
    h.node.setLiveRoute("p", 3);
    h.node.liveNoteOn(0, 60, 100);
    h.block(512);
    EXPECT_EQ(h.peak(0), 0.0f);
    ASSERT_TRUE(h.sent.waitFor(1));
    const auto sent = h.sent.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "p");
    EXPECT_EQ(sent[0].second, (std::vector<std::uint8_t>{0x93, 60, 100}));
}

TEST(MidiInstrumentNode, MidiClockStartsOrContinuesFromTheSongPosition) {
    struct Case {
        double from;
        std::vector<std::vector<std::uint8_t>> first;
    } cases[] = {{0.0, {{0xFA}, {0xF8}}}, {8.0, {{0xF2, 0x40, 0x00}, {0xFB}, {0xF8}}}};
    for (const auto& c : cases) {
        Harness h;
        std::string error;
        ASSERT_TRUE(h.node.setProjectJson(project("", ""), error));
        h.node.setClockPort("clk");
        h.node.transportPlaying.store(true);
        // 24 ticks per quarter note at 120 bpm: one tick every 1000 samples.
        for (int b = 0; b < 4; ++b) {
            h.node.transportSeconds.store(c.from + b * 512 / 48000.0);
            h.block(512);
        }
        // 2048 samples hold 3 ticks (0, 1000, 2000 samples after the start).
        const bool arrived = h.sent.waitFor(c.first.size() + 2);
        const auto sent = h.sent.take();
        EXPECT_TRUE(arrived) << sent.size();
        std::vector<std::vector<std::uint8_t>> bytes;
        for (const auto& m : sent) {
            EXPECT_EQ(m.first, "clk");
            bytes.push_back(m.second);
        }
        std::vector<std::vector<std::uint8_t>> want = c.first;
        want.push_back({0xF8});
        want.push_back({0xF8});
        EXPECT_EQ(bytes, want) << c.from;
    }
}

}  // namespace

namespace {

// Without an ALSA sequencer or a running JACK server the device has no MIDI layer: it lists no
// ports and opens none, and nothing throws. With one, its lists are whatever the system has.
TEST(RtMidiDevice, WithoutAMidiLayerTheDeviceIsEmptyAndQuiet) {
    auto device = makeRtMidiDevice();
    ASSERT_NE(device, nullptr);
    if (device->api() != "none") GTEST_SKIP() << "a MIDI layer runs here: " << device->api();
    EXPECT_TRUE(device->listInputs().empty());
    EXPECT_TRUE(device->listOutputs().empty());
    EXPECT_FALSE(device->openOutput(0));
    EXPECT_FALSE(device->openInput(0, [](const std::uint8_t*, std::size_t) {}));
    EXPECT_FALSE(device->isOutputOpen());
    EXPECT_FALSE(device->openVirtualOutput("mine"));
    const std::uint8_t note[3] = {0x90, 60, 100};
    device->send(note, 3);
    EXPECT_TRUE(isOwnStudioPortName("Quillmere Vuduvu"));
    EXPECT_FALSE(isOwnStudioPortName("Quillmere Vuduvu 2"));
    registerOwnVirtualPortName("Quillmere Vuduvu 2");
    EXPECT_TRUE(isOwnStudioPortName("Quillmere Vuduvu 2"));
}

}  // namespace

namespace {

using Messages = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// Plays the harness for `blocks` blocks of 512 frames from `from` seconds, then stops for one.
Messages playAndStop(Harness& h, double from, int blocks, std::size_t expect) {
    h.node.transportPlaying.store(true);
    for (int b = 0; b < blocks; ++b) {
        h.node.transportSeconds.store(from + b * 512 / 48000.0);
        h.block(512);
    }
    h.node.transportPlaying.store(false);
    h.block(512);
    EXPECT_TRUE(h.sent.waitFor(expect));
    return h.sent.take();
}

TEST(MidiInstrumentNode, ExternalTracksProgramChangesAndTheClockStop) {
    Harness h;
    std::string error;
    // A note on an external port from 0 to 1000 samples (one eighth of a quarter at 120 bpm = 120 ticks).
    ASSERT_TRUE(h.node.setProjectJson(project(R"({"id":1,"slot":"ext","slotId":"p","ch":2})",
                                              R"({"id":2,"track":1,"len":960,"notes":[[3,0,24,60,99,0,0,0]]})"),
                                      error))
        << error;
    EXPECT_EQ(h.node.portNames(), std::vector<std::string>{"p"});
    h.node.setClockPort("clk");
    const Messages sent = playAndStop(h, 0.0, 2, 6);
    Messages onP, onClk;
    for (const auto& m : sent) (m.first == "p" ? onP : onClk).push_back(m);
    ASSERT_EQ(onP.size(), 2u);
    EXPECT_EQ(onP[0].second, (std::vector<std::uint8_t>{0x92, 60, 99}));
    EXPECT_EQ(onP[1].second, (std::vector<std::uint8_t>{0x82, 60, 0}));
    // Start, the ticks at 0 and 1000, and one stop.
    ASSERT_EQ(onClk.size(), 4u);
    EXPECT_EQ(onClk.front().second, std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(onClk.back().second, std::vector<std::uint8_t>{0xFC});

    h.node.sendProgramChange("p", 1, -1, -1, 5);
    h.node.sendProgramChange("p", 1, 3, 4, -1);
    h.node.sendProgramChange("", 1, 3, 4, 5);
    ASSERT_TRUE(h.sent.waitFor(3));
    const Messages program = h.sent.take();
    ASSERT_EQ(program.size(), 3u);
    EXPECT_EQ(program[0].second, (std::vector<std::uint8_t>{0xC1, 5}));
    EXPECT_EQ(program[1].second, (std::vector<std::uint8_t>{0xB1, 0, 3}));
    EXPECT_EQ(program[2].second, (std::vector<std::uint8_t>{0xB1, 32, 4}));
}

TEST(MidiInstrumentNode, DropFrameTimeCodeSkipsTheFirstFramesOfAMinute) {
    // 29.97 fps: frames counted without drops become the time code's frame labels.
    struct Case {
        int frame;
        int minutes, secs, frames;
    } cases[] = {{1800, 1, 0, 2},     // a new minute skips frames 0 and 1
                 {17982, 10, 0, 0}};  // every tenth minute keeps them
    for (const auto& c : cases) {
        Harness h;
        h.node.setMtcPort("clk", 2);
        h.node.transportPlaying.store(true);
        const double start = c.frame / (30000.0 / 1001.0);
        for (int b = 0; b < 8; ++b) {  // 400.4 samples a quarter frame: ten of them
            h.node.transportSeconds.store(start + b * 512 / 48000.0);
            h.block(512);
        }
        ASSERT_TRUE(h.sent.waitFor(10));
        const Messages sent = h.sent.take();
        int frames = -1, secs = -1, minutes = -1;
        for (std::size_t i = 0; i + 8 <= sent.size() && frames < 0; ++i) {
            if (sent[i].second.size() != 2 || (sent[i].second[1] >> 4) != 0) continue;
            const auto nibble = [&](std::size_t k) { return sent[i + k].second[1] & 15; };
            frames = nibble(0) | (nibble(1) << 4);
            secs = nibble(2) | (nibble(3) << 4);
            minutes = nibble(4) | (nibble(5) << 4);
            EXPECT_EQ(nibble(7) >> 1, 2);  // the rate bits
        }
        EXPECT_EQ(minutes, c.minutes) << c.frame;
        EXPECT_EQ(secs, c.secs) << c.frame;
        EXPECT_EQ(frames, c.frames) << c.frame;
    }
}

}  // namespace
