#include "base/qmlog.h"
#include "stt/stt_host.h"
#include "stt/tests/stt_test_support.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

namespace daw {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char name[] = "/tmp/qm_stt_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A complete model folder for the fake recogniser; `encoder` is the encoder file's text.
fs::path makeModel(const fs::path& dir, const std::string& encoder = "ok", const std::string& joiner = "joiner.int8.onnx") {
    writeFile(dir / "encoder.int8.onnx", encoder);
    writeFile(dir / "decoder.int8.onnx", "d");
    writeFile(dir / joiner, "j");
    writeFile(dir / "tokens.txt", "t");
    return dir;
}

SttRuntimePaths fakePaths() { return {QM_FAKE_RECOGNIZER, QM_STT_PROBE, 60000}; }

std::string lastFakeConfig() {
    void* handle = ::dlopen(QM_FAKE_RECOGNIZER, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return {};
    auto fn = reinterpret_cast<const char* (*)()>(::dlsym(handle, "QmFakeRecognizerLastConfig"));
    std::string text = fn ? fn() : "";
    ::dlclose(handle);
    return text;
}

struct MemoryOverride {
    explicit MemoryOverride(const char* value) { ::setenv("DAW_TEST_AVAILABLE_MEMORY_BYTES", value, 1); }
    ~MemoryOverride() { ::unsetenv("DAW_TEST_AVAILABLE_MEMORY_BYTES"); }
};


TEST(SttHostLoader, MissingFilesAndTheOnnxFallback) {
    TempDir tmp;
    const fs::path folder = tmp.path / "m";
    writeFile(folder / "decoder.onnx", "d");
    writeFile(folder / "joiner.int8.onnx", "j");
    EXPECT_EQ(findModelFiles(folder.string()), "encoder.int8.onnx, tokens.txt");
    const auto result = SttHost::loadModel(folder.string(), 2, fakePaths());
    EXPECT_TRUE(result.missing);
    EXPECT_FALSE(result.decoder);
    EXPECT_EQ(result.error, "Speech-to-text model not installed (missing encoder.int8.onnx, tokens.txt in " +
                                folder.string() +
                                "). Get the starter speech model in the Models dialog; recording works without it.");

    const fs::path good = makeModel(tmp.path / "parakeet-good", "ok", "joiner.onnx");
    EXPECT_EQ(modelFileName(good.string(), "joiner"), (good / "joiner.onnx").string());
    MemoryOverride plenty("100000000000");
    const auto loaded = SttHost::loadModel(good.string(), 3, fakePaths());
    ASSERT_TRUE(loaded.decoder) << loaded.error;
    EXPECT_EQ(loaded.decoder->modelName(), "parakeet (parakeet-good)");
    EXPECT_EQ(lastFakeConfig(),
              "{\"sample_rate\":16000,\"feature_dim\":80,\"encoder\":\"" + (good / "encoder.int8.onnx").string() +
                  "\",\"decoder\":\"" + (good / "decoder.int8.onnx").string() + "\",\"joiner\":\"" +
                  (good / "joiner.onnx").string() + "\",\"tokens\":\"" + (good / "tokens.txt").string() +
                  "\",\"num_threads\":3,\"debug\":0,\"provider\":\"cpu\",\"model_type\":\"nemo_transducer\","
                  "\"decoding_method\":\"greedy_search\",\"max_active_paths\":4,\"paraformer\":\"(null)\","
                  "\"lm\":\"(null)\"}");

    // Two words of speech-like input: timestamps and durations come through.
    std::vector<float> audio(32000, 0.0f);
    for (std::size_t i = 0; i < 8000; ++i) audio[i] = audio[16000 + i] = (i % 20 < 10) ? 0.3f : -0.3f;
    SttResult r;
    ASSERT_TRUE(loaded.decoder->decode(audio.data(), audio.size(), r));
    ASSERT_EQ(r.tokens.size(), 2u);
    EXPECT_EQ(r.text, " w0 w1");
    EXPECT_FLOAT_EQ(r.tokens[1].timestamp, 1.0f);
    EXPECT_FLOAT_EQ(r.tokens[1].duration, 0.4f);
    ASSERT_TRUE(loaded.decoder->decode(nullptr, 0, r));
    EXPECT_TRUE(r.tokens.empty() && r.text.empty());

    const fs::path untimed = makeModel(tmp.path / "untimed");
    writeFile(untimed / "no_times", "");
    const auto plain = SttHost::loadModel(untimed.string(), 1, fakePaths());
    ASSERT_TRUE(plain.decoder) << plain.error;
    ASSERT_TRUE(plain.decoder->decode(audio.data(), audio.size(), r));
    ASSERT_EQ(r.tokens.size(), 2u);
    EXPECT_TRUE(std::isnan(r.tokens[0].timestamp));
    EXPECT_EQ(r.tokens[0].duration, 0.0f);
}

TEST(SttHostLoader, RecognizerFailuresEndInTheirSentences) {
    TempDir tmp;
    MemoryOverride plenty("100000000000");
    const fs::path corrupt = makeModel(tmp.path / "corrupt", "CORRUPT data");
    const fs::path crash = makeModel(tmp.path / "crash", "CRASH now");
    const fs::path fine = makeModel(tmp.path / "fine");
    struct Case {
        fs::path folder;
        SttRuntimePaths paths;
        std::string error;
    };
    const Case cases[] = {
        {corrupt, fakePaths(), "sherpa-onnx could not create a recognizer from " + corrupt.string()},
        {crash, fakePaths(),
         "the speech-to-text model could not be loaded from " + crash.string() +
             ": the model files are corrupt or incompatible"},
        {fine, {"/nonexistent/libsherpa.so", QM_STT_PROBE, 60000},
         "the speech recognizer library could not be loaded from /nonexistent/libsherpa.so: "},
        {fine, {QM_FAKE_RECOGNIZER, "/nonexistent/qm_stt_probe", 60000},
         "the speech-to-text model could not be checked: the helper program /nonexistent/qm_stt_probe could not be "
         "started: No such file or directory"},
        {fine, {"relative/libsherpa.so", QM_STT_PROBE, 60000},
         "the speech recognizer library could not be loaded from relative/libsherpa.so: the path is not absolute"},
        {fine, {"/usr/lib/x86_64-linux-gnu/libc.so.6", QM_STT_PROBE, 60000},
         "the speech recognizer library could not be loaded from /usr/lib/x86_64-linux-gnu/libc.so.6: missing symbol "
         "SherpaOnnxCreateOfflineRecognizer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string() + " " + c.paths.recognizerLibrary);
        const auto r = SttHost::loadModel(c.folder.string(), 1, c.paths);
        EXPECT_FALSE(r.decoder);
        EXPECT_FALSE(r.missing);
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
    }

    SttHost host;
    host.startLoad(fine.string(), [](const std::string& f, int t) {
        return SttHost::loadModel(f, t, {"/nonexistent/libsherpa.so", QM_STT_PROBE, 60000});
    });
    host.waitForDecoder(60000);
    EXPECT_EQ(host.statusSnapshot().state, SttState::failed);
}

TEST(SttHostLoader, MemoryRefusalFallsBackToTheStarterSibling) {
    TempDir tmp;
    const fs::path full = makeModel(tmp.path / "parakeet-tdt-0.6b-v2-int8");
    fs::resize_file(full / "encoder.int8.onnx", 1000ull << 20);  // sparse: 1,000 MiB in all with the rest
    EXPECT_EQ(checkSttMemory("x", (1000ull << 20) * 3 / 2 + (256ull << 20), 2000ull << 20).ok, false);
    {
        MemoryOverride some(std::to_string(2000ull << 20).c_str());
        const auto refused = SttHost::loadModel(full.string(), 1, fakePaths());
        EXPECT_FALSE(refused.decoder);
        EXPECT_EQ(refused.error.rfind("The speech-to-text model parakeet-tdt-0.6b-v2-int8 needs about 1.7 GB of memory, "
                                      "but only 1.3 GB (65% of the 2.0 GB available",
                                      0),
                  0u)
            << refused.error;

        makeModel(tmp.path / "parakeet-tdt-110m-int8");
        LogCapture log;
        const auto starter = SttHost::loadModel(full.string() + "/", 1, fakePaths());
        ASSERT_TRUE(starter.decoder) << starter.error;
        EXPECT_EQ(starter.decoder->modelName(), "parakeet (parakeet-tdt-110m-int8)");
        EXPECT_TRUE(log.has("[stt] The speech-to-text model parakeet-tdt-0.6b-v2-int8 needs about"));
        EXPECT_TRUE(log.has("Using the starter speech model instead."));
    }
    MemoryOverride unknown("0");
    const auto r = SttHost::loadModel((tmp.path / "parakeet-tdt-110m-int8").string(), 1, fakePaths());
    EXPECT_EQ(r.error, "The speech-to-text model parakeet-tdt-110m-int8 was not loaded: Quillmere could not determine "
                       "how much memory is free on the engine's computer, so it cannot confirm the model fits (at most "
                       "65% of the free memory may be used). Close other apps and try again.");
}

TEST(SttHostLoader, SizesAndThreadCounts) {
    EXPECT_EQ(formatMemorySize(1073741823ull), "1024 MB");
    EXPECT_EQ(formatMemorySize(1073741824ull), "1.0 GB");
    EXPECT_EQ(formatMemorySize(100ull << 20), "100 MB");
    EXPECT_EQ(formatMemorySize(3ull << 29), "1.5 GB");
    EXPECT_TRUE(checkSttMemory("m", 650, 1000).ok) << "equal to the allowance passes";
    EXPECT_FALSE(checkSttMemory("m", 651, 1000).ok);
    const std::pair<unsigned, int> threads[] = {{1, 1}, {3, 1}, {4, 2}, {6, 3}, {7, 3}, {8, 4}, {16, 4}};
    for (const auto& [n, t] : threads) EXPECT_EQ(sttThreadCount(n), t) << n;
}

class FixedDecoder : public SttDecoder {
public:
    bool decode(const float*, std::uint64_t, SttResult& out) override {
        out = {};
        return true;
    }
    std::string modelName() const override { return "fixed"; }
};

TEST(SttHostState, OneJobForTwoStartsAndStaleJobsChangeNothing) {
    SttHost host;
    EXPECT_EQ(sttStatusJson(host),
              R"({"state":"idle","engine":"parakeet","modelDir":"","model":"","threads":0,"loadMs":-1,"warmupMs":-1,"memoryMb":-1,"error":""})");

    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> calls{0};
    auto blocking = [&](const std::string&, int) {
        ++calls;
        go.wait();
        return stt_host::LoadResult{std::make_shared<FixedDecoder>(), false, {}};
    };
    host.startLoad("/models/a", blocking);
    host.startLoad("/models/a", blocking);
    EXPECT_EQ(host.statusSnapshot().state, SttState::loading);
    release.set_value();
    ASSERT_TRUE(host.waitForDecoder(60000));
    EXPECT_EQ(calls.load(), 1);
    const auto ready = host.statusSnapshot();
    EXPECT_EQ(ready.state, SttState::ready);
    EXPECT_EQ(ready.model, "fixed");
    EXPECT_GE(ready.loadMs, 0);
    EXPECT_GE(ready.warmupMs, 0);

    // A job overtaken by a newer request leaves the newer state alone.
    std::promise<void> releaseOld;
    std::shared_future<void> old = releaseOld.get_future().share();
    std::promise<void> oldDone;
    host.startLoad("/models/old", [&](const std::string&, int) {
        old.wait();
        struct Done {
            std::promise<void>& p;
            ~Done() { p.set_value(); }
        } done{oldDone};
        return stt_host::LoadResult{std::make_shared<FixedDecoder>(), false, {}};
    });
    host.startLoad("/models/\"new\"\t", [](const std::string&, int) {
        return stt_host::LoadResult{nullptr, true, "not\there"};
    });
    host.waitForDecoder(60000);
    releaseOld.set_value();
    oldDone.get_future().wait();
    const auto after = host.statusSnapshot();
    EXPECT_EQ(after.state, SttState::missing);
    EXPECT_FALSE(host.currentDecoder());
    const std::string json = sttStatusJson(host);
    EXPECT_NE(json.find(R"("state":"missing","engine":"parakeet","modelDir":"/models/\"new\" ","model":"")"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("error":"not here"})"), std::string::npos) << json;

    host.startLoad("", blocking);
    EXPECT_EQ(host.statusSnapshot().state, SttState::missing);
    EXPECT_EQ(host.statusSnapshot().error, "no speech-to-text model directory configured");
}

}  // namespace
}  // namespace daw
