// The audio tools and the latency report through the engine library opened with dlopen: sources
// are sox-made WAVs uploaded and imported with the engine's own commands, outputs read back with
// libsndfile and sox.

#include "engine_api.h"
#include "net/messages.h"
#include "net/wire.h"
#include "test_env.h"
#include "wav_read.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using qmtest::EngineApi;
using qmtest::readWav;
namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {

const EngineApi& api() { return EngineApi::get(); }

struct EngineDeleter {
    void operator()(qm_engine* e) const { api().qm_engine_destroy(e); }
};
using Engine = std::unique_ptr<qm_engine, EngineDeleter>;

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Result strings are released with the library's own free function.
std::string takeString(char* text) {
    using FreeString = void (*)(char*);
    static const auto freeString = [] {
        void* lib = ::dlopen(QM_ENGINE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        return lib != nullptr ? reinterpret_cast<FreeString>(::dlsym(lib, "qm_smf_free_string")) : nullptr;
    }();
    std::string s = text != nullptr ? text : "";
    if (freeString != nullptr) freeString(text);
    else ADD_FAILURE() << "missing export qm_smf_free_string";
    return s;
}

// The output of a sox command, trimmed.
std::string soxOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class AudioToolsLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new qmtest::TempDir();
        env_ = new qmtest::ScopedEnv();
        const std::string d = dir_->path().string();
        env_->set("HOME", d + "/home");
        env_->set("XDG_DATA_HOME", d + "/data-home");
        env_->set("XDG_CONFIG_HOME", d + "/config-home");
        env_->set("XDG_RUNTIME_DIR", d);
        env_->set("DAW_LEGACY_DIR", d + "/no-legacy");
        env_->set("DAW_INSTANCE_NAME", "audiotools" + std::to_string(::getpid()));
        env_->set("DAW_DEBUG_PUSH_INTERVAL_MS", "3600000");
        for (const char* name : {"DAW_DATA_DIR", "DAW_CONFIG", "DAW_WS_TOKEN", "DAW_PORT", "DAW_TELEMETRY_PORT",
                                 "DAW_BIND_ADDRESS"}) {
            env_->set(name, std::nullopt);
        }
        qm_engine_options options{20, 0, 0, 1, 0};
        const char* args[] = {"--null-audio"};
        engine_ = api().qm_engine_create(&options, 1, args);
        ASSERT_EQ(api().qm_engine_start(engine_), 0) << api().qm_engine_last_error(engine_);
    }
    static void TearDownTestSuite() {
        api().qm_engine_destroy(engine_);
        delete env_;
        delete dir_;
    }

    static fs::path tmp() { return dir_->path(); }

    // Takes outbound frames until one of `type`; its payload, or empty when none came in time.
    static std::vector<std::uint8_t> waitFor(MT type) {
        for (;;) {
            if (api().qm_engine_wait_frame(engine_, 30000) != 1) return {};
            std::vector<std::uint8_t> buffer(1 << 16);
            size_t length = 0;
            int polled = api().qm_engine_poll_frame(engine_, nullptr, nullptr, buffer.data(), buffer.size(), &length);
            if (polled == -5 && length > buffer.size()) {
                buffer.resize(length);
                polled = api().qm_engine_poll_frame(engine_, nullptr, nullptr, buffer.data(), buffer.size(), &length);
            }
            if (polled != 1) return {};
            if (length >= 5 && buffer[0] == wire::typeId(type)) {
                return std::vector<std::uint8_t>(buffer.begin() + 5, buffer.begin() + static_cast<long>(length));
            }
        }
    }

    static void submit(const wire::Bytes& frame) {
        ASSERT_EQ(api().qm_engine_submit_frame(engine_, frame.data(), frame.size()), 0);
    }

    // Makes a WAV with sox ("format args|effects"), uploads it in 1 MiB chunks and imports it; the
    // source's buffer id.
    static std::uint32_t import(const std::string& name, const std::string& soxCommand) {
        const fs::path wav = tmp() / name;
        if (std::system(("sox -n " + soxCommand.substr(0, soxCommand.find('|')) + " '" + wav.string() + "' " +
                         soxCommand.substr(soxCommand.find('|') + 1))
                            .c_str()) != 0) {
            ADD_FAILURE() << "sox failed for " << name;
            return 0;
        }
        const std::string bytes = fileBytes(wav);
        const std::size_t chunk = 1 << 20;
        const auto total = static_cast<std::uint32_t>((bytes.size() + chunk - 1) / chunk);
        const std::string uploadId = fs::path(name).stem().string();
        for (std::uint32_t i = 0; i < total; ++i) {
            const std::string part = bytes.substr(i * chunk, chunk);
            submit(wire::writeUploadAudioChunkPayload(wire::typeId(MT::C2S_UploadAudioChunk),
                                                      {uploadId, name, i, total, wire::Bytes(part.begin(), part.end())}));
        }
        const auto uploaded = waitFor(MT::S2C_UploadAudioResult);
        wire::Reader u(uploaded.data(), uploaded.size());
        std::string id, error, importedName;
        bool ok = false;
        if (!u.readString(id) || !u.readBool(ok) || !u.readString(error) || !u.readString(importedName) || !ok) {
            ADD_FAILURE() << "upload of " << name << " failed: " << error;
            return 0;
        }
        submit(wire::writeImportAudioFilePayload(wire::typeId(MT::C2S_ImportAudioFile), {importedName, 0, 0.0}));
        const auto imported = waitFor(MT::S2C_ImportAudioResult);
        wire::Reader r(imported.data(), imported.size());
        std::uint32_t bufferId = 0;
        double duration = 0;
        if (!r.readBool(ok) || !r.readU32(bufferId) || !r.readF64(duration) || !r.readString(error) || !ok) {
            ADD_FAILURE() << "import of " << name << " failed: " << error;
            return 0;
        }
        return bufferId;
    }

    static std::string lastError() { return api().qm_engine_last_error(engine_); }

    static inline qmtest::TempDir* dir_ = nullptr;
    static inline qmtest::ScopedEnv* env_ = nullptr;
    static inline qm_engine* engine_ = nullptr;
};

TEST_F(AudioToolsLibraryTest, EveryToolRefusesAnUnknownSource) {
    const fs::path out = tmp() / "unknown.wav";
    std::vector<std::uint8_t> grid(100000);
    std::int32_t columns = 0;
    double seconds = 0, crossing = 0;
    char* text = nullptr;
    const std::vector<std::pair<const char*, std::function<int32_t()>>> tools = {
        {"range", [&] { return api().qm_audio_buffer_range_wav(engine_, 4242, 0, 1, 0, out.c_str()); }},
        {"zero", [&] { return api().qm_audio_buffer_zero_crossing(engine_, 4242, 0.5, 0.01, &crossing); }},
        {"spectrogram", [&] {
             return api().qm_audio_buffer_spectrogram(engine_, 4242, 0, 1, 160, 1600, grid.data(), 100000, &columns,
                                                      &seconds);
         }},
        {"stretch", [&] { return api().qm_audio_buffer_stretch_wav(engine_, 4242, 0, 1, 2.0, 0, out.c_str()); }},
        {"midi", [&] { return api().qm_audio_to_midi_json(engine_, 4242, 0, 1, 0, 0.5, &text); }},
    };
    for (const auto& [name, call] : tools) {
        EXPECT_EQ(call(), -1) << name;
        EXPECT_EQ(lastError(), "unknown audio source") << name;
    }
    EXPECT_EQ(crossing, 0.5);
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(api().qm_audio_buffer_zero_crossing(nullptr, 1, 0.25, 0.01, &crossing), -1);
    EXPECT_EQ(crossing, 0.25) << "the time is set before the handle is checked";
    EXPECT_EQ(api().qm_audio_to_midi_json(engine_, 1, 0, 1, 0, 0.5, nullptr), -1);
    EXPECT_EQ(api().qm_audio_buffer_range_wav(engine_, 1, 1, 1, 0, out.c_str()), -1);
    EXPECT_EQ(api().qm_audio_buffer_stretch_wav(engine_, 1, 0, 1, 1, 0, ""), -1);
}

TEST_F(AudioToolsLibraryTest, RangeExportStretchAndPitchWriteFloatWavs) {
    const std::uint32_t tone = import("tone.wav", "-r 48000 -c 1 -b 16|synth 1 sine 440 vol 0.5");
    const std::uint32_t stereo = import("stereo.wav", "-r 48000 -c 2 -b 16|synth 10000s sine 300 vol 0.5");
    ASSERT_NE(tone, 0u);
    ASSERT_NE(stereo, 0u);
    const fs::path out = tmp() / "out.wav";

    EXPECT_EQ(api().qm_audio_buffer_range_wav(engine_, tone, 0, 1.0 / 48000, 0, out.c_str()), -1);
    EXPECT_EQ(lastError(), "nothing in that range");
    for (int reverse : {0, 1}) {
        ASSERT_EQ(api().qm_audio_buffer_range_wav(engine_, tone, 10.0 / 48000, 12.0 / 48000, reverse, out.c_str()), 0);
        const auto wav = readWav(out);
        EXPECT_EQ(wav.info.frames, 2);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_EQ(wav.samples.size(), 2u);
        EXPECT_LT(reverse ? wav.samples[1] : wav.samples[0], reverse ? wav.samples[0] : wav.samples[1])
            << "a rising sine reversed falls";
    }
    EXPECT_EQ(soxOutput("soxi -V1 -r '" + out.string() + "'"), "48000");
    EXPECT_EQ(soxOutput("soxi -V1 -s '" + out.string() + "'"), "2");

    struct Case {
        std::uint32_t id;
        double end, ratio, semitones;
        std::int64_t frames;
        int channels;
    };
    const Case cases[] = {
        {stereo, 0, 2.0, 0, 20000, 2}, {stereo, 0, 0.1, 0, 2500, 2}, {tone, 0, 1.0, 0, 48000, 1},
        {tone, 0, 1.0, 12, 48000, 1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(api().qm_audio_buffer_stretch_wav(engine_, c.id, 0, c.end, c.ratio, c.semitones, out.c_str()), 0)
            << lastError();
        const auto wav = readWav(out);
        EXPECT_EQ(wav.info.frames, c.frames) << c.ratio;
        EXPECT_EQ(wav.info.channels, c.channels);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
    // The octave-up copy crosses zero about 880 times a second each way.
    const auto up = readWav(out);
    int crossings = 0;
    for (std::size_t i = 1; i < up.samples.size(); ++i) crossings += (up.samples[i - 1] < 0) != (up.samples[i] < 0);
    EXPECT_NEAR(crossings / 2.0, 880.0, 5.0);
    ASSERT_EQ(api().qm_audio_buffer_stretch_wav(engine_, tone, 0, 0, 1.0, 0, out.c_str()), 0);
    const auto copy = readWav(out);
    ASSERT_EQ(copy.samples.size(), 48000u);
    EXPECT_NEAR(copy.samples[30], 0.5f * std::sin(2 * 3.14159265358979 * 440 * 30 / 48000), 1e-3);

    // A missing folder fails; a failure leaves an existing file as it was.
    const std::string before = fileBytes(out);
    EXPECT_EQ(api().qm_audio_buffer_stretch_wav(engine_, tone, 0, 0, 2, 0, (tmp() / "none" / "x.wav").c_str()), -7);
    EXPECT_EQ(lastError(), "cannot write the audio file");
    fs::create_directory(tmp() / "folder.wav");
    EXPECT_EQ(api().qm_audio_buffer_range_wav(engine_, tone, 0, 0.5, 0, (tmp() / "folder.wav").c_str()), -7);
    EXPECT_EQ(fileBytes(out), before);
}

TEST_F(AudioToolsLibraryTest, ZeroCrossingSpectrogramAndTranscription) {
    const std::uint32_t tone = import("a440.wav", "-r 48000 -c 1 -b 16|synth 1 sine 440 vol 0.5");
    const std::uint32_t low = import("a220.wav", "-r 48000 -c 1 -b 16|synth 1 sine 220 vol 0.5");
    const std::uint32_t quiet = import("quiet.wav", "-r 48000 -c 1 -b 32 -e floating-point|synth 1 sine 440 vol 0.00005");
    const std::uint32_t hit = import("hit.wav", "-r 48000 -c 1 -b 16|synth 0.05 sine 60 fade 0 0.05 0.04 pad 0.5 0.45");
    ASSERT_TRUE(tone != 0 && low != 0 && quiet != 0 && hit != 0);

    // The sine rises through zero at frame 0 and falls through it near 48000 / 880 = 54.5.
    double crossing = 0;
    ASSERT_EQ(api().qm_audio_buffer_zero_crossing(engine_, tone, 50.0 / 48000, 0.01, &crossing), 0);
    EXPECT_NEAR(crossing * 48000, 54.5, 0.05);

    std::vector<std::uint8_t> grid(256000, 7);
    std::int32_t columns = 0;
    double seconds = 0;
    ASSERT_EQ(api().qm_audio_buffer_spectrogram(engine_, tone, 0, 8192.0 / 48000, 160, 1600, grid.data(), 256000,
                                                &columns, &seconds), 0);
    EXPECT_EQ(columns, 9);
    EXPECT_DOUBLE_EQ(seconds, 512.0 / 48000);
    ASSERT_EQ(api().qm_audio_buffer_spectrogram(engine_, tone, 0, 8192.0 / 48000, 160, 1600, grid.data(), 1439,
                                                &columns, &seconds), -5);
    EXPECT_EQ(columns, 9) << "the counts are written";
    grid.assign(grid.size(), 7);
    ASSERT_EQ(api().qm_audio_buffer_spectrogram(engine_, tone, 0, 8192.0 / 48000, 4, 1600, grid.data(), 72, &columns,
                                                &seconds), 0);
    EXPECT_EQ(grid[71] != 7 || grid[70] != 7, true);
    EXPECT_EQ(grid[72], 7) << "bands 4 count as 8 bytes a column";

    struct Case {
        std::uint32_t id;
        int mode;
        std::string notes;  // pitches and velocities
    };
    const Case cases[] = {{tone, 0, "69/107"}, {quiet, 0, ""}, {low, 1, "57/127"}, {low, 5, "57/127"}, {hit, 2, "36/127"}};
    for (const auto& c : cases) {
        char* text = nullptr;
        ASSERT_EQ(api().qm_audio_to_midi_json(engine_, c.id, 0, 0, c.mode, 0.5, &text), 0) << lastError();
        const json j = json::parse(takeString(text));
        std::string got;
        for (const auto& n : j["notes"]) got += std::to_string(n["p"].get<int>()) + "/" + std::to_string(n["v"].get<int>());
        EXPECT_EQ(got, c.notes) << c.mode << " " << j.dump();
        EXPECT_EQ(j["sr"], 48000);
        if (c.id == tone) {
            EXPECT_EQ(j["sec"], 1.0);
            EXPECT_NEAR(j["notes"][0]["t"].get<double>(), 0.009, 0.001);
            EXPECT_NEAR(j["notes"][0]["d"].get<double>(), 0.97, 0.011);
        }
        if (c.mode == 2) {
            EXPECT_EQ(j["notes"][0]["d"], 0.1);
        }
    }
}

TEST_F(AudioToolsLibraryTest, SixHundredSecondsMakeSixteenHundredColumns) {
    const std::uint32_t hour = import("long.wav", "-r 8000 -c 1 -b 16|synth 600 sine 440 vol 0.5");
    ASSERT_NE(hour, 0u);
    std::vector<std::uint8_t> grid(255999, 7);
    std::int32_t columns = 0;
    double seconds = 0;
    EXPECT_EQ(api().qm_audio_buffer_spectrogram(engine_, hour, 0, 1200, 160, 1600, grid.data(), 255999, &columns,
                                                &seconds), -5);
    EXPECT_EQ(columns, 1600);
    EXPECT_DOUBLE_EQ(seconds, 18000.0 / 48000);
    EXPECT_EQ(std::count(grid.begin(), grid.end(), 7), 255999) << "the buffer is untouched";
}

TEST_F(AudioToolsLibraryTest, LatencyReportOfAFreshEngine) {
    char* text = nullptr;
    ASSERT_EQ(api().qm_latency_json(engine_, 1, &text), 0);
    const json r = json::parse(takeString(text));
    EXPECT_EQ(r["probe"], json::parse(R"({"ms":[],"state":"idle"})"));
    EXPECT_EQ(r["instruments"], json::array());
    EXPECT_EQ(r["pdcFrames"], 0);
    EXPECT_EQ(r["pdcMs"], 0.0);
    for (const auto& e : r["effects"]) EXPECT_FALSE(e["enabled"].get<bool>() && e["frames"].get<int>() > 0);
    EXPECT_EQ(api().qm_latency_json(engine_, 0, nullptr), -1);
    EXPECT_EQ(api().qm_latency_json(nullptr, 0, &text), -1);

    ASSERT_EQ(api().qm_latency_probe_start(engine_, 8), 0);
    ASSERT_EQ(api().qm_latency_json(engine_, 0, &text), 0);
    const std::string state = json::parse(takeString(text))["probe"]["state"];
    EXPECT_NE(state, "idle");
    EXPECT_EQ(api().qm_latency_probe_start(nullptr, 8), -1);

    qm_engine_options options{20, 0, 0, 0, 0};
    Engine stopped(api().qm_engine_create(&options, 0, nullptr));
    EXPECT_EQ(api().qm_latency_probe_start(stopped.get(), 8), -2);
    EXPECT_EQ(api().qm_latency_json(stopped.get(), 1, &text), -2);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
