// The offline MIDI bounce through the shared library: WAV files read back with libsndfile and
// sox, errors per calling thread, cancel, strip effect warnings and the large-stack runner.

#include "host/qm_midi.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qmtest::ScopedEnv;
using qmtest::TempDir;

#define QM_BOUNCE_API(X)                                                                                          \
    X(qm_midi_bounce_wav) X(qm_midi_bounce_progress) X(qm_midi_bounce_cancel) X(qm_midi_bounce_reset)              \
    X(qm_midi_bounce_warnings) X(qm_midi_last_error)

struct BounceApi {
#define QM_BOUNCE_MEMBER(name) decltype(&::name) name = nullptr;
    QM_BOUNCE_API(QM_BOUNCE_MEMBER)
#undef QM_BOUNCE_MEMBER

    static const BounceApi& get() {
        static const BounceApi api = [] {
            void* lib = ::dlopen(QM_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
            if (lib == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
            BounceApi loaded;
#define QM_BOUNCE_LOAD(name)                                                            \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));             \
    if (loaded.name == nullptr) throw std::runtime_error("missing export " #name);
            QM_BOUNCE_API(QM_BOUNCE_LOAD)
#undef QM_BOUNCE_LOAD
            return loaded;
        }();
        return api;
    }
};

const BounceApi& api() { return BounceApi::get(); }

// One track with a C major chord in its first second; `track` adds members to the track object.
std::string project(const std::string& track = "", const std::string& extra = "") {
    return R"({"midiTracks":[{"id":1,"name":"Keys")" + track +
           R"(}],"midiClips":[{"id":2,"track":1,"start":0,"len":3840,"notes":[[1,0,1920,60,100,0,0,0],[2,0,1920,64,100,0,0,0],[3,0,1920,67,100,0,0,0]]}],"nextId":4)" +
           extra + "}";
}

struct Wav {
    int rate = 0, channels = 0;
    sf_count_t frames = 0;
    std::vector<short> samples;
};

Wav readWav(const fs::path& path) {
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.frames = info.frames;
    wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
    sf_close(file);
    return wav;
}

std::string soxInfo(const fs::path& path, const char* option) {
    const std::string command = "sox --i " + std::string(option) + " '" + path.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[128] = {};
    std::string text = std::fgets(line, sizeof(line), pipe) != nullptr ? line : "";
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class MidiBounceTest : public ::testing::Test {
protected:
    void SetUp() override { api().qm_midi_bounce_reset(); }
    void TearDown() override { api().qm_midi_bounce_reset(); }

    int bounce(const std::string& text, double rate, double end, const fs::path& path, double* seconds = nullptr,
               float* peak = nullptr) {
        return api().qm_midi_bounce_wav(text.c_str(), 0, rate, 0.0, end, 0.0, path.c_str(), seconds, peak);
    }

    TempDir dir_;
};

TEST_F(MidiBounceTest, RefusalsAreReportedOnTheCallingThread) {
    const fs::path out = dir_.path() / "x.wav";
    struct Case {
        std::string text;
        double rate;
        const char* path;
        const char* error;
    };
    const std::string onlyVst3 = project(R"(,"slot":"vst3")");
    for (const Case& c : {Case{project(), 7999.0, out.c_str(), "bad sample rate"},
                          Case{project(), 48000.0, nullptr, "missing argument"},
                          Case{project(), 48000.0, "", "missing argument"},
                          Case{onlyVst3, 48000.0, out.c_str(), "the project has no notes to bounce"}}) {
        EXPECT_EQ(api().qm_midi_bounce_wav(c.text.c_str(), 0, c.rate, 0, 2, 0, c.path, nullptr, nullptr), -1);
        EXPECT_STREQ(api().qm_midi_last_error(), c.error);
    }
    EXPECT_FALSE(fs::exists(out));
    std::string other = "unset";
    std::thread([&] { other = api().qm_midi_last_error(); }).join();
    EXPECT_EQ(other, "") << "the error text belongs to the thread that bounced";
}

TEST_F(MidiBounceTest, TwoSecondsAtFortyEightKilohertz) {
    const fs::path out = dir_.path() / "two.wav";
    double seconds = 0.0;
    float peak = 0.0f;
    ASSERT_EQ(bounce(project(), 48000.0, 2.0, out, &seconds, &peak), 0) << api().qm_midi_last_error();
    EXPECT_EQ(fs::file_size(out), 384044u);
    EXPECT_DOUBLE_EQ(seconds, 2.0);
    EXPECT_GT(peak, 0.0f);
    EXPECT_DOUBLE_EQ(api().qm_midi_bounce_progress(), 1.0);
    const Wav wav = readWav(out);
    EXPECT_EQ(wav.frames, 96000);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 48000);
    EXPECT_EQ(soxInfo(out, "-s"), "96000");
    EXPECT_EQ(soxInfo(out, "-b"), "16");
    EXPECT_STREQ(api().qm_midi_bounce_warnings(), "");

    const fs::path rounded = dir_.path() / "rounded.wav";
    ASSERT_EQ(bounce(project(), 44100.4, 0.5, rounded), 0);
    EXPECT_EQ(readWav(rounded).rate, 44100);
}

TEST_F(MidiBounceTest, PanAndVolumeOfTheOnlyTrack) {
    const fs::path out = dir_.path() / "left.wav";
    ASSERT_EQ(bounce(project(R"(,"pan":-1,"vol":2)"), 48000.0, 1.0, out), 0) << api().qm_midi_last_error();
    const Wav wav = readWav(out);
    ASSERT_EQ(wav.frames, 48000);
    bool leftSounds = false, rightSilent = true;
    for (sf_count_t i = 0; i < wav.frames; ++i) {
        leftSounds = leftSounds || wav.samples[static_cast<std::size_t>(2 * i)] > 100;
        rightSilent = rightSilent && std::abs(wav.samples[static_cast<std::size_t>(2 * i + 1)]) <= 1;
    }
    EXPECT_TRUE(leftSounds);
    EXPECT_TRUE(rightSilent) << "only the dither's least step may remain";
}

TEST_F(MidiBounceTest, StripEffectsThatCannotLoadBecomeWarnings) {
    const fs::path out = dir_.path() / "fx.wav";
    const std::string fx =
        R"(,"stripFx":{"slots":[{"name":"Verb","path":""},{"path":"/tmp/elsewhere/Echo.vst3"},{"name":"Off","path":"","on":false}]})";
    ASSERT_EQ(bounce(project("", fx), 48000.0, 1.0, out), 0) << api().qm_midi_last_error();
    EXPECT_EQ(std::string(api().qm_midi_bounce_warnings()),
              "VST3 effect Verb not applied: no plug-in file\n"
              "VST3 effect Echo.vst3 not applied: the plug-in is not a .vst3 bundle in a VST 3 folder");
    EXPECT_EQ(readWav(out).frames, 48000);
}

TEST_F(MidiBounceTest, AStripEffectInTheUsersVst3FolderIsApplied) {
    const fs::path bundle = dir_.path() / "home" / ".vst3" / "qm_test_gain.vst3";
    fs::create_directories(bundle.parent_path());
    fs::copy(QM_TEST_GAIN_BUNDLE, bundle, fs::copy_options::recursive);
    ScopedEnv env{{"HOME", (dir_.path() / "home").string()}};
    const fs::path out = dir_.path() / "gain.wav";
    const std::string fx = R"(,"stripFx":{"slots":[{"name":"Gain","path":")" + bundle.string() + R"("}]})";
    float peak = 0.0f;
    ASSERT_EQ(bounce(project("", fx), 48000.0, 1.0, out, nullptr, &peak), 0) << api().qm_midi_last_error();
    EXPECT_STREQ(api().qm_midi_bounce_warnings(), "");
    EXPECT_EQ(readWav(out).frames, 48000);
    EXPECT_GT(peak, 0.0f);
}

TEST_F(MidiBounceTest, ACancelKeepsTheFileThatWasThere) {
    const fs::path out = dir_.path() / "kept.wav";
    { std::ofstream(out) << "earlier"; }
    api().qm_midi_bounce_cancel();
    EXPECT_EQ(bounce(project(), 48000.0, 2.0, out), -1);
    EXPECT_STREQ(api().qm_midi_last_error(), "cancelled");
    std::ifstream in(out);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

void* bounceFromSmallStack(void* argument) {
    const auto* path = static_cast<const fs::path*>(argument);
    static int code = 0;
    code = api().qm_midi_bounce_wav(project().c_str(), 0, 48000.0, 0, 0.5, 0, path->c_str(), nullptr, nullptr);
    return &code;
}

TEST_F(MidiBounceTest, ABounceFromASmallStackThread) {
    const fs::path out = dir_.path() / "small.wav";
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &bounceFromSmallStack, const_cast<fs::path*>(&out)), 0);
    void* code = nullptr;
    pthread_join(thread, &code);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(*static_cast<int*>(code), 0);
    EXPECT_EQ(readWav(out).frames, 24000);
}

}  // namespace
