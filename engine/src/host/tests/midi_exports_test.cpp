// The exported MIDI families through the shared library, opened with dlopen as the app opens it:
// the engine created with its servers off on the null audio device.

#include "engine_api.h"
#include "graph/tests/jack_dummy.h"
#include "host/qm_midi.h"
#include "test_env.h"

#include <RtMidi.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using qmtest::EngineApi;
using qmtest::ScopedEnv;
using qmtest::TempDir;

#define QM_MIDI_API(X)                                                                                              \
    X(qm_midi_note_on) X(qm_midi_note_off) X(qm_midi_panic) X(qm_midi_set_preset) X(qm_midi_set_project_json)      \
    X(qm_midi_get_project_json) X(qm_midi_strip_mix) X(qm_midi_strip_peak) X(qm_midi_strip_target)                 \
    X(qm_midi_drum_pad_loaded) X(qm_midi_input_count) X(qm_midi_input_name) X(qm_midi_last_error)                  \
    X(qm_midirec_arm) X(qm_midirec_state) X(qm_midirec_start) X(qm_midirec_stop) X(qm_midirec_take_results)        \
    X(qm_midirec_retro_to_json) X(qm_midirec_clear_journal) X(qm_midirec_cc) X(qm_midirec_set_options)             \
    X(qm_midirec_set_latency_ms) X(qm_midirec_step_input) X(qm_midirec_step_poll) X(qm_midi_stats_json)            \
    X(qm_midirec_free_string) X(qm_midiout_send_program) X(qm_midiout_stats_json) X(qm_midi_ext_return_set)        \
    X(qm_gen_set_spec) X(qm_gen_set_macro) X(qm_gen_state_json) X(qm_gen_free_string) X(qm_midi_input_open)      \
    X(qm_midi_input_close) X(qm_midiport_list_json) X(qm_midiport_recent_json) X(qm_midiport_select_output)       \
    X(qm_midiport_set_zone) X(qm_midiport_set_channel_mask) X(qm_midiport_set_enabled)

struct MidiApi {
#define QM_MIDI_MEMBER(name) decltype(&::name) name = nullptr;
    QM_MIDI_API(QM_MIDI_MEMBER)
#undef QM_MIDI_MEMBER

    static const MidiApi& get() {
        static const MidiApi api = [] {
            void* lib = ::dlopen(QM_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (lib == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
            MidiApi loaded;
#define QM_MIDI_LOAD(name)                                                              \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));             \
    if (loaded.name == nullptr) throw std::runtime_error("missing export " #name);
            QM_MIDI_API(QM_MIDI_LOAD)
#undef QM_MIDI_LOAD
            return loaded;
        }();
        return api;
    }
};

const EngineApi& api() { return EngineApi::get(); }
const MidiApi& midi() { return MidiApi::get(); }

struct EngineDeleter {
    void operator()(qm_engine* e) const { api().qm_engine_destroy(e); }
};
using Engine = std::unique_ptr<qm_engine, EngineDeleter>;

// A text the library handed out: copied and freed at once; "<null>" when none was given.
std::string take(char* text) {
    if (text == nullptr) return "<null>";
    std::string copy = text;
    midi().qm_midirec_free_string(text);
    return copy;
}

// Generous, for a loaded machine: a condition that never comes true fails the test here.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::yield();
    }
    return false;
}

class MidiExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string d = dir_.path().string();
        env_.isolateEngineFolders(d, "miditest");
        for (const char* name : {"DAW_DATA_DIR", "DAW_CONFIG", "DAW_WS_TOKEN"}) env_.set(name, std::nullopt);
        qm_engine_options options{20, 0, 0, 0, 0};
        const char* args[] = {"--null-audio"};
        engine_.reset(api().qm_engine_create(&options, 1, args));
        ASSERT_NE(engine_, nullptr);
    }

    void start() {
        ASSERT_EQ(api().qm_engine_start(h()), 0) << api().qm_engine_last_error(h());
        // The MIDI instrument comes with the first preparation of the audio graph.
        ASSERT_TRUE(waitUntil([&] { return midi().qm_midirec_state(h()) >= 0; })) << "no MIDI instrument";
    }

    qm_engine* h() { return engine_.get(); }
    std::string lastError() { return api().qm_engine_last_error(h()); }

    TempDir dir_;
    ScopedEnv env_;
    Engine engine_;
};

TEST_F(MidiExportsTest, FrameCodesOutValuesAndTheStoredProject) {
    double peak = 1.0;
    EXPECT_EQ(midi().qm_midi_strip_peak(h(), 0, nullptr), -1);
    EXPECT_EQ(midi().qm_midi_strip_peak(nullptr, 0, &peak), -1);
    EXPECT_EQ(midi().qm_midi_strip_peak(h(), 0, &peak), -2);
    EXPECT_EQ(peak, -100.0);
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(midi().qm_midi_get_project_json(h(), &text), -2);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(midi().qm_midi_input_count(nullptr), 0);
    ASSERT_NE(midi().qm_midi_input_name(h(), -1), nullptr);
    EXPECT_STREQ(midi().qm_midi_input_name(h(), -1), "");
    EXPECT_STREQ(midi().qm_midi_last_error(), "");

    start();
    for (int strip : {16, -1}) {
        peak = 1.0;
        EXPECT_EQ(midi().qm_midi_strip_peak(h(), strip, &peak), -1) << strip;
        EXPECT_EQ(peak, -100.0) << strip;
    }
    EXPECT_EQ(midi().qm_midi_strip_peak(h(), 15, &peak), 0);
    EXPECT_LE(peak, 0.0);

    EXPECT_EQ(midi().qm_midi_get_project_json(h(), &text), 0);
    EXPECT_EQ(take(text), "");
    const std::string project =
        R"({"midiTracks":[{"id":9,"name":"Keys","slot":"builtin"}],"midiClips":[] , "nextId":10})";
    ASSERT_EQ(midi().qm_midi_set_project_json(h(), project.c_str()), 0) << lastError();
    EXPECT_EQ(midi().qm_midi_get_project_json(h(), &text), 0);
    EXPECT_EQ(take(text), project) << "the accepted text, byte for byte";
    EXPECT_EQ(midi().qm_midi_set_project_json(h(), "[]"), -1);
    EXPECT_FALSE(lastError().empty());
    EXPECT_EQ(midi().qm_midi_get_project_json(h(), &text), 0);
    EXPECT_EQ(take(text), project) << "a refused project keeps the previous one";

    const std::int32_t target = midi().qm_midi_strip_target(h(), 9);
    EXPECT_GE(target, 128);
    EXPECT_LE(target, 143);
    EXPECT_EQ(midi().qm_midi_strip_mix(h(), 9, 10.0, -3.0), 0);
    EXPECT_EQ(midi().qm_midi_strip_mix(h(), 777, 1.0, 0.0), -1);
    EXPECT_EQ(midi().qm_midi_strip_target(h(), 777), -1);

    EXPECT_EQ(midi().qm_midi_drum_pad_loaded(h(), 128), 0);
    EXPECT_EQ(midi().qm_midi_drum_pad_loaded(h(), -1), 0);
    EXPECT_EQ(midi().qm_midi_note_on(h(), 0, 60, 100), 0);
    EXPECT_EQ(midi().qm_midi_note_off(h(), 0, 60), 0);
    EXPECT_EQ(midi().qm_midi_set_preset(h(), 3), 0);
    EXPECT_EQ(midi().qm_midi_panic(h()), 0);
    EXPECT_EQ(midi().qm_midi_note_on(nullptr, 0, 60, 100), -1);
}

TEST_F(MidiExportsTest, ATakeBecomesOneClipOfTheArmedTrack) {
    start();
    ASSERT_EQ(midi().qm_midirec_arm(h(), 5, 1), 0);
    ASSERT_EQ(midi().qm_midirec_step_input(h(), 1), 0);
    ASSERT_EQ(midi().qm_midirec_start(h(), -5.0, 0, 0.0, 0.0), 0) << lastError();
    EXPECT_EQ(midi().qm_midirec_state(h()), 7) << "armed, recording, retrospective capture on";
    EXPECT_EQ(midi().qm_midirec_start(h(), 0.0, 0, 0.0, 0.0), -1);
    EXPECT_EQ(lastError(), "already recording");

    ASSERT_EQ(midi().qm_midi_note_on(h(), 0, 60, 100), 0);
    std::string steps;
    char* text = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (midi().qm_midirec_step_poll(h(), &text) != 0) return false;
        steps = take(text);
        return steps != "[]";
    }));
    EXPECT_EQ(steps, R"([{"ch":0,"pitch":60,"vel":100}])");
    EXPECT_EQ(midi().qm_midirec_step_poll(h(), &text), 0);
    EXPECT_EQ(take(text), "[]");

    // The controller follows the note off through the same live input: once it is recorded, the
    // note off is too. Its value 300 arrives as 127.
    ASSERT_EQ(midi().qm_midi_note_off(h(), 0, 60), 0);
    ASSERT_EQ(midi().qm_midirec_cc(h(), 0, 7, 300), 0);
    ASSERT_TRUE(waitUntil([&] {
        if (midi().qm_midirec_retro_to_json(h(), 0.0, &text) != 0) return false;
        return take(text).find(R"({"cc":7,"ev":[[)") != std::string::npos;
    }));

    ASSERT_EQ(midi().qm_midirec_stop(h(), &text), 0) << lastError();
    const auto result = nlohmann::json::parse(take(text));
    ASSERT_EQ(result["midiClips"].size(), 1u) << result.dump();
    const auto& clip = result["midiClips"][0];
    EXPECT_EQ(clip["id"], 1);
    EXPECT_EQ(clip["track"], 5);
    ASSERT_EQ(clip["notes"].size(), 1u) << clip.dump();
    // [id, start, length, pitch, velocity, ...]
    EXPECT_GE(clip["notes"][0][2].get<long>(), 1);
    EXPECT_EQ(clip["notes"][0][3], 60);
    EXPECT_EQ(clip["notes"][0][4], 100);

    EXPECT_EQ(midi().qm_midirec_stop(h(), &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(lastError(), "not recording");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(midi().qm_midirec_take_results(h(), &text), 0);
        EXPECT_EQ(take(text), R"({"midiClips":[]})") << "stopped by the export, not by the engine's recording";
    }
}

TEST_F(MidiExportsTest, OptionsStatisticsAndJournalFolder) {
    char* text = nullptr;
    EXPECT_EQ(midi().qm_midirec_clear_journal(nullptr), -1);
    EXPECT_EQ(midi().qm_midirec_clear_journal(dir_.path().string().c_str()), 0) << "no journal there";
    EXPECT_EQ(midi().qm_midi_stats_json(h(), nullptr), -1);
    EXPECT_EQ(midi().qm_midi_stats_json(h(), &text), -2);

    start();
    EXPECT_EQ(midi().qm_midirec_set_options(h(), 1, 1, 0, 1.0, 3.0, 0.0, 0.0, 6), 0);
    EXPECT_EQ(midi().qm_midirec_set_latency_ms(h(), 900.0), 0);
    ASSERT_EQ(midi().qm_midi_stats_json(h(), &text), 0);
    const auto stats = nlohmann::json::parse(take(text));
    EXPECT_EQ(stats.size(), 15u) << stats.dump();
    EXPECT_EQ(stats["recordLatencyMs"], 500.0);
    for (const char* key : {"liveDropped", "recDropped", "sysexRejected", "sysexDropped", "sysexOutDropped",
                            "sysexOutSent", "schedOverflow", "retireLeaks", "blockFrames", "sampleRate",
                            "blockLatencyMs", "cpuLoad", "midiRecording", "countingIn"})
        EXPECT_TRUE(stats.contains(key)) << key;
    EXPECT_EQ(midi().qm_midirec_set_latency_ms(h(), -4.0), 0);
    ASSERT_EQ(midi().qm_midi_stats_json(h(), &text), 0);
    EXPECT_EQ(nlohmann::json::parse(take(text))["recordLatencyMs"], 0.0);
}

TEST_F(MidiExportsTest, OutputExternalReturnAndGenerators) {
    start();
    char* text = nullptr;
    ASSERT_EQ(midi().qm_midiout_stats_json(h(), &text), 0);
    EXPECT_EQ(take(text), R"({"dropped":0,"sent":0})");
    EXPECT_EQ(midi().qm_midiout_send_program(h(), nullptr, 0, -1, -1, 5), -1);
    EXPECT_EQ(midi().qm_midiout_send_program(h(), "", 0, -1, -1, 5), 0);
    ASSERT_EQ(midi().qm_midiout_stats_json(h(), &text), 0);
    EXPECT_EQ(take(text), R"({"dropped":0,"sent":0})") << "an empty port name sends nothing";

    struct ReturnCase {
        int left, right;
        int code;
    };
    for (const ReturnCase& c : {ReturnCase{256, 1, -1}, ReturnCase{0, -1, -1}, ReturnCase{0, 255, 0}})
        EXPECT_EQ(midi().qm_midi_ext_return_set(h(), 1, 1, 1, c.left, c.right, 40.0, 5000.0, 2), c.code)
            << c.left << "/" << c.right;

    EXPECT_EQ(midi().qm_gen_set_spec(h(), 0, "[1]"), -1);
    EXPECT_EQ(lastError(), "invalid generator JSON");
    EXPECT_EQ(midi().qm_gen_set_spec(h(), -1, "{}"), -1);
    EXPECT_EQ(midi().qm_gen_set_spec(h(), 999, R"({"style":"ambient"})"), -1);
    EXPECT_EQ(lastError(), "this track is not an ambient generator track");
    EXPECT_EQ(midi().qm_gen_set_macro(h(), 0, 6, 0.5f), -1);
    EXPECT_EQ(lastError(), "not a generator track, or macro out of range");
    ASSERT_EQ(midi().qm_gen_state_json(h(), &text), 0);
    std::string state = text;
    midi().qm_gen_free_string(text);
    EXPECT_EQ(state, "[]");
}

TEST_F(MidiExportsTest, PortExportsNeedTheHandleNotTheEngine) {
    char* text = nullptr;
    EXPECT_EQ(midi().qm_midiport_select_output(nullptr, ""), -1);
    EXPECT_EQ(midi().qm_midiport_select_output(h(), ""), 0);
    EXPECT_EQ(midi().qm_midiport_select_output(h(), "nope"), -3);
    EXPECT_EQ(midi().qm_midiport_set_zone(h(), nullptr, 0, 127, 0), -1);
    ASSERT_EQ(midi().qm_midiport_set_zone(h(), "Later Keys", 100, 20, 60), 0);
    ASSERT_EQ(midi().qm_midiport_set_channel_mask(h(), "Later Keys", 0), 0);
    ASSERT_EQ(midi().qm_midiport_list_json(h(), &text), 0);
    const auto list = nlohmann::json::parse(take(text));
    const auto waiting = std::find_if(list.begin(), list.end(), [](const auto& in) { return in["name"] == "Later Keys"; });
    ASSERT_NE(waiting, list.end()) << list.dump();
    EXPECT_EQ((*waiting)["keyLow"], 20);
    EXPECT_EQ((*waiting)["keyHigh"], 100);
    EXPECT_EQ((*waiting)["transpose"], 48);
    EXPECT_EQ((*waiting)["channelMask"], 65535);
    EXPECT_EQ((*waiting)["connected"], false);
    ASSERT_EQ(midi().qm_midiport_recent_json(h(), 0, &text), 0);
    EXPECT_EQ(take(text), R"({"events":[],"seq":0})");
    EXPECT_EQ(midi().qm_midi_input_open(h(), -1), -3);
    EXPECT_EQ(lastError(), "could not open the MIDI input");
    EXPECT_EQ(midi().qm_midi_input_close(h()), 0);
}

// A virtual port of another program, found by a scan, switched on, and a note sent into it
// reaching the engine's MIDI instrument (seen through step input). The machine has no ALSA
// sequencer here, so the ports come from a JACK server with the dummy driver.
TEST_F(MidiExportsTest, ANoteIntoARealVirtualPortReachesTheInstrument) {
    qmtest::JackDummy jack("qm_midiport_test", qmtest::jackServerAnswers);
    if (!jack.ready()) GTEST_SKIP() << "neither the ALSA sequencer nor jackd with the dummy driver can run here";
    start();
    RtMidiOut keys(RtMidi::UNIX_JACK, "qm test keys");
    keys.openVirtualPort("keys");

    std::string name;
    char* text = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        if (midi().qm_midiport_list_json(h(), &text) != 0) return false;
        for (const auto& in : nlohmann::json::parse(take(text)))
            if (in["name"].get<std::string>().find("keys") != std::string::npos) name = in["name"];
        return !name.empty();
    })) << "the scan lists the port";
    ASSERT_EQ(midi().qm_midiport_set_enabled(h(), name.c_str(), 1), 0);
    ASSERT_TRUE(waitUntil([&] {
        if (midi().qm_midiport_list_json(h(), &text) != 0) return false;
        for (const auto& in : nlohmann::json::parse(take(text)))
            if (in["name"] == name) return in["open"].get<bool>();
        return false;
    })) << "a later scan opens the switched-on port";

    ASSERT_EQ(midi().qm_midirec_step_input(h(), 1), 0);
    const std::vector<unsigned char> note{0x90, 64, 90};
    keys.sendMessage(&note);
    std::string steps;
    ASSERT_TRUE(waitUntil([&] {
        if (midi().qm_midirec_step_poll(h(), &text) != 0) return false;
        steps = take(text);
        return steps != "[]";
    }));
    EXPECT_EQ(steps, R"([{"ch":0,"pitch":64,"vel":90}])");
    ASSERT_EQ(midi().qm_midiport_recent_json(h(), 0, &text), 0);
    EXPECT_NE(take(text).find(R"("b":[144,64,90])"), std::string::npos);
    keys.closePort();
    engine_.reset();  // its JACK clients close while the server still runs
}

}  // namespace
