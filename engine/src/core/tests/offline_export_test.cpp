// Offline export: a live session captured, loaded into a device-less engine and rendered there,
// with real clip files and real test plug-ins.

#include "core/offline_export.h"
#include "graph/audio_graph.h"
#include "../../plugins/tests/test_bundles.h"
#include "storage/sample_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace daw {
namespace {

using testing::bundlePath;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("qm-export-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const auto here = [](const std::function<void()>& fn) { fn(); };

// The gain plug-in's component state: its normalised gain (dB = -60 + 72 x).
std::vector<std::uint8_t> gainState(double decibels) {
    const double normalised = (decibels + 60.0) / 72.0;
    std::vector<std::uint8_t> bytes(sizeof normalised);
    std::memcpy(bytes.data(), &normalised, sizeof normalised);
    return bytes;
}

struct Export {
    std::vector<float> samples;
    std::vector<std::string> warnings;
    std::vector<std::uint32_t> progress;
};

class OfflineExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        tone_ = dir_.path / "tone.wav";
        ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 32 -e float '" + tone_.string() + "' synth 1.0 sine 440 vol 0.25")
                                  .c_str()),
                  0);
    }

    // A clip of the tone file on a track of the live engine.
    void addToneClip(std::size_t track, double start) {
        std::string error;
        const std::uint32_t id = importAudioFile(live_.sampleLibrary(), tone_, 48000, error);
        ASSERT_NE(id, 0u) << error;
        live_.insertClipFromBuffer(track, id, start, 1.0);
    }

    void addSlot(std::uint64_t target, const std::string& bundle, const std::vector<std::uint8_t>& state = {}) {
        PluginSlot slot;
        std::string error;
        ASSERT_TRUE(live_.restoreFxSlot(bundlePath(bundle), state, true, slot, error)) << error;
        ASSERT_TRUE(live_.enqueueFxSlotForTarget(std::move(slot), target));
    }

    void setTailMs(double ms) {
        auto prefs = live_.recordingPreferences();
        prefs[7] = ms;
        ASSERT_TRUE(live_.setRecordingPreferences(prefs));
    }

    // Captures the live session and renders it in an offline engine, as the export worker does.
    Export run(const DawEngine::ThreadRunner& runner = here, const std::atomic<bool>* cancelFlag = nullptr) {
        const std::atomic<bool>& cancel = cancelFlag != nullptr ? *cancelFlag : never_;
        OfflineSnapshot snapshot = live_.captureOfflineSnapshot(runner);
        DawEngine offline(false);
        offline.setRecordingPreferences(live_.recordingPreferences());
        offline.loadOfflineSnapshot(snapshot, cancel);
        Export out;
        offline.exportAudio(out.samples, here, &out.warnings, cancel,
                            [&](std::uint32_t percent) { out.progress.push_back(percent); });
        return out;
    }

    TempDir dir_;
    fs::path tone_;
    DawEngine live_;
    std::atomic<bool> never_{false};
};

const char* const kNoTranscript = "Speech transcript was not generated: no track audio or speech-to-text model unavailable.";
const char* const kTailLimit = "Export reached the Max FX Tail Length preference.";

TEST_F(OfflineExportTest, TheTimelineIsRenderedInFullAndTheTailEndsWhenTheOutputFallsSilent) {
    addToneClip(0, 0.0);
    setTailMs(0);
    const Export dry = run();
    EXPECT_EQ(dry.samples.size(), 2u * 48000u) << "exactly the timeline with no tail";
    EXPECT_EQ(dry.warnings, std::vector<std::string>{kNoTranscript});
    ASSERT_FALSE(dry.progress.empty());
    for (std::size_t i = 1; i < dry.progress.size(); ++i) EXPECT_GE(dry.progress[i], dry.progress[i - 1]);
    EXPECT_LE(dry.progress.back(), 79u);
    float peak = 0.0f;
    for (float s : dry.samples) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.1f) << "the clip is heard";

    // A decaying effect (a 1000-sample tail) ends the export with the block that finds the output
    // silent, well before the 5 s limit.
    setTailMs(5000);
    addSlot(0, "qm_test_gain");
    const Export decaying = run();
    EXPECT_GT(decaying.samples.size(), 2u * 48000u);
    EXPECT_LT(decaying.samples.size(), 2u * (48000u + 24000u));
    EXPECT_EQ(decaying.warnings, std::vector<std::string>{kNoTranscript});
}

TEST_F(OfflineExportTest, AnEndlessTailStopsAtTheLimitWithAWarning) {
    addToneClip(0, 0.0);
    addSlot(0, "qm_test_hum");
    setTailMs(1000);
    const Export out = run();
    EXPECT_EQ(out.samples.size(), 2u * 96000u);
    EXPECT_EQ(out.warnings, (std::vector<std::string>{kNoTranscript, kTailLimit}));
    for (std::uint32_t p : out.progress) EXPECT_LE(p, 79u) << "the tail stays at 79";
}

TEST_F(OfflineExportTest, PlugInStatesTravelIntoTheExport) {
    addToneClip(0, 0.0);
    setTailMs(0);
    const Export plain = run();
    addSlot(0, "qm_test_gain", gainState(6.0206));
    const Export louder = run();
    ASSERT_EQ(louder.samples.size(), plain.samples.size());
    for (std::size_t i = 0; i < plain.samples.size(); i += 997)
        EXPECT_NEAR(louder.samples[i], 2.0f * plain.samples[i], 1e-4f) << "sample " << i;
}

TEST_F(OfflineExportTest, FailuresCarryTheirSentences) {
    // No clip with a positive end.
    setTailMs(0);
    try {
        run();
        ADD_FAILURE() << "an empty timeline exported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No timeline audio to export");
    }

    addToneClip(1, 0.0);
    addSlot(1, "qm_test_gain");
    // A slot removed between the tracks snapshot and the state capture.
    const DawEngine::ThreadRunner swapping = [&](const std::function<void()>& fn) {
        live_.withMixerFx(1, [](FxChain& chain) { chain.slots.clear(); });
        fn();
    };
    try {
        run(swapping);
        ADD_FAILURE() << "a changed chain exported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FX chain changed during export snapshot");
    }

    const std::atomic<bool> cancelled{true};
    try {
        run(here, &cancelled);
        ADD_FAILURE() << "a cancelled export finished";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Export cancelled");
    }

    // The clip's file went away after the snapshot was taken.
    OfflineSnapshot snapshot = live_.captureOfflineSnapshot(here);
    fs::remove(tone_);
    DawEngine offline(false);
    try {
        offline.loadOfflineSnapshot(snapshot, never_);
        ADD_FAILURE() << "a missing clip source loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not load export clip: ", 0), 0u) << e.what();
    }
}

TEST_F(OfflineExportTest, ABufferHeldOnlyInMemoryIsExported) {
    std::vector<float> frames(2 * 24000, 0.5f);
    const std::uint32_t id = live_.sampleLibrary().addBuffer(frames, 2, 48000, "upload");
    live_.insertClipFromBuffer(0, id, 0.0, 0.5);
    setTailMs(0);
    const Export out = run();
    ASSERT_EQ(out.samples.size(), 2u * 24000u);
    EXPECT_GT(std::fabs(out.samples[2 * 12000]), 0.1f);
}

TEST_F(OfflineExportTest, TheLivestreamTrackIsNeverExported) {
    std::size_t livestream = 0;
    live_.flushPendingEdits([&] { livestream = live_.livestreamPosition(); });
    ASSERT_LT(livestream, live_.trackCount());
    addToneClip(livestream, 0.0);
    try {
        run();
        ADD_FAILURE() << "the livestream track's clip was exported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No timeline audio to export");
    }
}

TEST(RenderOffline, BlockSizeBelowOneIsRefused) {
    AudioGraph graph;
    bool tailLimit = true;
    EXPECT_THROW(renderOffline(graph, 0, 10, 0, 0, {}, tailLimit, {}), std::invalid_argument);
}

}  // namespace
}  // namespace daw
