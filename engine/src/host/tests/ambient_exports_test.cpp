// The ambient generator through the engine library's exported functions: the boundary's answers,
// live playback on the host's render calls, offline renders read back by sox, libsndfile and
// libebur128, and the running engine's own instrument.

#include "host/qm_ambient.h"
#include "host/tests/test_env.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qmtest::TempDir;
namespace fs = std::filesystem;

const std::string kStyles = QM_SOURCE_DIR "/engine/src/ambient/styles";

qm_ambient_track_params params(double seconds, const char* style = "deep-space") {
    return {64, 0, style, nullptr, nullptr, kStyles.c_str(), 11u, 0, seconds, 0, 0};
}

struct HandleCloser {
    void operator()(AmbientHandle* h) const { qm_ambient_destroy(h); }
};
using Handle = std::unique_ptr<AmbientHandle, HandleCloser>;

Handle makeHandle() { return Handle(qm_ambient_create(kStyles.c_str())); }

// Polls the job with a generous deadline; returns its final state.
int32_t waitForJob(AmbientHandle* h) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int32_t state = qm_ambient_render_poll(h, nullptr);
    while (state == QM_AMBIENT_RENDER_RUNNING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state = qm_ambient_render_poll(h, nullptr);
    }
    return state;
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::uint32_t u32At(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return v;
}

struct WavRead {
    SF_INFO info{};
    std::vector<float> samples;
};

WavRead readWav(const std::string& path) {
    WavRead w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (f == nullptr) return w;
    w.samples.resize(static_cast<std::size_t>(w.info.frames * w.info.channels));
    sf_readf_float(f, w.samples.data(), w.info.frames);
    sf_close(f);
    return w;
}

double loudness(const WavRead& w) {
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(w.info.channels), static_cast<unsigned long>(w.info.samplerate), EBUR128_MODE_I);
    ebur128_add_frames_float(meter, w.samples.data(), static_cast<std::size_t>(w.info.frames));
    double lufs = 0.0;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return lufs;
}

TEST(AmbientExports, NullHandleAnswersNeutrally) {
    const auto p = params(10.0);
    float buffer[4] = {1, 1, 1, 1};
    struct IntCase {
        const char* name;
        int32_t got;
        int32_t want;
    };
    const IntCase cases[] = {
        {"generate", qm_ambient_generate(nullptr, &p), -1},
        {"set_quality", qm_ambient_set_quality(nullptr, 1), -1},
        {"start", qm_ambient_start(nullptr, 0), -1},
        {"is_playing", qm_ambient_is_playing(nullptr), 0},
        {"clip_playback", qm_ambient_clip_playback(nullptr, 1), -1},
        {"is_clip_playback", qm_ambient_is_clip_playback(nullptr), 0},
        {"set_track_json", qm_ambient_set_track_json(nullptr, "{}"), -1},
        {"set_macro", qm_ambient_set_macro(nullptr, 0, 0.5f), -1},
        {"set_param", qm_ambient_set_param(nullptr, "masterGain", 0.5f), -1},
        {"note_on", qm_ambient_note_on(nullptr, 60, 0.5f, 1), -1},
        {"note_off", qm_ambient_note_off(nullptr, 60, 1), -1},
        {"cc", qm_ambient_cc(nullptr, 7, 0.5f), -1},
        {"pitch_bend", qm_ambient_pitch_bend(nullptr, 0.5f), -1},
        {"render_begin", qm_ambient_render_begin(nullptr, &p, "/tmp", "x", 16, 1.0), -1},
        {"render_poll", qm_ambient_render_poll(nullptr, nullptr), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(qm_ambient_position_sec(nullptr), 0.0);
    EXPECT_EQ(qm_ambient_body_sec(nullptr), 0.0);
    EXPECT_EQ(qm_ambient_cpu_load(nullptr), 0.0f);
    EXPECT_STREQ(qm_ambient_last_error(nullptr), "");
    EXPECT_STREQ(qm_ambient_ending(nullptr), "");
    EXPECT_STREQ(qm_ambient_sections_json(nullptr), "[]");
    EXPECT_STREQ(qm_ambient_track_json(nullptr), "");
    EXPECT_STREQ(qm_ambient_render_result(nullptr), "");
    qm_ambient_process(nullptr, buffer, buffer, 2);
    qm_ambient_stop(nullptr);
    qm_ambient_render_cancel(nullptr);
    qm_ambient_destroy(nullptr);
    EXPECT_EQ(buffer[0], 1.0f);
    EXPECT_EQ(qm_ambient_available(), 1);
    const std::string status = qm_ambient_mp3_status();
    if (qm_ambient_mp3_available() == 0) {
        EXPECT_NE(status.find("MP3 export is not built into this engine"), std::string::npos) << status;
        EXPECT_NE(status.find("QM_ENABLE_MP3_LAME"), std::string::npos) << status;
    } else {
        EXPECT_NE(status.find("MP3 export is built into this engine"), std::string::npos) << status;
    }
}

TEST(AmbientExports, ChecksAndLastErrorOfAHandle) {
    Handle h = makeHandle();
    ASSERT_TRUE(h);
    EXPECT_STREQ(qm_ambient_last_error(h.get()), "");

    auto bad = params(10.0, "no-such-style");
    EXPECT_EQ(qm_ambient_generate(h.get(), &bad), -7);
    const std::string reason = qm_ambient_last_error(h.get());
    EXPECT_FALSE(reason.empty());

    auto shortRecord = params(10.0);
    shortRecord.size = 63;
    struct Case {
        const char* name;
        int32_t got;
        int32_t want;
    };
    const auto good = params(30.0);
    const Case cases[] = {
        {"record of 63 bytes", qm_ambient_generate(h.get(), &shortRecord), -1},
        {"null record", qm_ambient_generate(h.get(), nullptr), -1},
        {"render of 63 bytes", qm_ambient_render_begin(h.get(), &shortRecord, "/tmp", "x", 16, 1.0), -1},
        {"render without a name", qm_ambient_render_begin(h.get(), &good, "/tmp", nullptr, 16, 1.0), -1},
        {"null track json", qm_ambient_set_track_json(h.get(), nullptr), -1},
        {"macro 6", qm_ambient_set_macro(h.get(), 6, 0.5f), -1},
        {"macro -1", qm_ambient_set_macro(h.get(), -1, 0.5f), -1},
        {"macro 5", qm_ambient_set_macro(h.get(), 5, 0.5f), 0},
        {"masterGain", qm_ambient_set_param(h.get(), "masterGain", 2.0f), 0},
        {"MasterGain", qm_ambient_set_param(h.get(), "MasterGain", 2.0f), -1},
        {"null parameter name", qm_ambient_set_param(h.get(), nullptr, 2.0f), -1},
        {"note on layer 9", qm_ambient_note_on(h.get(), 60, 0.8f, 9), 0},
        {"note on layer -1", qm_ambient_note_on(h.get(), 60, 0.8f, -1), 0},
        {"cc", qm_ambient_cc(h.get(), 7, 0.5f), 0},
        {"bend", qm_ambient_pitch_bend(h.get(), 3.0f), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(qm_ambient_last_error(h.get()), reason) << "refused arguments record nothing";

    EXPECT_EQ(qm_ambient_generate(h.get(), &good), 0) << qm_ambient_last_error(h.get());
    EXPECT_EQ(qm_ambient_last_error(h.get()), reason) << "a success keeps the old reason";
    EXPECT_GT(qm_ambient_total_sec(h.get()), qm_ambient_body_sec(h.get()));

    // Following: exact mode names, and the status line before anything was heard.
    EXPECT_EQ(qm_ambient_set_follow(h.get(), "Free", 0), -1);
    EXPECT_EQ(qm_ambient_set_follow(h.get(), "steer", 1), 0);
    EXPECT_EQ(qm_ambient_set_follow(h.get(), nullptr, 0), -1);
    char status[32];
    std::memset(status, 'x', sizeof status);
    EXPECT_EQ(qm_ambient_follow_status(h.get(), status, sizeof status), 4);
    EXPECT_EQ(std::string(status), "\t\t\t0");
    std::memset(status, 'x', sizeof status);
    EXPECT_EQ(qm_ambient_follow_status(h.get(), status, 1), 0);
    EXPECT_EQ(status[0], '\0');
    EXPECT_EQ(status[1], 'x');
    EXPECT_EQ(qm_ambient_follow_status(h.get(), status, 0), -1);
    EXPECT_EQ(qm_ambient_follow_status(h.get(), nullptr, 8), -1);
    EXPECT_EQ(qm_ambient_follow_status(nullptr, status, 8), -1);

    // Port names out of range are empty.
    const int32_t inputs = qm_ambient_midi_count(h.get(), 0);
    EXPECT_STREQ(qm_ambient_midi_name(h.get(), 0, -1), "");
    EXPECT_STREQ(qm_ambient_midi_name(h.get(), 0, inputs), "");
    EXPECT_EQ(qm_ambient_midi_open_input(h.get(), 99), -3);
    EXPECT_EQ(qm_ambient_midi_open_output(h.get(), -1, 1, 63), -3);

    // A room recording that is no WAV file keeps its reason.
    EXPECT_EQ(qm_ambient_load_ir(h.get(), nullptr), -1);
    EXPECT_EQ(qm_ambient_load_ir(h.get(), "/nonexistent/room.wav"), -1);
    EXPECT_STREQ(qm_ambient_last_error(h.get()), "cannot open /nonexistent/room.wav");
    qm_ambient_clear_ir(h.get());

    EXPECT_EQ(qm_ambient_set_track_json(h.get(), "[]"), -1);
    EXPECT_STREQ(qm_ambient_last_error(h.get()), "instrument track JSON is not an object");

    // One text buffer per thread: the first pointer now shows the second text.
    const char* ending = qm_ambient_ending(h.get());
    const char* sections = qm_ambient_sections_json(h.get());
    EXPECT_EQ(ending, sections);
    EXPECT_EQ(sections[0], '[');
    const char* other = nullptr;
    std::thread([&] { other = qm_ambient_sections_json(h.get()); }).join();
    EXPECT_NE(other, sections);
}

TEST(AmbientExports, HostRendersTheLivePiece) {
    Handle h = makeHandle();
    auto p = params(60.0);
    ASSERT_EQ(qm_ambient_generate(h.get(), &p), 0) << qm_ambient_last_error(h.get());
    ASSERT_EQ(qm_ambient_start(h.get(), 0), 0);
    EXPECT_EQ(qm_ambient_is_playing(h.get()), 1);
    EXPECT_EQ(qm_ambient_start(h.get(), 1), 0) << "starting while playing opens nothing";
    std::vector<float> left(512), right(512);
    double energy = 0.0;
    for (int block = 0; block < 94 * 4; ++block) {
        qm_ambient_process(h.get(), left.data(), right.data(), 512);
        for (float s : left) energy += static_cast<double>(s) * s;
    }
    EXPECT_NEAR(qm_ambient_position_sec(h.get()), 94.0 * 4 * 512 / 48000.0, 0.05);
    EXPECT_GT(energy, 0.0) << "the planned piece sounds";
    qm_ambient_stop(h.get());
    EXPECT_EQ(qm_ambient_is_playing(h.get()), 0);
}

TEST(AmbientExports, TakesBecomeClips) {
    Handle h = makeHandle();
    EXPECT_EQ(qm_ambient_take_to_clips(h.get(), nullptr, 0.0, 0), -2);
    EXPECT_STREQ(qm_ambient_last_error(h.get()), "no recorded take");
    EXPECT_EQ(qm_ambient_take_to_clips(nullptr, nullptr, 0.0, 0), -1);
    EXPECT_EQ(qm_ambient_record_start(h.get(), 0), -2) << "not playing";

    auto p = params(60.0);
    ASSERT_EQ(qm_ambient_generate(h.get(), &p), 0) << qm_ambient_last_error(h.get());
    ASSERT_EQ(qm_ambient_start(h.get(), 0), 0);
    ASSERT_EQ(qm_ambient_record_start(h.get(), 0), 0);
    EXPECT_EQ(qm_ambient_record_active(h.get()), 1);
    EXPECT_EQ(qm_ambient_record_has_take(h.get()), 0);
    std::vector<float> left(4800), right(4800);
    qm_ambient_process(h.get(), left.data(), right.data(), 4800);
    EXPECT_EQ(qm_ambient_note_on(h.get(), 60, 0.8f, 9), 0);
    EXPECT_EQ(qm_ambient_note_on(h.get(), 40, 0.8f, -1), 0);
    EXPECT_EQ(qm_ambient_set_macro(h.get(), 6, 0.5f), -1);
    EXPECT_EQ(qm_ambient_cc(h.get(), 7, 0.25f), 0);
    qm_ambient_process(h.get(), left.data(), right.data(), 4800);
    EXPECT_EQ(qm_ambient_note_off(h.get(), 60, 9), 0);
    qm_ambient_process(h.get(), left.data(), right.data(), 4800);
    qm_ambient_record_stop(h.get());
    qm_ambient_stop(h.get());

    EXPECT_EQ(qm_ambient_record_has_take(h.get()), 1);
    EXPECT_EQ(qm_ambient_record_note_count(h.get()), 2);
    const std::string json = qm_ambient_record_json(h.get());
    EXPECT_NE(json.find(R"("note":60,"vel":0.800,"layer":"texture")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("note":40,"vel":0.800,"layer":"bass")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("macros":{},"cc":{"7":[{)"), std::string::npos) << json;

    const int64_t noteClip = qm_ambient_take_to_clips(h.get(), nullptr, 4.0, 1);
    ASSERT_GT(noteClip, 0);
    const std::string track = qm_ambient_track_json(h.get());
    EXPECT_NE(track.find("\"id\":" + std::to_string(noteClip) + ","), std::string::npos) << track;
    EXPECT_NE(track.find("\"id\":" + std::to_string(noteClip + 1) + ","), std::string::npos) << "the automation clip";
    EXPECT_NE(track.find(R"("style":"deep-space")"), std::string::npos) << track;

    Handle other = makeHandle();
    EXPECT_EQ(qm_ambient_take_to_clips(h.get(), other.get(), 0.0, 0), 1) << "the first clip of the other track";
}

TEST(AmbientExports, WithoutAnAudioServerTheDeviceStartFails) {
    qmtest::ScopedEnv env{{"JACK_DEFAULT_SERVER", "qm-no-such-server"}, {"JACK_NO_START_SERVER", "1"}};
    Handle h = makeHandle();
    EXPECT_EQ(qm_ambient_start(h.get(), 1), -3);
    EXPECT_STREQ(qm_ambient_last_error(h.get()), "no audio output device");
    EXPECT_EQ(qm_ambient_is_playing(h.get()), 0);
    EXPECT_EQ(qm_ambient_follow_input_start(h.get()), -3);
    EXPECT_STREQ(qm_ambient_last_error(h.get()), "no audio input device");
    EXPECT_EQ(qm_ambient_follow_input_active(h.get()), 0);
}

// Waits (generous deadline) until the follow status line's held-note count reads `count`.
bool heldNotesReach(AmbientHandle* h, const std::string& count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char line[128];
    for (;;) {
        qm_ambient_follow_status(h, line, sizeof line);
        const std::string text = line;
        if (text.substr(text.rfind('\t') + 1) == count) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(AmbientExports, SungNotesSteerFollowing) {
    Handle h = makeHandle();
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.14f * static_cast<float>(std::sin(2.0 * M_PI * 750.0 * static_cast<double>(i) / 48000.0));
    ASSERT_EQ(qm_ambient_set_follow(h.get(), "bass", 0), 0);
    qm_ambient_follow_audio(h.get(), tone.data(), 4096, 4000.0);  // below 8000 Hz: ignored
    qm_ambient_follow_audio(h.get(), tone.data(), static_cast<int32_t>(tone.size()), 48000.0);
    EXPECT_TRUE(heldNotesReach(h.get(), "1")) << "note 78 is held";
    qm_ambient_follow_audio_reset(h.get());
    EXPECT_TRUE(heldNotesReach(h.get(), "0")) << "the reset sends its note-off";
}

class AmbientRender : public ::testing::Test {
protected:
    TempDir dir_;
    std::string out(const std::string& name) const { return (dir_.path() / name).string(); }
};

TEST_F(AmbientRender, PreviewIsOneSixteenBitFileWithAFade) {
    const auto p = params(60.0);
    char path[4096];
    ASSERT_EQ(qm_ambient_render_track(&p, dir_.path().c_str(), "prev", 16, 8.0, nullptr, nullptr, path, sizeof path), 0) << path;
    EXPECT_EQ(std::string(path), out("prev.wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

    const WavRead w = readWav(path);
    EXPECT_EQ(w.info.samplerate, 48000);
    EXPECT_EQ(w.info.channels, 2);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(static_cast<double>(w.info.frames), 10.0 * 48000, 512) << "8 s of body and a 2 s fade";
    EXPECT_NEAR(loudness(w), -18.0, 1.0);
    EXPECT_EQ(run("soxi -r '" + std::string(path) + "'"), "48000");
    EXPECT_EQ(run("soxi -c '" + std::string(path) + "'"), "2");

    const std::string bytes = qmtest::readFile(path);
    const auto dataBytes = static_cast<std::uint32_t>(w.info.frames * 4);
    EXPECT_EQ(bytes.size(), dataBytes + 44u);
    EXPECT_EQ(u32At(bytes, 4), dataBytes + 36u);
    EXPECT_EQ(u32At(bytes, 40), dataBytes);

    // The same preview again is the file that exists, whatever it holds, without rendering.
    qmtest::writeFile(path, "kept");
    int calls = 0;
    const auto count = [](void* user, double) -> int32_t {
        ++*static_cast<int*>(user);
        return 0;
    };
    ASSERT_EQ(qm_ambient_render_track(&p, dir_.path().c_str(), "prev", 16, 8.0, count, &calls, path, sizeof path), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(qmtest::readFile(path), "kept");

    // A buffer too small for the path is left as it was.
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(qm_ambient_render_track(&p, dir_.path().c_str(), "prev", 16, 8.0, nullptr, nullptr, small, sizeof small), -5);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'x'));
    EXPECT_EQ(qm_ambient_render_track(&p, dir_.path().c_str(), "prev", 16, 8.0, nullptr, nullptr, nullptr, 0), 0);

    // Lengths that cannot be written are refused before planning: past a day, or a 16-bit file
    // whose data would pass 4 GiB (24 bits goes through the export writer instead).
    std::string reason(256, '\0');
    const auto tooLong = params(30000.0);
    EXPECT_EQ(qm_ambient_render_track(&tooLong, dir_.path().c_str(), "long", 16, 0.0, nullptr, nullptr, reason.data(), reason.size()), -7);
    EXPECT_NE(reason.find("4 GiB"), std::string::npos) << reason;
    const auto pastADay = params(90000.0);
    EXPECT_EQ(qm_ambient_render_track(&pastADay, dir_.path().c_str(), "long", 24, 0.0, nullptr, nullptr, reason.data(), reason.size()), -7);
    EXPECT_STREQ(reason.c_str(), "duration must be > 0 and <= 86400 s");

    // A failure's text is cut to the buffer.
    const auto bad = params(60.0, "no-such-style");
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(qm_ambient_render_track(&bad, dir_.path().c_str(), "bad", 16, 0.0, nullptr, nullptr, small, sizeof small), -7);
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST_F(AmbientRender, JobsOnTheHandleWriteTwentyFourBitsFailAndCancel) {
    Handle h = makeHandle();
    const auto p = params(6.0);
    ASSERT_EQ(qm_ambient_render_begin(h.get(), &p, dir_.path().c_str(), "full", 24, 0.0), 0);
    ASSERT_EQ(waitForJob(h.get()), QM_AMBIENT_RENDER_DONE) << qm_ambient_render_result(h.get());
    double progress = 0.0;
    qm_ambient_render_poll(h.get(), &progress);
    EXPECT_EQ(progress, 1.0);
    EXPECT_EQ(std::string(qm_ambient_render_result(h.get())), out("full_mono.wav"));
    const WavRead mono = readWav(out("full_mono.wav"));
    const WavRead stereo = readWav(out("full_stereo.wav"));
    EXPECT_EQ(mono.info.channels, 1);
    EXPECT_EQ(stereo.info.channels, 2);
    EXPECT_EQ(stereo.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_GT(stereo.info.frames, 6 * 48000);
    EXPECT_EQ(run("soxi -b '" + out("full_stereo.wav") + "'"), "24");

    // MP3 in place of WAV: written by an engine with the encoder, else the writer's own sentence
    // ends the job as failed.
    qm_ambient_set_export_mp3(h.get(), 1);
    ASSERT_EQ(qm_ambient_render_begin(h.get(), &p, dir_.path().c_str(), "mp3", 24, 0.0), 0);
    if (qm_ambient_mp3_available() != 0) {
        EXPECT_EQ(waitForJob(h.get()), QM_AMBIENT_RENDER_DONE);
        EXPECT_EQ(std::string(qm_ambient_render_result(h.get())), out("mp3_mono.mp3"));
        EXPECT_TRUE(fs::exists(out("mp3_stereo.mp3")));
        EXPECT_FALSE(fs::exists(out("mp3_stereo.wav")));
    } else {
        EXPECT_EQ(waitForJob(h.get()), QM_AMBIENT_RENDER_FAILED);
        EXPECT_NE(std::string(qm_ambient_render_result(h.get())).find("MP3 export is not built into this engine"), std::string::npos)
            << qm_ambient_render_result(h.get());
    }
    qm_ambient_set_export_mp3(h.get(), 0);

    // A long render: a second start is refused while it runs, and a cancel ends it.
    const auto longPiece = params(1200.0);
    ASSERT_EQ(qm_ambient_render_begin(h.get(), &longPiece, dir_.path().c_str(), "long", 24, 0.0), 0);
    EXPECT_EQ(qm_ambient_render_begin(h.get(), &longPiece, dir_.path().c_str(), "other", 24, 0.0), -4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (qm_ambient_render_poll(h.get(), &progress) == QM_AMBIENT_RENDER_RUNNING && progress <= 0.0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    qm_ambient_render_cancel(h.get());
    EXPECT_EQ(waitForJob(h.get()), QM_AMBIENT_RENDER_CANCELLED);
    EXPECT_STREQ(qm_ambient_render_result(h.get()), "cancelled");
    EXPECT_FALSE(fs::exists(out("long_stereo.wav")));
}

TEST_F(AmbientRender, DestroyWaitsForTheRunningJob) {
    Handle h = makeHandle();
    const auto longPiece = params(1200.0);
    ASSERT_EQ(qm_ambient_render_begin(h.get(), &longPiece, dir_.path().c_str(), "long", 16, 0.0), 0);
    h.reset();
    EXPECT_FALSE(fs::exists(out("long.wav")));
}

TEST(AmbientEngineInstrument, TheRunningEngineHandsOutItsInstrument) {
    TempDir dir;
    const std::string d = dir.path().string();
    qmtest::ScopedEnv env{{"HOME", d + "/home"},
                          {"XDG_DATA_HOME", d + "/data-home"},
                          {"XDG_CONFIG_HOME", d + "/config-home"},
                          {"XDG_RUNTIME_DIR", d},
                          {"DAW_LEGACY_DIR", d + "/no-legacy"},
                          {"DAW_INSTANCE_NAME", "ambienttest" + std::to_string(::getpid())},
                          {"DAW_DATA_DIR", std::nullopt},
                          {"DAW_CONFIG", std::nullopt}};
    EXPECT_EQ(qm_engine_ambient_instrument(nullptr), nullptr);
    const qm_engine_options options{20, 0, 0, 0, 0};
    const char* args[] = {"--null-audio"};
    qm_engine* engine = qm_engine_create(&options, 1, args);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(qm_engine_ambient_instrument(engine), nullptr) << "no engine runs yet";
    ASSERT_EQ(qm_engine_start(engine), 0) << qm_engine_last_error(engine);

    Handle first(qm_engine_ambient_instrument(engine));
    ASSERT_TRUE(first);
    ASSERT_EQ(qm_ambient_set_track_json(first.get(), R"({"name":"Drone","seed":7})"), 0);
    EXPECT_NE(std::string(qm_engine_instrument_track_json(engine)).find(R"("name":"Drone")"), std::string::npos)
        << "the handle drives the engine's own instrument";
    first.reset();
    Handle second(qm_engine_ambient_instrument(engine));
    ASSERT_TRUE(second);
    EXPECT_NE(std::string(qm_ambient_track_json(second.get())).find(R"("name":"Drone")"), std::string::npos)
        << "the instrument outlives a destroyed handle";
    second.reset();
    qm_engine_destroy(engine);
}

}  // namespace
