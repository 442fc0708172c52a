// The real-time path driven block by block from the test thread: the graph's shape, the sub-block
// cut of the device callback and its failure handling, transport, binding, monitoring, clip
// playback, the room-tone capture and the latency probe.

#include "core/daw_engine.h"
#include "core/engine_graph.h"
#include "instruments/midi_instrument_node.h"
#include "engine_test_util.h"
#include "graph/rt_event_queue.h"
#include "../../graph/tests/log_capture.h"
#include "base/data_paths.h"
#include "storage/audio_preferences.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace daw {
namespace {

// Records the frames of every block it is handed; throws on the block numbered `throwAt` (1-based).
class RecordingFeed : public TranscriptFeed {
public:
    void push(const float*, std::int32_t frames, std::uint64_t, std::uint64_t, std::int64_t, double) override {
        blocks.push_back(frames);
        if (static_cast<int>(blocks.size()) == throwAt) throw std::runtime_error("feed failed");
    }
    std::vector<std::int32_t> blocks;
    int throwAt = 0;
};

// An engine whose graph is prepared for 256 frames at 48 kHz, driven by calls to render().
struct Rig {
    DawEngine engine{true};
    std::vector<float> in0 = std::vector<float>(4096, 0.0f);
    std::vector<float> left = std::vector<float>(4096, 0.0f), right = std::vector<float>(4096, 0.0f);
    Rig() {
        EXPECT_TRUE(test::startHeadless(engine, 256, 48000.0));
        engine.stop();
    }
    void run(std::int32_t frames, bool withInput = true) {
        const float* inputs[1] = {in0.data()};
        float* outputs[2] = {left.data(), right.data()};
        engine.render(withInput ? inputs : nullptr, outputs, frames);
    }
};

TEST(EngineGraph, FixedShapeAndEmptyDelayLines) {
    Rig rig;
    ASSERT_TRUE(rig.engine.resetToEmptySession());
    rig.engine.prepareGraph();
    EngineGraph& g = rig.engine.engineGraph();
    EXPECT_EQ(g.graph.nodeCount(), 286);
    EXPECT_EQ(g.micInputId, 0);
    EXPECT_EQ(g.busSumIds[0], 1);
    EXPECT_EQ(g.outputGainId, 9);
    for (const auto& strip : g.strips)
        for (RouteNode* route : strip.routes) {
            EXPECT_EQ(route->selectedDestination.load(), 0);
            EXPECT_EQ(route->delayLine(0).capacity(), 0);
        }
    // Strips past the track list exist without a track.
    EXPECT_EQ(g.strips[11].clip->track, nullptr);
}

TEST(EngineGraph, ChainLatencySizesEveryRouteDelayLine) {
    Rig rig;
    FxChainEdit edit;
    edit.kind = FxChainEdit::Insert;
    edit.target = 0;
    edit.slot.latencySamples = 30000;
    ASSERT_TRUE(rig.engine.editFxChain(std::move(edit)));
    rig.engine.prepareGraph();
    EngineGraph& g = rig.engine.engineGraph();
    for (const auto& strip : g.strips)
        for (RouteNode* route : strip.routes) ASSERT_EQ(route->delayLine(0).capacity(), 24000);
    for (std::size_t b = 1; b < kBusSlots; ++b)
        for (RouteNode* route : g.buses[b].routes) ASSERT_EQ(route->delayLine(1).capacity(), 24000);
    // The other strips' routes to the master wait for the slow one.
    rig.run(256);
    EXPECT_EQ(g.strips[0].routes[0]->latencySamples(), 0);
    EXPECT_EQ(g.strips[1].routes[0]->latencySamples(), 24000);
}

TEST(EngineGraph, DelayLinesGrowOnlyAndClamp) {
    RouteNode route(0);
    route.reserveDelay(24000);
    EXPECT_EQ(route.delayLine(0).capacity(), 24000);
    route.reserveDelay(100);
    EXPECT_EQ(route.delayLine(1).capacity(), 24000);
    route.setCompensationDelay(30000);
    EXPECT_EQ(route.latencySamples(), 24000);
}

TEST(EngineRender, SubBlocksAndAFailingSubBlock) {
    Rig rig;
    RecordingFeed feed;
    rig.engine.setTranscriptFeed(&feed);
    rig.engine.setTranscriptionEnabled(true);
    rig.run(640);
    EXPECT_EQ(feed.blocks, (std::vector<std::int32_t>{256, 256, 128}));

    // The armed track is monitored, so its live input reaches the device output.
    rig.engine.setTrackMonitoring(0, true);
    std::fill(rig.in0.begin(), rig.in0.end(), 0.5f);
    test::LogCapture log;
    feed.blocks.clear();
    feed.throwAt = 2;
    const auto before = rig.engine.renderSequence();
    rig.run(640);
    EXPECT_EQ(feed.blocks.size(), 2u);  // the third sub-block never ran
    EXPECT_EQ(rig.engine.renderSequence(), before + 2);
    EXPECT_EQ(rig.engine.callbackFaults(), 1u);
    EXPECT_NE(rig.left[255], 0.0f);
    for (int i = 256; i < 640; ++i) ASSERT_EQ(rig.left[i], 0.0f) << i;
    EXPECT_TRUE(log.waitFor(qmlog::Warning, "[rt] exception in the audio callback; block silenced (a=1 b=0)"));
    rig.engine.setTranscriptFeed(nullptr);
}

TEST(EngineRender, TransportSeekAndLoop) {
    Rig rig;
    rig.engine.setLoop(true, 2.0, 4.0);
    rig.engine.setTimelinePlaying(true);
    rig.engine.requestSeek(4.25);
    rig.run(256);
    EXPECT_DOUBLE_EQ(rig.engine.timelinePlayhead(), 2.25 + 256 / 48000.0);
    rig.engine.requestSeek(-1.0);
    rig.run(256);
    EXPECT_DOUBLE_EQ(rig.engine.timelinePlayhead(), 2.25 + 512 / 48000.0);
    rig.engine.setTimelinePlaying(false);
    rig.engine.requestSeek(0.0);
    rig.run(256);
    EXPECT_EQ(rig.engine.timelinePlayhead(), 0.0);
}

TEST(EngineRender, UnmonitoredMasterIsSilentOnTheDeviceButMetered) {
    Rig rig;
    std::fill(rig.in0.begin(), rig.in0.end(), 0.5f);
    for (int i = 0; i < 40; ++i) rig.run(256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(rig.left[i], 0.0f);
    EXPECT_GT(rig.engine.masterMeter().levelDb(), -20.0f);
    EXPECT_GT(rig.engine.masterLoudness().momentaryLufs(), -70.0);
    EXPECT_EQ(rig.engine.trackMeterMode(0), 1);  // the armed track meters its input
}

TEST(EngineRender, SoloSendsTheOthersNowhere) {
    Rig rig;
    rig.engine.setTrackSoloed(0, true);
    rig.engine.setTrackSoloed(1, true);
    rig.run(256);
    EngineGraph& g = rig.engine.engineGraph();
    EXPECT_EQ(g.strips[0].routes[0]->selectedDestination.load(), 0);
    EXPECT_EQ(g.strips[1].routes[0]->selectedDestination.load(), 0);
    EXPECT_EQ(g.strips[2].routes[0]->selectedDestination.load(), RouteNode::kNoDestination);
    EXPECT_FALSE(g.strips[2].clip->audible);
}

TEST(EngineSources, RoomToneCaptureCompletesAtFiveSeconds) {
    Rig rig;
    rig.engine.requestRoomTone(1);
    for (int i = 0; i < 937; ++i) rig.run(256);  // 239872 samples
    EXPECT_TRUE(rig.engine.roomToneCapturing());
    rig.run(127);
    EXPECT_FALSE(rig.engine.roomToneReady());
    rig.run(1);
    EXPECT_TRUE(rig.engine.roomToneReady());
    EXPECT_FALSE(rig.engine.roomToneCapturing());
}

TEST(EngineSources, LatencyProbeOnALoopbackAndWithoutSignal) {
    LatencyProbe probe;
    probe.start(4);
    std::vector<float> delayLine(480, 0.0f), out0(256), out1(256), in0(256);
    std::size_t at = 0;
    for (int block = 0; block < 2000 && probe.state() == LatencyProbe::Running; ++block) {
        std::fill(out0.begin(), out0.end(), 0.0f);
        std::fill(out1.begin(), out1.end(), 0.0f);
        // The input hears the output of 480 frames ago (the previous blocks' output).
        for (int i = 0; i < 256; ++i) in0[i] = delayLine[(at + i) % 480];
        const float* inputs[1] = {in0.data()};
        float* outputs[2] = {out0.data(), out1.data()};
        probe.process(inputs, outputs, 256, 48000.0);
        for (int i = 0; i < 256; ++i) delayLine[(at + i) % 480] = out0[i];
        at = (at + 256) % 480;
    }
    EXPECT_EQ(std::string(LatencyProbe::stateName(probe.state())), "done");
    ASSERT_EQ(probe.resultCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_GE(probe.result(i), 480);
        EXPECT_LE(probe.result(i), 528);
    }

    LatencyProbe silent;
    silent.start(1);
    for (int block = 0; block < 4000 && silent.state() == LatencyProbe::Running; ++block) {
        std::fill(out0.begin(), out0.end(), 0.0f);
        float* outputs[2] = {out0.data(), out1.data()};
        silent.process(nullptr, outputs, 256, 48000.0);
    }
    EXPECT_EQ(std::string(LatencyProbe::stateName(silent.state())), "nosignal");
    EXPECT_EQ(silent.pingsSent(), 36);
}

TEST(ClipPlayback, ActivityRoomToneAndSum) {
    SampleLibrary library;
    const auto buffer = library.addBuffer(std::vector<float>(48000, 0.25f), 1, 48000, "tone");
    EngineAudioTrack track;
    EngineClip clip;
    clip.bufferId = buffer;
    clip.timelineStart = 1.0;
    clip.duration = 0.5;
    track.clips.push_back(clip);
    ClipPlaybackNode node(&track, &library);
    node.prepare(48000.0, 256);
    node.playing = true;
    node.playheadSeconds = 1.0 - 256 / 48000.0;  // the block ends where the clip starts
    EXPECT_FALSE(node.isActive(true, 256));
    node.playheadSeconds = 1.0;
    EXPECT_TRUE(node.isActive(false, 256));

    // A one-sample room tone repeats that sample in a gap, ramping in over 20 ms.
    const float tone[1] = {0.5f};
    node.playheadSeconds = 3.0;
    node.roomTone = tone;
    node.roomToneFrames = 1;
    node.roomToneFill = true;
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    for (int i = 0; i < 8; ++i) node.process(ChannelView{}, ChannelView{outs, 2}, 256);
    EXPECT_FLOAT_EQ(l[255], 0.5f);
    EXPECT_FLOAT_EQ(r[100], 0.5f);

    SumNode sum;
    std::vector<float> a(4, 1.0f), b(4, 2.0f), o0(4), o1(4), o2(4, 9.0f);
    float* ins[2] = {a.data(), b.data()};
    float* sumOuts[3] = {o0.data(), o1.data(), o2.data()};
    sum.process(ChannelView{ins, 2}, ChannelView{sumOuts, 3}, 4);
    EXPECT_EQ(o0[3], 1.0f);
    EXPECT_EQ(o1[3], 2.0f);
    EXPECT_EQ(o2[3], 0.0f);
}

TEST(EngineStart, BlockSizeRequests) {
    DawEngine engine{true};
    engine.audio().setHeadless(true);
    const struct {
        std::uint32_t request;
        std::uint32_t expected;
    } cases[] = {{8192, 4096}, {0, 4096}, {1, 1}, {0, 1}, {256, 256}};
    for (const auto& c : cases) {
        ASSERT_TRUE(engine.start(0, 0, 0, "", "", c.request, 0.0)) << c.request;
        EXPECT_EQ(engine.blockSize(), c.expected) << c.request;
        engine.stop();
    }
    DawEngine offline{false};
    EXPECT_FALSE(offline.start(0, 0, 0, "", "", 256, 48000.0));
}

TEST(EngineRender, PlaysAClipThroughTheGraph) {
    Rig rig;
    const auto buffer = rig.engine.sampleLibrary().addBuffer(std::vector<float>(96000, 0.5f), 2, 48000, "clip");
    rig.engine.insertClipFromBuffer(0, buffer, 0.0, 1.0);
    rig.engine.setTimelinePlaying(true);
    rig.run(256, false);
    EXPECT_GT(rig.left[100], 0.1f);
    EXPECT_GT(rig.right[100], 0.1f);
    EXPECT_EQ(rig.engine.trackMeterMode(0), 2);
    EXPECT_GT(rig.engine.trackLevel(0).levelDb(), -20.0f);
    EXPECT_DOUBLE_EQ(rig.engine.timelinePlayhead(), 256 / 48000.0);
    // Muted, the track neither plays nor reaches the master.
    rig.engine.setTrackMuted(0, true);
    rig.run(256, false);
    EXPECT_EQ(rig.left[100], 0.0f);
}

TEST(EngineMidi, LoopRegionOfTheProjectDocument) {
    DawEngine engine{true};
    const struct {
        const char* document;
        bool taken;
        bool enabled;
        double start, end;
    } cases[] = {
        {R"({"ux":{"l":[0,3840,true]}})", true, true, 0.0, 2.0},
        {R"({"ux":{"l":[960,960,1]}})", true, false, 0.0, 0.0},
        {R"({"ux":{"l":[0,3840]}})", true, false, 0.0, 0.0},
        {R"({"ux":{"l":["0",3840,1]}})", true, false, 0.0, 0.0},
        {"", true, false, 0.0, 0.0},
        // Refused with the parser's reason: the stored document and its loop stay.
        {"not json", false, false, 0.0, 0.0},
        {"[]", false, false, 0.0, 0.0},
        {R"({"midiTracks":[{"id":1,"name":5}]})", false, false, 0.0, 0.0},  // a member of the wrong type
    };
    std::string stored;
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(engine.setMidiProjectJson(c.document, error), c.taken) << c.document;
        EXPECT_EQ(error.empty(), c.taken) << c.document;
        if (c.taken) stored = c.document;
        EXPECT_EQ(engine.midiLoopEnabled(), c.enabled) << c.document;
        EXPECT_DOUBLE_EQ(engine.midiLoopStart(), c.start) << c.document;
        EXPECT_DOUBLE_EQ(engine.midiLoopEnd(), c.end) << c.document;
        EXPECT_EQ(engine.midiProjectText(), stored);
    }
}

TEST(EngineMidi, LiveNotesSoundOnTheArmedTracksStripAndReachTheMaster) {
    Rig rig;
    std::string error;
    ASSERT_TRUE(rig.engine.setMidiProjectJson(
        R"({"midiTracks":[{"id":1,"slot":"builtin","slotId":"piano"},{"id":2,"slot":"builtin","slotId":"keys","arm":true}]})",
        error))
        << error;
    rig.engine.prepareGraph();
    ::MidiInstrumentNode* node = rig.engine.midiInstrument();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->liveTargetSlot(), 2);  // track 2 plays on the second synthesiser lane
    ASSERT_TRUE(node->liveNoteOn(0, 60, 110));
    EXPECT_LT(rig.engine.masterMeter().levelDb(), -90.0f);
    for (int b = 0; b < 8; ++b) rig.run(256, false);
    EXPECT_GT(rig.engine.masterMeter().levelDb(), -40.0f);
    EXPECT_TRUE(node->slotSounding(2));
    EXPECT_FALSE(node->slotSounding(1));
    // A later graph preparation keeps the node and its document.
    rig.engine.prepareGraph();
    EXPECT_EQ(rig.engine.midiInstrument(), node);
    EXPECT_EQ(node->liveTargetSlot(), 2);
}

TEST(EngineMidi, AMidiTakeOfLiveNotesBecomesAClipOfTheArmedTrack) {
    {
        DawEngine unprepared{true};
        std::string error;
        EXPECT_FALSE(unprepared.startMidiRecording(error));
        EXPECT_EQ(error, "no MIDI instrument");
    }
    const auto dir = std::filesystem::temp_directory_path() / ("qm_midi_take_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir);
    const auto journal = dir / "midi" / "midi-take.journal";
    Rig rig;
    std::string error;
    EXPECT_FALSE(rig.engine.startMidiRecording(error));
    EXPECT_EQ(error, "no MIDI track is armed");
    ASSERT_TRUE(rig.engine.setMidiProjectJson(R"({"midiTracks":[{"id":4,"slot":"builtin","slotId":"keys","arm":true}]})",
                                              error));
    rig.engine.prepareGraph();
    ::MidiInstrumentNode* node = rig.engine.midiInstrument();
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(rig.engine.startMidiRecording(error)) << error;
    node->liveNoteOn(0, 67, 90);
    rig.run(256, false);
    node->liveNoteOff(0, 67);
    rig.run(256, false);
    EXPECT_TRUE(std::filesystem::exists(journal));  // the take journals into the data folder
    rig.engine.stopMidiRecording();
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_FALSE(rig.engine.midiRecordingActive());
    const auto clips = rig.engine.takeMidiTakeResults();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].track, 4u);
    ASSERT_EQ(clips[0].notes.size(), 1u);
    EXPECT_EQ(clips[0].notes[0].pitch, 67);
    EXPECT_EQ(clips[0].notes[0].velocity, 90);
    EXPECT_TRUE(rig.engine.takeMidiTakeResults().empty());
    setDataDirOverride({});
    std::filesystem::remove_all(dir);
}

TEST(EngineMidi, TheMetronomeClicksOnTheDocumentsTempo) {
    // Clicks counted over two seconds of playback: 120 bpm by default, then the document's 60 bpm.
    struct Case {
        const char* document;
        int clicks;
    } cases[] = {{"", 4}, {R"({"tempoMap":[[0,60,0]]})", 2}};
    for (const auto& c : cases) {
        Rig rig;
        std::string error;
        ASSERT_TRUE(rig.engine.setMidiProjectJson(c.document, error)) << error;
        MetronomeSettings settings;
        settings.enabled = true;
        settings.accent = false;
        rig.engine.setMetronomeSettings(settings);
        rig.engine.setTimelinePlaying(true);
        EngineGraph& g = rig.engine.engineGraph();
        int clicks = 0;
        bool sounding = false;
        for (int b = 0; b < 375; ++b) {  // 2 s of 256-frame blocks
            rig.run(256, false);
            const ChannelView master = g.graph.outputView(g.outputGainId);
            float peak = 0.0f;
            for (int i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(master.channels[0][i]));
            if (peak > 0.01f && !sounding) ++clicks;
            sounding = peak > 0.0005f;
        }
        EXPECT_EQ(clicks, c.clicks) << c.document;
    }
}

TEST(EngineChains, FullChainWhileRunningAndTheEditorThreadRefusal) {
    DawEngine engine{true};
    ASSERT_TRUE(test::startHeadless(engine));
    const auto insert = [&] {
        FxChainEdit edit;
        edit.kind = FxChainEdit::Insert;
        edit.target = 0;
        edit.slot.name = "slot";
        return engine.editFxChain(std::move(edit));
    };
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(insert()) << i;
    EXPECT_FALSE(insert());
    engine.stop();
    EXPECT_TRUE(insert());  // stopped, the chain grows

    test::LogCapture log;
    std::thread editor([&] {
        engine.setEditorThread(std::this_thread::get_id());
        EXPECT_FALSE(insert());
    });
    editor.join();
    EXPECT_EQ(engine.refusedCalls(), 1u);
    EXPECT_TRUE(log.has(qmlog::Error,
                        "[engine] DawEngine::editFxChain called on the plug-in editor UI thread: refused (it would wait "
                        "for the edit lock while the thread that holds it waits for this one). Use a control thread."));
    std::lock_guard<std::recursive_mutex> lock(engine.modelMutex());
    EXPECT_EQ(engine.tracks()[0].fxChain.slots.size(), 33u);
}

std::string midiProject(const std::vector<int>& ids) {
    std::string text = R"({"midiTracks":[)";
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(ids[i]) + R"(,"slot":"builtin","slotId":"piano"})";
    return text + "]}";
}

TEST(EngineMidi, StripRoutingOwnersAndSlots) {
    DawEngine engine{true};
    std::string error;
    ASSERT_TRUE(engine.setMidiProjectJson(midiProject({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), error));
    for (std::uint64_t id = 1; id <= 10; ++id) EXPECT_EQ(engine.midiStripTarget(id), 128 + 5 + id) << id;
    EXPECT_EQ(engine.midiStripTarget(11), 128u + 15u);
    EXPECT_EQ(engine.midiStripOwners()[15], 10u);

    // The owner of strip 8 leaves; a new track takes strip 8 and it loses its effects.
    FxChainEdit insert;
    insert.kind = FxChainEdit::Insert;
    insert.target = 128 + 8;
    ASSERT_TRUE(engine.editFxChain(std::move(insert)));
    ASSERT_TRUE(engine.setMidiProjectJson(midiProject({1, 2, 4, 5, 6, 7, 8, 9, 10, 12}), error));
    EXPECT_EQ(engine.midiStripTarget(12), 128u + 8u);
    {
        std::lock_guard<std::recursive_mutex> lock(engine.modelMutex());
        EXPECT_TRUE(engine.midiStrips()[8].fxChain.slots.empty());
    }
    EXPECT_TRUE(engine.setMidiTrackMix(12, 7.0f, -3.0f));
    EXPECT_EQ(engine.midiStrips()[8].gain.load(), 4.0f);
    EXPECT_EQ(engine.midiStrips()[8].pan.load(), -1.0f);
    EXPECT_FALSE(engine.setMidiTrackMix(99, 1.0f, 0.0f));

    EXPECT_FALSE(engine.setInstrumentSlot(nullptr, error, 4, "x"));
    EXPECT_EQ(error, "no such instrument slot");
}


TEST(EngineGenerators, SpecLocksMacrosAndJson) {
    DawEngine engine{true};
    auto generators = std::make_shared<test::FakeGenerators>();
    engine.setGeneratorTracks(generators);
    engine.setTrackInputSource(0, kInputGenerator, 0);
    std::string error;
    EXPECT_FALSE(engine.setGeneratorTrack(1, GeneratorSpec{}, error));
    EXPECT_EQ(error, "this track is not an ambient generator track");
    EXPECT_TRUE(engine.setGeneratorTrack(0, GeneratorSpec{}, error)) << error;

    engine.setTakeRecording(true);
    EXPECT_FALSE(engine.setGeneratorTrack(0, GeneratorSpec{}, error));
    EXPECT_EQ(error, "style, seed, ending and length are locked while recording (they regenerate the piece)");
    EXPECT_FALSE(engine.auditionGenerator(0, true, error));
    EXPECT_EQ(error, "a take is recording");
    engine.setTakeRecording(false);

    EXPECT_TRUE(engine.setGeneratorMacro(0, 2, 1.5f));
    EXPECT_FALSE(engine.setGeneratorMacro(0, 6, 0.5f));
    const auto list = nlohmann::json::parse(engine.generatorTracksJson());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["index"], 0);
    EXPECT_EQ(list[0]["spec"]["macros"], nlohmann::json::parse(R"({"2":1.0})"));
    EXPECT_EQ(list[0]["spec"]["style"], "deep-space");

    engine.setAmbientFollowMode("Chords");
    EXPECT_EQ(engine.ambientFollowMode(), "free");
    engine.setAmbientFollowMode("bass");
    EXPECT_EQ(engine.ambientFollowMode(), "bass");
}

TEST(EngineStart, SavedDevicePairIsWrittenOnlyAfterASuccessfulStart) {
    const auto dir = std::filesystem::temp_directory_path() / ("qm_start_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir);
    AudioPreferences saved;
    saved.InputDeviceName = "Old In";
    saved.InputDeviceId = 7;
    saved.InputChannel = 4;
    saved.LivestreamUsername = "kept";
    ASSERT_TRUE(saved.save());

    DawEngine offline{false};
    EXPECT_FALSE(offline.startWithSavedDevices("In", "Out", 3, 1, 256, 48000.0));
    EXPECT_EQ(AudioPreferences::load().InputDeviceName, "Old In");

    DawEngine engine{true};
    engine.audio().setHeadless(true);
    const std::string name = FloatAudioIO::kHeadlessName;
    ASSERT_TRUE(engine.startWithSavedDevices(name, name, 3, 1, 256, 48000.0));
    engine.stop();
    const auto now = AudioPreferences::load();
    EXPECT_EQ(now.InputDeviceName, name);
    EXPECT_EQ(now.OutputDeviceName, name);
    EXPECT_EQ(now.InputDeviceId, engine.audio().inputDeviceId());
    EXPECT_EQ(now.InputChannel, 0);
    EXPECT_EQ(now.OutputChannel, 1);
    EXPECT_EQ(now.LivestreamUsername, "kept");
    setDataDirOverride({});
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace daw
