// The session's ambient instrument: played by the graph's ambient node locked to the transport,
// and its instrument track kept whole by a project saved to and loaded from real files.
#include "ambient/instrument.h"
#include "ambient/voice_bank.h"
#include "core/daw_engine.h"
#include "core/engine_graph.h"
#include "engine_test_util.h"
#include "storage/project_file.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace daw {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const kTrack =
    R"({"name":"Drone","style":"deep-space","seed":77,"tonicPc":4,"gain":0.8,)"
    R"("noteClips":[{"id":3,"start":1.5,"duration":4,"muteGenerated":true,"notes":[{"t":0.25,"dur":1,"note":62,"vel":0.7,"layer":"choir","gen":true}]}],)"
    R"("automationClips":[{"start":2,"lanes":[{"param":"macro.energy","points":[{"t":0,"v":0.1},{"t":1,"v":0.9,"shape":"curve"}]}]}],)"
    R"("lanes":[{"param":"cc.1","points":[{"t":0,"v":0.5,"shape":"step"}]}]})";

ProjectSnapshot withOneTrack() {
    ProjectSnapshot s = defaultSessionSettings();
    if (s.tracks.empty()) s.tracks.emplace_back();
    return s;
}

class FolderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qm-ambient-project-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder_); }

    json fileObject(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }

    fs::path folder_;
};

}  // namespace

TEST_F(FolderFixture, SavedAndLoadedProjectKeepsTheInstrumentTrack) {
    DawEngine saving;
    std::string error;
    ASSERT_TRUE(saving.setInstrumentTrackJson(kTrack, error)) << error;
    const std::string written = saving.instrumentTrackJson();

    ProjectSnapshot out = withOneTrack();
    out.instrumentTrack = saving.instrumentTrackForProject();
    const fs::path file = folder_ / "project.dawproj";
    ASSERT_TRUE(ProjectFile::save(file, out, error)) << error;

    ProjectSnapshot in;
    ASSERT_TRUE(ProjectFile::load(file, in, error)) << error;
    DawEngine loading;
    loading.restoreInstrumentTrack(in.instrumentTrack);
    EXPECT_EQ(loading.instrumentTrackJson(), written);  // byte for byte, clips and lanes included

    // A session without an instrument track saves none.
    ASSERT_TRUE(loading.resetToEmptySession());
    EXPECT_FALSE(loading.instrumentTrackForProject().present);
}

TEST_F(FolderFixture, UnreadableInstrumentTrackIsKeptAsTheFileHasIt) {
    DawEngine engine;
    std::string error;
    ProjectSnapshot out = withOneTrack();
    ASSERT_TRUE(engine.setInstrumentTrackJson(kTrack, error)) << error;
    out.instrumentTrack = engine.instrumentTrackForProject();
    const fs::path file = folder_ / "project.dawproj";
    ASSERT_TRUE(ProjectFile::save(file, out, error)) << error;

    json doc = fileObject(file);
    doc["instrumentTrack"]["muted"] = 1;  // a boolean key holding a number cannot be read
    const json damaged = doc["instrumentTrack"];
    std::ofstream(file, std::ios::trunc) << doc.dump(2);

    ProjectSnapshot in;
    ASSERT_TRUE(ProjectFile::load(file, in, error)) << error;
    EXPECT_NE(in.instrumentTrack.readError.find("type must be boolean"), std::string::npos) << in.instrumentTrack.readError;
    DawEngine loading;
    loading.restoreInstrumentTrack(in.instrumentTrack);
    EXPECT_EQ(loading.ambientInstrument()->track().noteClips.size(), 0u);

    ProjectSnapshot again;
    again.instrumentTrack = loading.instrumentTrackForProject();
    const fs::path second = folder_ / "again.dawproj";
    ASSERT_TRUE(ProjectFile::save(second, again, error)) << error;
    EXPECT_EQ(fileObject(second)["instrumentTrack"], damaged);  // the user's clips are not replaced by defaults

    // A new track replaces what the file held.
    ASSERT_TRUE(loading.setInstrumentTrackJson(R"({"name":"New"})", error)) << error;
    EXPECT_EQ(loading.instrumentTrackForProject().json, loading.instrumentTrackJson());
}

TEST(AmbientNodeInTheGraph, PlaysTheInstrumentTrackWithTheTransport) {
    DawEngine engine{true};
    ASSERT_TRUE(test::startHeadless(engine, 256, 48000.0));
    engine.stop();
    auto instrument = engine.ambientInstrument();
    ASSERT_EQ(engine.engineGraph().ambient->instrument(), instrument.get());  // attached once, the session's own

    qm_ambient::AmbientTrack track;
    track.noteClips.push_back({1, 0.0, 0.0, false, {{0.01, 10.0, 57, 1.0f, 1, false}}});
    instrument->setTrack(track);
    std::string error;
    ASSERT_TRUE(instrument->setClipPlayback(true, error)) << error;
    EXPECT_TRUE(engine.engineGraph().ambient->isActive(false, 256));

    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) engine.render(nullptr, outputs, 256);
        return instrument->engine().voices().activeVoices();
    };
    EXPECT_EQ(run(20), 0);  // transport stopped: nothing starts
    engine.setTimelinePlaying(true);
    EXPECT_EQ(run(40), 1);  // the block feed hands the node the transport; the player starts the note
    EXPECT_GT(engine.engineGraph().ambient->timelineSeconds.load(), 0.0);
    EXPECT_GT(engine.masterMeter().levelDb(), -40.0f);
}

}  // namespace daw
