// Project commands of the real engine program (null audio, loopback) over a projects tree in a
// private data folder: the listing, save-as, deletion and loading.

#include "ambient/ambient_track.h"
#include "commands/tests/channel_client.h"
#include "net/messages.h"
#include "net/tests/engine_process.h"
#include "storage/project_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace wire = daw::wire;
using MT = wire::MessageType;
using qmtest::ChannelClient;
using qmtest::EngineProcess;
using qmtest::kTestToken;
using qmtest::ReceivedFrame;

constexpr std::uint8_t id(MT t) { return wire::typeId(t); }

struct OpResult {
    int op = -1;
    bool ok = false;
    std::string name;
    std::string error;
};

OpResult opResultOf(const ReceivedFrame& f) {
    OpResult r;
    wire::Reader in(f.payload(), f.payloadSize());
    std::uint8_t op = 0;
    if (in.readU8(op) && in.readBool(r.ok) && in.readString(r.name) && in.readString(r.error)) r.op = op;
    return r;
}

std::vector<wire::TrackInfoDto> tracksOf(const ReceivedFrame& f) {
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint32_t selected = 0, armed = 0, count = 0;
    std::vector<wire::TrackInfoDto> out;
    if (!r.readU32(selected) || !r.readU32(armed) || !r.readU32(count)) return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        wire::TrackInfoDto t;
        if (!wire::readTrackInfo(r, t)) break;
        out.push_back(t);
    }
    return out;
}

struct Listing {
    std::vector<std::string> names;
    std::vector<wire::ProjectSummary> summaries;
    const wire::ProjectSummary* find(const std::string& name) const {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &summaries[i];
        }
        return nullptr;
    }
};

Listing listingOf(const ReceivedFrame& f) {
    Listing l;
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint32_t count = 0;
    if (!r.readU32(count)) return l;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!r.readString(name)) return l;
        l.names.push_back(name);
    }
    if (!r.readU32(count)) return l;
    for (std::uint32_t i = 0; i < count; ++i) {
        wire::ProjectSummary s;
        if (!wire::readProjectSummary(r, s)) return l;
        l.summaries.push_back(s);
    }
    return l;
}

daw::ProjectTrack trackNamed(const std::string& name) {
    daw::ProjectTrack t;
    t.name = name;
    return t;
}

void saveDocument(const fs::path& file, const daw::ProjectSnapshot& document) {
    fs::create_directories(file.parent_path());
    std::string error;
    ASSERT_TRUE(daw::ProjectFile::save(file, document, error)) << error;
}

daw::ProjectSnapshot documentWith(std::vector<daw::ProjectTrack> tracks, const std::string& title = "session") {
    daw::ProjectSnapshot d = daw::defaultSessionSettings();
    d.tracks = std::move(tracks);
    d.audioTitle = title;
    return d;
}

class ProjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(projects_);
        startEngine();
        ASSERT_TRUE(engine_->waitForLog("auto-start: trying in='Null Audio (headless)'"));
    }

    void startEngine() {
        engine_ = std::make_unique<EngineProcess>(
            std::vector<std::string>{"--port", std::to_string(control_), "--telemetry-port",
                                     std::to_string(qmtest::freePort()), "--http-port",
                                     std::to_string(qmtest::freePort())},
            std::vector<std::string>{"DAW_DATA_DIR=" + data_.path().string(), "DAW_DEBUG_PUSH_INTERVAL_MS=3600000"});
        ASSERT_FALSE(engine_->ready().empty()) << engine_->log();
        client_ = std::make_unique<ChannelClient>(control_, kTestToken);
        client_->takeThrough(id(MT::S2C_LivestreamStateChanged));
    }

    // Sends the frame and takes everything through the first frame of `until`.
    std::vector<ReceivedFrame> exchange(const std::vector<std::uint8_t>& frame, MT until) {
        client_->send(frame);
        return client_->takeThrough(id(until), qmtest::kDeadline);
    }

    OpResult saveAs(const std::string& name, bool overwrite = false, bool rename = false) {
        const auto frames =
            exchange(wire::writeSaveProjectAsPayload(id(MT::C2S_SaveProjectAs), {name, overwrite, rename}),
                     MT::S2C_ProjectOpResult);
        return frames.empty() ? OpResult{} : opResultOf(frames.back());
    }

    std::vector<ReceivedFrame> load(const std::string& name, bool recovery = false) {
        return exchange(wire::writeLoadProjectPayload(id(MT::C2S_LoadProject), {name, recovery}), MT::S2C_ProjectOpResult);
    }

    OpResult remove(const std::string& name) {
        const auto frames =
            exchange(wire::writeDeleteProjectPayload(id(MT::C2S_DeleteProject), {name}), MT::S2C_ProjectOpResult);
        return frames.empty() ? OpResult{} : opResultOf(frames.back());
    }

    Listing list() {
        const auto frames = exchange(wire::buildFrame(id(MT::C2S_RequestProjectList), {}), MT::S2C_ProjectList);
        return frames.empty() ? Listing{} : listingOf(frames.back());
    }

    qmtest::TempDir data_;
    fs::path projects_ = data_.path() / "projects";
    std::uint16_t control_ = qmtest::freePort();
    std::unique_ptr<EngineProcess> engine_;
    std::unique_ptr<ChannelClient> client_;
};

TEST_F(ProjectsTest, ListingWalksFoldersAndLeavesOutUnsafeNamesAndLinks) {
    daw::ProjectTrack voice = trackNamed("Voice");
    daw::ProjectClip clip;
    clip.timelineStart = 2.0;
    clip.duration = 1.5;
    clip.sourcePath = "missing.wav";
    voice.clips.push_back(clip);
    saveDocument(projects_ / "Podcasts" / "Episode 1" / "project.dawproj", documentWith({voice}, ""));
    saveDocument(projects_ / "OnlyAuto" / "autosave.dawproj", documentWith({trackNamed("A"), trackNamed("B")}, "Draft"));
    saveDocument(projects_ / "Trailing." / "project.dawproj", documentWith({voice}));
    fs::create_directory_symlink(projects_ / "Podcasts" / "Episode 1", projects_ / "Linked");

    const Listing l = list();
    const auto at = std::find(l.names.begin(), l.names.end(), "Podcasts");
    ASSERT_NE(at, l.names.end());
    ASSERT_NE(at + 1, l.names.end());
    EXPECT_EQ(*(at + 1), "Podcasts/Episode 1") << "a plain folder's content follows it";
    const auto* folder = l.find("Podcasts");
    EXPECT_TRUE(folder->isDirectory);
    EXPECT_EQ(folder->durationSeconds, -1.0);
    const auto* episode = l.find("Podcasts/Episode 1");
    EXPECT_EQ(episode->name, "Podcasts/Episode 1") << "an empty title keeps the project name";
    EXPECT_EQ(episode->durationSeconds, 3.5);
    EXPECT_TRUE(episode->hasSaved);
    EXPECT_GT(episode->modifiedAt, 1.0e12);
    const auto* draft = l.find("OnlyAuto");
    ASSERT_NE(draft, nullptr);
    EXPECT_FALSE(draft->hasSaved);
    EXPECT_TRUE(draft->hasRecovery);
    EXPECT_EQ(draft->modifiedAt, 0.0);
    EXPECT_EQ(draft->name, "Draft");
    EXPECT_EQ(draft->trackCount, 2u);
    EXPECT_EQ(l.find("Trailing."), nullptr);
    EXPECT_EQ(l.find("Linked"), nullptr);
}

TEST_F(ProjectsTest, SaveAsNamesFoldersAndRefusesWhatWouldOverwrite) {
    saveDocument(projects_ / "Other" / "project.dawproj", documentWith({trackNamed("Voice")}));
    struct Case {
        std::string name;
        bool overwrite;
        bool rename;
        bool ok;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"My Song!", false, false, true, ""},
        {std::string(97, 'a'), false, false, false, "invalid project name"},
        {"My Song!", false, false, false, "Project already exists. Choose a new name."},
        {"My Song!", true, false, true, ""},
        {"Other", false, true, false, "A project with that name already exists. Choose a new name."},
        {"Other", false, false, false, "Project already exists. Choose a new name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        const OpResult r = saveAs(c.name, c.overwrite, c.rename);
        EXPECT_EQ(r.op, 1);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.name, c.name);
    }
    EXPECT_TRUE(fs::is_regular_file(projects_ / "My-Song" / "project.dawproj"));
    daw::ProjectSnapshot saved;
    std::string error;
    ASSERT_TRUE(daw::ProjectFile::load(projects_ / "My-Song" / "project.dawproj", saved, error)) << error;
    EXPECT_EQ(saved.audioTitle, "My Song!");
    EXPECT_FALSE(fs::exists(projects_ / "My-Song" / ".transfer.dawproj"));

    const OpResult open = remove("My-Song");
    EXPECT_EQ(open.op, 3);
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.error, "cannot delete the open project");
    const OpResult other = remove("Other");
    EXPECT_TRUE(other.ok) << other.error;
    EXPECT_FALSE(fs::exists(projects_ / "Other"));
    EXPECT_TRUE(remove("Never/Was").ok) << "a name that is not there counts as removed";
}

TEST_F(ProjectsTest, SavesDuringARecordingJournalTheRunningTake) {
    ASSERT_TRUE(saveAs("Takes").ok);
    const auto started = exchange(wire::buildFrame(id(MT::C2S_StartRecording), {}), MT::S2C_StartRecordingResult);
    ASSERT_FALSE(started.empty());
    wire::Reader result(started.back().payload(), started.back().payloadSize());
    std::uint8_t ok = 0;
    std::string reason;
    ASSERT_TRUE(result.readU8(ok) && result.readString(reason));
    ASSERT_EQ(ok, 1) << reason;

    EXPECT_EQ(saveAs("Elsewhere").error, "Stop recording before renaming or saving to a different project.");
    EXPECT_EQ(saveAs("Renamed", false, true).error, "Stop recording before renaming or saving to a different project.");
    const OpResult during = saveAs("Takes", true);
    ASSERT_TRUE(during.ok) << during.error;
    const fs::path takes = projects_ / "Takes" / "takes" / "Takes";
    std::vector<fs::path> journals;
    for (const auto& entry : fs::directory_iterator(takes))
        if (entry.path().extension() == ".journal") journals.push_back(entry.path());
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0].stem().extension(), ".wav");
    std::ifstream journal(journals[0]);
    std::string first;
    std::getline(journal, first);
    EXPECT_EQ(first, "DAW_RECORDING 1");

    exchange(wire::buildFrame(id(MT::C2S_StopRecording), {}), MT::S2C_TakeListSnapshot);
    ASSERT_TRUE(saveAs("Takes", true).ok);
    daw::ProjectSnapshot saved;
    std::string error;
    ASSERT_TRUE(daw::ProjectFile::load(projects_ / "Takes" / "project.dawproj", saved, error)) << error;
    ASSERT_FALSE(saved.tracks.empty());
    ASSERT_EQ(saved.tracks[0].clips.size(), 1u);
    EXPECT_EQ(fs::path(saved.tracks[0].clips[0].sourcePath).filename(), journals[0].stem());
}

TEST_F(ProjectsTest, AGoodTakeIsListedAndRedoAndStopEndsThePass) {
    ASSERT_TRUE(saveAs("Decisions").ok);
    const auto started = exchange(wire::buildFrame(id(MT::C2S_StartRecording), {}), MT::S2C_StartRecordingResult);
    ASSERT_FALSE(started.empty());
    const auto listed = exchange(wire::buildFrame(id(MT::C2S_GoodTake), {}), MT::S2C_TakeListSnapshot);
    ASSERT_FALSE(listed.empty());
    wire::Reader takes(listed.back().payload(), listed.back().payloadSize());
    std::uint32_t count = 0;
    std::int32_t markerId = 0;
    std::uint64_t from = 0, to = 0;
    std::string label = "x";
    ASSERT_TRUE(takes.readU32(count) && takes.readI32(markerId) && takes.readU64(from) && takes.readU64(to) &&
                takes.readString(label));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(markerId, 1);
    EXPECT_LE(from, to);
    EXPECT_EQ(label, "");

    const auto stopped = exchange(wire::buildFrame(id(MT::C2S_RedoTakeAndStop), {}), MT::S2C_TakeListSnapshot);
    ASSERT_FALSE(stopped.empty());
    bool sawStoppedTransport = false;
    for (const auto& f : stopped) {
        if (f.type() != id(MT::S2C_TransportSnapshot)) continue;
        wire::Reader r(f.payload(), f.payloadSize());
        bool running = false, recording = true;
        sawStoppedTransport = r.readBool(running) && r.readBool(recording) && !recording;
    }
    EXPECT_TRUE(sawStoppedTransport);
}

TEST_F(ProjectsTest, MidiStripEffectsAreSavedAndLoaded) {
    const std::string gain = std::string(QM_BINARY_DIR) + "/testplugins/qm_test_gain.vst3";
    daw::ProjectSnapshot document = documentWith({trackNamed("Voice")}, "Strips");
    constexpr std::size_t kStrips = 16;
    document.midiStrips.resize(kStrips, trackNamed(""));
    document.midiStrips[3].fxChain = {{gain, true, "", false, ""}};
    document.midiStrips[3].bypassAll = true;
    saveDocument(projects_ / "Strips" / "project.dawproj", document);
    const auto frames = load("Strips");
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(opResultOf(frames.back()).ok) << opResultOf(frames.back()).error;

    ASSERT_TRUE(saveAs("StripsCopy").ok);
    daw::ProjectSnapshot saved;
    std::string error;
    ASSERT_TRUE(daw::ProjectFile::load(projects_ / "StripsCopy" / "project.dawproj", saved, error)) << error;
    ASSERT_EQ(saved.midiStrips.size(), kStrips);
    ASSERT_EQ(saved.midiStrips[3].fxChain.size(), 1u);
    EXPECT_EQ(saved.midiStrips[3].fxChain[0].vst3Path, gain);
    EXPECT_TRUE(saved.midiStrips[3].bypassAll);
    EXPECT_TRUE(saved.midiStrips[4].fxChain.empty());
}

TEST_F(ProjectsTest, LoadRebuildsTracksWithinTheEngineRules) {
    const std::string kept = std::string(QM_BINARY_DIR) + "/testplugins/qm_test_gain.vst3";
    const std::string rejecting = std::string(QM_BINARY_DIR) + "/testplugins/qm_test_reject.vst3";
    daw::ProjectTrack low = trackNamed("Low");
    low.heightPx = 40;
    low.monitoring = true;
    low.fxChain = {{kept, true, "Warm", false, ""},
                   {(data_.path() / "Gone.vst3").string(), true, "", false, ""},
                   {rejecting, true, "", false, "state"}};
    daw::ProjectTrack high = trackNamed("High");
    high.heightPx = 900;
    saveDocument(projects_ / "Podcasts" / "Episode 1" / "project.dawproj",
                 documentWith({low, trackNamed("Livestream"), trackNamed("Livestream"), high, trackNamed("Livestream")},
                              "Show"));

    const auto frames = load("Podcasts/Episode 1");
    ASSERT_FALSE(frames.empty());
    const OpResult r = opResultOf(frames.back());
    EXPECT_EQ(r.op, 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.name, "Show");
    const auto after = client_->takeThrough(id(MT::S2C_TrackListSnapshot), qmtest::kDeadline);
    ASSERT_FALSE(after.empty());
    const auto tracks = tracksOf(after.back());
    int livestreams = 0;
    for (const auto& t : tracks) {
        livestreams += t.name == "Livestream" ? 1 : 0;

        if (t.name == "Low") {
            EXPECT_EQ(t.heightPx, 136u);
            EXPECT_FALSE(t.monitoring) << "monitoring is off after a load";
            EXPECT_EQ(t.fxSlotCount, 1u) << "the vanished and the refusing plug-ins leave the chain";
        }
        if (t.name == "High") {
            EXPECT_EQ(t.heightPx, 320u);
        }
    }
    EXPECT_EQ(livestreams, 1);
    EXPECT_TRUE(engine_->waitForLog("FX restore failed: IComponent::setState failed for " + rejecting));

    // The open project is inside Podcasts: the folder cannot go.
    EXPECT_EQ(remove("Podcasts").error, "cannot delete the open project");

    // Failed loads leave the open project and its recovery copy alone.
    const fs::path autosave = projects_ / "Podcasts" / "Episode 1" / "autosave.dawproj";
    saveDocument(autosave, documentWith({trackNamed("Draft")}));
    saveDocument(projects_ / "Plain" / "project.dawproj", documentWith({trackNamed("Voice")}));
    const auto recovery = load("Plain", true);
    ASSERT_FALSE(recovery.empty());
    const OpResult refused = opResultOf(recovery.back());
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("autosave.dawproj"), std::string::npos) << refused.error;
    EXPECT_EQ(refused.name, "Plain");
    std::vector<daw::ProjectTrack> crowded(12, trackNamed("Voice"));
    saveDocument(projects_ / "Crowded" / "project.dawproj", documentWith(crowded));
    const auto budget = load("Crowded");
    ASSERT_FALSE(budget.empty());
    EXPECT_EQ(opResultOf(budget.back()).error,
              "Project needs one voice track and room for the dedicated FX and ambience tracks (12 tracks total)");
    EXPECT_TRUE(fs::exists(autosave));

    // Switching to another project removes the previous one's recovery copy.
    const auto switched = load("Plain");
    ASSERT_FALSE(switched.empty());
    EXPECT_TRUE(opResultOf(switched.back()).ok);
    EXPECT_FALSE(fs::exists(autosave));
}

TEST_F(ProjectsTest, LoadRoutesTheMidiProjectToItsStrips) {
    // Eleven built-in instrument tracks: ten own strips 6..15, the eleventh shares strip 15.
    std::string midi = R"({"midiTracks":[)";
    for (int track = 1; track <= 11; ++track)
        midi += (track > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(track) +
                R"(,"slot":"builtin","slotId":"piano"})";
    midi += "]}";
    daw::ProjectSnapshot document = documentWith({trackNamed("Voice")});
    document.midiJson = midi;
    saveDocument(projects_ / "Band" / "project.dawproj", document);

    const auto frames = load("Band");
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(opResultOf(frames.back()).ok) << opResultOf(frames.back()).error;
    // The loaded document goes out to the app, which keeps the MIDI project.
    const auto announced = client_->takeThrough(id(MT::S2C_MidiProject), qmtest::kDeadline);
    ASSERT_FALSE(announced.empty());
    wire::Reader r(announced.back().payload(), announced.back().payloadSize());
    wire::Bytes json;
    ASSERT_TRUE(r.readBytes(json) && r.done());
    EXPECT_EQ(std::string(json.begin(), json.end()), midi);
    ASSERT_TRUE(saveAs("Band Copy").ok);

    daw::ProjectSnapshot saved;
    std::string error;
    ASSERT_TRUE(daw::ProjectFile::load(projects_ / "Band-Copy" / "project.dawproj", saved, error)) << error;
    EXPECT_EQ(saved.midiJson, midi);
    std::vector<std::uint64_t> owners(16, 0);
    for (std::uint64_t strip = 6; strip < 16; ++strip) owners[strip] = strip - 5;
    EXPECT_EQ(saved.midiStripOwners, owners);
    EXPECT_EQ(engine_->log().find("MIDI project loaded but not playing"), std::string::npos);
}

nlohmann::json projectJson(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

void putInstrumentTrack(const fs::path& file, const nlohmann::json& track) {
    nlohmann::json doc = projectJson(file);
    doc["instrumentTrack"] = track;
    std::ofstream(file, std::ios::trunc) << doc.dump(2);
}

TEST_F(ProjectsTest, InstrumentTrackSurvivesLoadAndSaveAndAnUnreadableOneIsKept) {
    qm_ambient::AmbientTrack track;
    track.present = true;
    track.name = "Drone";
    track.style = "deep-space";
    track.nextId = 5;
    track.noteClips.push_back({3, 1.5, 4.0, false, {{0.25, 1.0, 62, 0.7f, 4, true}}});
    track.automationClips.push_back({4, 2.0, 0.0, {{"macro.energy", {{0.0, 0.1f, 0}, {1.0, 0.9f, 2}}}}});
    const std::string text = qm_ambient::AmbientTrack::toJson(track);
    saveDocument(projects_ / "Drone" / "project.dawproj", documentWith({trackNamed("Voice")}));
    putInstrumentTrack(projects_ / "Drone" / "project.dawproj", nlohmann::json::parse(text));
    auto frames = load("Drone");
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(opResultOf(frames.back()).ok) << opResultOf(frames.back()).error;
    ASSERT_TRUE(saveAs("Drone Copy").ok);
    EXPECT_EQ(projectJson(projects_ / "Drone-Copy" / "project.dawproj").at("instrumentTrack").dump(), text);

    nlohmann::json damaged = nlohmann::json::parse(text);
    damaged["muted"] = 1;
    saveDocument(projects_ / "Damaged" / "project.dawproj", documentWith({trackNamed("Voice")}));
    putInstrumentTrack(projects_ / "Damaged" / "project.dawproj", damaged);
    frames = load("Damaged");
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(opResultOf(frames.back()).ok) << opResultOf(frames.back()).error;
    ASSERT_TRUE(saveAs("Damaged Copy").ok);
    EXPECT_EQ(projectJson(projects_ / "Damaged-Copy" / "project.dawproj").at("instrumentTrack"), damaged);
    EXPECT_NE(engine_->log().find("instrument track could not be read"), std::string::npos);
}

// An effect-chain snapshot as text: "bypass" first when the whole chain is bypassed, then the
// plug-in paths in slot order, a switched-off slot's with " off".
std::vector<std::string> chainPathsOf(const ReceivedFrame& f) {
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint32_t target = 0, count = 0;
    bool bypassAll = false;
    std::vector<std::string> paths;
    if (!r.readU32(target) || !r.readBool(bypassAll) || !r.readU32(count)) return paths;
    if (bypassAll) paths.push_back("bypass");
    for (std::uint32_t i = 0; i < count; ++i) {
        wire::FxSlotDto slot;
        if (!wire::readFxSlot(r, slot)) break;
        paths.push_back(slot.vst3Path + (slot.enabled ? "" : " off"));
    }
    return paths;
}

TEST_F(ProjectsTest, SlotEditsReorderSwitchAndRemoveOnTheSelectedTrack) {
    // Two real plug-ins, so that the load restores both slots.
    const fs::path a = fs::path(QM_BINARY_DIR) / "testplugins" / "qm_test_gain.vst3";
    const fs::path b = fs::path(QM_BINARY_DIR) / "testplugins" / "qm_test_latency.vst3";
    daw::ProjectTrack voice = trackNamed("Voice");
    voice.fxChain = {{a.string(), true, "", false, ""}, {b.string(), true, "", false, ""}};
    saveDocument(projects_ / "Chain" / "project.dawproj", documentWith({voice}));
    const auto loaded = load("Chain");
    ASSERT_FALSE(loaded.empty());
    ASSERT_TRUE(opResultOf(loaded.back()).ok);
    const auto lists = client_->takeThrough(id(MT::S2C_TrackListSnapshot), qmtest::kDeadline);
    ASSERT_FALSE(lists.empty());
    const auto tracks = tracksOf(lists.back());
    const auto at = std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.name == "Voice"; });
    ASSERT_NE(at, tracks.end());
    client_->send(wire::writeSelectTrackPayload(id(MT::C2S_SelectTrack), {static_cast<std::uint32_t>(at - tracks.begin())}));

    // Each step's chain: an index past the end and a move of the first slot upwards change nothing.
    const struct {
        MT type;
        std::uint32_t index;
        std::vector<std::string> chain;
    } steps[] = {
        {MT::C2S_RemoveSlot, 5, {a.string(), b.string()}},
        {MT::C2S_MoveSlotDown, 0, {b.string(), a.string()}},
        {MT::C2S_MoveSlotUp, 0, {b.string(), a.string()}},
        {MT::C2S_ToggleSlotEnabled, 1, {b.string(), a.string() + " off"}},
        {MT::C2S_ToggleBypassAll, 0, {"bypass", b.string(), a.string() + " off"}},
        {MT::C2S_ToggleBypassAll, 0, {b.string(), a.string() + " off"}},
        {MT::C2S_RemoveSlot, 0, {a.string() + " off"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(wire::messageTypeName(id(step.type)));
        if (step.type == MT::C2S_ToggleBypassAll) client_->send(wire::buildFrame(id(step.type), {}));
        else client_->send(wire::writeRemoveSlotPayload(id(step.type), {step.index}));
        // Snapshots of the chain also go out on the session's own clock; wait for the step's.
        std::vector<std::string> chain;
        for (int snapshot = 0; snapshot < 20 && chain != step.chain; ++snapshot) {
            const auto frames = client_->takeThrough(id(MT::S2C_FxChainSnapshot), qmtest::kDeadline);
            ASSERT_FALSE(frames.empty());
            chain = chainPathsOf(frames.back());
        }
        EXPECT_EQ(chain, step.chain);
    }
}

std::pair<int, std::string> errorOf(const ReceivedFrame& f) {
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint16_t code = 0;
    std::string text;
    if (f.type() != id(MT::S2C_Error) || !r.readU16(code) || !r.readString(text)) return {-1, {}};
    return {code, text};
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ProjectsTest, UploadsLandInImportsAndImportsGiveClipsAndPeaks) {
    const fs::path wav = data_.path() / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 '" + wav.string() + "' synth 2500s sine 440 vol 0.5").c_str()), 0);
    const std::string bytes = fileBytes(wav);
    const auto chunk = [&](const std::string& uploadId, const std::string& name, std::uint32_t index,
                           std::uint32_t total, const std::string& data) {
        return wire::writeUploadAudioChunkPayload(id(MT::C2S_UploadAudioChunk),
                                                  {uploadId, name, index, total, wire::Bytes(data.begin(), data.end())});
    };
    struct Upload {
        std::string ok, error, importedName;
    };
    const auto resultOf = [](const ReceivedFrame& f) {
        wire::Reader r(f.payload(), f.payloadSize());
        std::string uploadId, error, name;
        bool ok = false;
        r.readString(uploadId) && r.readBool(ok) && r.readString(error) && r.readString(name);
        return Upload{ok ? "ok" : "", error, name};
    };
    client_->send(chunk("u1", "Take.WAV", 0, 2, bytes.substr(0, 1000)));
    auto done = exchange(chunk("u1", "Take.WAV", 1, 2, bytes.substr(1000)), MT::S2C_UploadAudioResult);
    ASSERT_FALSE(done.empty());
    const Upload u1 = resultOf(done.back());
    EXPECT_EQ(u1.ok, "ok") << u1.error;
    EXPECT_EQ(u1.importedName, "u1.wav");
    fs::path project;
    for (const auto& e : fs::directory_iterator(projects_)) project = e.path();
    EXPECT_EQ(fileBytes(project / "imports" / "u1.wav"), bytes);

    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> refused = {
        {chunk("a..b", "x.wav", 0, 1, "x"), "unsafe upload id"},
        {chunk("u2", "x.flac", 0, 1, "x"), "unsupported audio format: .flac"},
        {chunk("u3", "x.wav", 1, 2, "x"), "unknown upload (chunk 0 was never received)"},
    };
    for (const auto& [frame, error] : refused) {
        const auto got = exchange(frame, MT::S2C_UploadAudioResult);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(resultOf(got.back()).error, error);
    }
    // A second upload under the same id never replaces the first file.
    done = exchange(chunk("u1", "again.wav", 0, 1, "other"), MT::S2C_UploadAudioResult);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(resultOf(done.back()).importedName, "u1-1.wav");
    EXPECT_EQ(fileBytes(project / "imports" / "u1.wav"), bytes);

    const auto import = [&](const std::string& name) {
        return wire::writeImportAudioFilePayload(id(MT::C2S_ImportAudioFile), {name, 0, 1.0});
    };
    fs::create_symlink(project / "imports" / "u1.wav", project / "imports" / "link.wav");
    auto got = exchange(import("link.wav"), MT::S2C_Error);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(errorOf(got.back()), std::make_pair(4, std::string("unsafe import name")));
    got = exchange(import("nope.wav"), MT::S2C_Error);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(errorOf(got.back()).first, 5);
    EXPECT_EQ(errorOf(got.back()).second.rfind("Missing project asset: ", 0), 0u) << errorOf(got.back()).second;

    got = exchange(import("u1.wav"), MT::S2C_ImportAudioResult);
    ASSERT_FALSE(got.empty());
    wire::Reader r(got.back().payload(), got.back().payloadSize());
    bool ok = false;
    std::uint32_t bufferId = 0;
    double duration = 0.0;
    ASSERT_TRUE(r.readBool(ok) && r.readU32(bufferId) && r.readF64(duration));
    ASSERT_TRUE(ok);
    EXPECT_NEAR(duration, 2500.0 / 48000.0, 1e-9);
    // The clip lands on the target track, followed by the buffer's peaks.
    got = client_->takeThrough(id(MT::S2C_AudioBufferPeaks), qmtest::kDeadline);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().type(), id(MT::S2C_AudioBufferPeaks));

    got = exchange(wire::writeRequestAudioBufferPeaksPayload(id(MT::C2S_RequestAudioBufferPeaks), {bufferId, 1000}),
                   MT::S2C_AudioBufferPeaks);
    ASSERT_FALSE(got.empty());
    wire::Reader peaks(got.back().payload(), got.back().payloadSize());
    std::uint32_t pid = 0, channels = 0, rate = 0, block = 0, mins = 0;
    std::uint64_t frames = 0;
    ASSERT_TRUE(peaks.readU32(pid) && peaks.readU32(channels) && peaks.readU32(rate) && peaks.readU64(frames) &&
                peaks.readU32(block) && peaks.readU32(mins));
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(frames, 2500u);
    EXPECT_EQ(block, 1000u);
    EXPECT_EQ(mins, 6u);
    got = exchange(wire::writeRequestAudioBufferPeaksPayload(id(MT::C2S_RequestAudioBufferPeaks), {999999, 0}),
                   MT::S2C_Error);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(errorOf(got.back()), std::make_pair(5, std::string("unknown bufferId")));
}

std::vector<wire::ClipDto> clipsOf(const ReceivedFrame& f) {
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint32_t track = 0, count = 0;
    std::vector<wire::ClipDto> out;
    if (!r.readU32(track) || !r.readU32(count)) return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        wire::ClipDto c;
        if (!wire::readClip(r, c)) break;
        out.push_back(c);
    }
    return out;
}

TEST_F(ProjectsTest, ClipEditsClampRefuseAndToggle) {
    fs::create_directories(data_.path() / "imports");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + (data_.path() / "imports" / "clip.wav").string() +
                           "' synth 0.5 sine 220 vol 0.5").c_str()),
              0);
    client_->send(wire::writeImportAudioFilePayload(id(MT::C2S_ImportAudioFile), {"clip.wav", 0, 1.0}));
    auto got = client_->takeThrough(id(MT::S2C_AudioBufferPeaks), qmtest::kDeadline);
    std::vector<wire::ClipDto> clips;
    for (const auto& f : got) {
        if (f.type() == id(MT::S2C_ClipListSnapshot)) clips = clipsOf(f);
    }
    ASSERT_EQ(clips.size(), 1u);
    const std::uint64_t clip = clips[0].id;
    const auto marker = wire::buildFrame(id(MT::C2S_RequestNetworkInfo), {});
    const auto clipList = [&](const std::vector<ReceivedFrame>& frames) {
        std::vector<wire::ClipDto> last;
        for (const auto& f : frames) {
            if (f.type() == id(MT::S2C_ClipListSnapshot)) last = clipsOf(f);
        }
        return last;
    };

    // The clip list as it stands once the edits before it are through (the engine's own clip
    // notices of an edit are answered on the tick after it).
    const auto current = [&] {
        exchange(marker, MT::S2C_NetworkInfo);
        exchange(marker, MT::S2C_NetworkInfo);
        return clipList(exchange(wire::writeRequestClipListPayload(id(MT::C2S_RequestClipList), {0}),
                                 MT::S2C_ClipListSnapshot));
    };
    client_->send(wire::writeMoveClipPayload(id(MT::C2S_MoveClip), {0, clip, -5.0}));
    clips = current();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].timelineStart, 0.0);

    // A negative length switches looping instead of trimming.
    client_->send(wire::writeTrimClipRightPayload(id(MT::C2S_TrimClipRight), {0, clip, -1.0}));
    clips = current();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_TRUE(clips[0].loop);
    EXPECT_EQ(clips[0].duration, 0.5);

    struct Refusal {
        const char* what;
        std::vector<std::uint8_t> frame;
        std::pair<int, std::string> error;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Refusal> refusals = {
        {"trim to NaN", wire::writeTrimClipRightPayload(id(MT::C2S_TrimClipRight), {0, clip, nan}), {2, "malformed payload"}},
        {"move to NaN", wire::writeMoveClipPayload(id(MT::C2S_MoveClip), {0, clip, nan}), {2, "malformed payload"}},
        {"same track", wire::writeMoveClipToTrackPayload(id(MT::C2S_MoveClipToTrack), {0, clip, 0, 1.0}),
         {5, "invalid clip destination"}},
        {"track out of range", wire::writeMoveClipPayload(id(MT::C2S_MoveClip), {99, clip, 1.0}), {5, "clip not found"}},
        {"slip of an unknown clip", wire::writeSlipClipPayload(id(MT::C2S_SlipClip), {0, clip + 1000, 0.1}),
         {5, "clip not found"}},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        got = exchange(c.frame, MT::S2C_Error);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(errorOf(got.back()), c.error);
    }

    got = exchange(wire::writeSetClipVolumeEnvelopePointPayload(id(MT::C2S_SetClipVolumeEnvelopePoint),
                                                                {0, clip, 0xFFFFFFFFu, 0.1, -100.0}),
                   MT::S2C_ClipVolumeEnvelopeSnapshot);
    ASSERT_FALSE(got.empty());
    wire::Reader r(got.back().payload(), got.back().payloadSize());
    std::uint32_t track = 0, count = 0;
    std::uint64_t clipId = 0;
    double t = 0.0, db = 0.0;
    ASSERT_TRUE(r.readU32(track) && r.readU64(clipId) && r.readU32(count) && r.readF64(t) && r.readF64(db));
    EXPECT_EQ(count, 1u) << "index 0xFFFFFFFF appends";
    EXPECT_EQ(db, -70.0);
}

TEST_F(ProjectsTest, AmbienceSelectionKeepsItsLibrary) {
    fs::create_directories(data_.path() / "imports");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + (data_.path() / "imports" / "forest.wav").string() +
                           "' synth 0.2 sine 220 vol 0.5").c_str()),
              0);
    {
        std::ofstream library(data_.path() / "imports" / "ambience-library.txt");
        library << "\"old.wav\" \"It's \\\"x\\\" \\\\ y\"\n\"..\" \"bad\"\n";
    }
    // The engine reads its ambience library when it starts.
    client_.reset();
    engine_.reset();
    startEngine();
    const auto select = [&](const std::string& name, const std::string& label) {
        return wire::writeSelectAmbiencePayload(id(MT::C2S_SelectAmbience), {name, label});
    };
    for (const std::string name : {"a\\b", " lead"}) {
        const auto got = exchange(select(name, ""), MT::S2C_Error);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(errorOf(got.back()), std::make_pair(4, std::string("Unsafe ambience name")));
    }
    const auto stateOf = [](const ReceivedFrame& f) {
        wire::Reader r(f.payload(), f.payloadSize());
        std::uint32_t track = 0, count = 0;
        std::string selected;
        std::vector<std::pair<std::string, std::string>> entries;
        if (!r.readU32(track) || !r.readString(selected) || !r.readU32(count)) return std::make_pair(selected, entries);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string name, label;
            if (!r.readString(name) || !r.readString(label)) break;
            entries.emplace_back(name, label);
        }
        return std::make_pair(selected, entries);
    };
    auto got = exchange(select("forest.wav", "Say \"hi\""), MT::S2C_AmbienceState);
    ASSERT_FALSE(got.empty());
    auto [selected, entries] = stateOf(got.back());
    EXPECT_EQ(selected, "forest.wav");
    const std::vector<std::pair<std::string, std::string>> expected = {{"old.wav", "It's \"x\" \\ y"},
                                                                       {"forest.wav", "Say \"hi\""}};
    EXPECT_EQ(entries, expected);
    std::ifstream in(data_.path() / "imports" / "ambience-library.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "\"old.wav\" \"It's \\\"x\\\" \\\\ y\"\n\"forest.wav\" \"Say \\\"hi\\\"\"\n");

    got = exchange(select("", ""), MT::S2C_AmbienceState);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(stateOf(got.back()).first, "") << "an empty name clears the selection";
    EXPECT_EQ(stateOf(got.back()).second.size(), 2u);
}

struct ExportOutcome {
    std::uint64_t jobId = 0;
    bool ok = false;
    std::vector<std::string> files;
    std::vector<std::string> errors;
};

ExportOutcome exportResultOf(const ReceivedFrame& f) {
    ExportOutcome o;
    wire::Reader r(f.payload(), f.payloadSize());
    std::uint32_t count = 0;
    if (!r.readU64(o.jobId) || !r.readBool(o.ok) || !r.readU32(count)) return o;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string s;
        if (r.readString(s)) o.files.push_back(s);
    }
    if (!r.readU32(count)) return o;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string s;
        if (r.readString(s)) o.errors.push_back(s);
    }
    return o;
}

TEST_F(ProjectsTest, ExportsRunOneAtATimeWithRisingProgress) {
    fs::create_directories(data_.path() / "imports");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 '" + (data_.path() / "imports" / "mix.wav").string() +
                           "' synth 1.0 sine 330 vol 0.5").c_str()),
              0);
    client_->send(wire::writeImportAudioFilePayload(id(MT::C2S_ImportAudioFile), {"mix.wav", 0, 0.0}));
    ASSERT_FALSE(client_->takeThrough(id(MT::S2C_AudioBufferPeaks), qmtest::kDeadline).empty());

    client_->send(wire::writeExportAudioPayload(id(MT::C2S_ExportAudio), {true, false, false}));
    client_->send(wire::writeExportAudioPayload(id(MT::C2S_ExportAudio), {false, false, false}));
    std::map<std::uint64_t, std::vector<std::uint32_t>> progress;
    std::vector<ExportOutcome> results;
    std::vector<std::vector<wire::ExportJobInfo>> lists;
    const auto frames = client_->takeUntil(
        [&](const ReceivedFrame& f) {
            if (f.type() == id(MT::S2C_ExportResult)) results.push_back(exportResultOf(f));
            if (f.type() == id(MT::S2C_ExportProgress)) {
                wire::Reader r(f.payload(), f.payloadSize());
                std::uint64_t job = 0;
                std::uint32_t done = 0;
                if (r.readU64(job) && r.readU32(done)) {
                    progress[job].push_back(done);
                    // The second job renders only once the first one's result is out.
                    if (job == 2) {
                        EXPECT_EQ(results.size(), 1u);
                    }
                }
            }
            if (f.type() == id(MT::S2C_ExportList)) {
                wire::Reader r(f.payload(), f.payloadSize());
                std::uint32_t count = 0;
                std::vector<wire::ExportJobInfo> jobs;
                if (r.readU32(count)) {
                    for (std::uint32_t i = 0; i < count; ++i) {
                        wire::ExportJobInfo info;
                        if (wire::readExportJobInfo(r, info)) jobs.push_back(info);
                    }
                }
                lists.push_back(jobs);
            }
            return results.size() == 2;
        },
        qmtest::kDeadline);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_GE(lists.size(), 2u);
    ASSERT_EQ(lists[1].size(), 2u) << "the second request is listed at once";
    EXPECT_EQ(lists[1][1].completed, 0u);

    const ExportOutcome& audio = results[0];
    EXPECT_EQ(audio.jobId, 1u);
    ASSERT_TRUE(audio.ok) << (audio.errors.empty() ? "" : audio.errors[0]);
    ASSERT_EQ(audio.files.size(), 3u) << "mono and stereo WAV, then the transcript";
    for (std::size_t i = 0; i < 2; ++i) {
        std::string out;
        if (FILE* sox = ::popen(("sox --i -s '" + audio.files[i] + "' 2>/dev/null").c_str(), "r")) {
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof buffer, sox) != nullptr) out = buffer;
            ::pclose(sox);
        }
        EXPECT_EQ(out, "48000\n") << audio.files[i];
    }
    std::ifstream transcript(audio.files[2]);
    std::string line;
    std::getline(transcript, line);
    EXPECT_EQ(line, "{\"sampleRate\":16000,\"source\":\"parakeet\",\"segments\":[]}");
    const auto& rising = progress[1];
    ASSERT_GE(rising.size(), 3u);
    for (std::size_t i = 1; i < rising.size(); ++i) EXPECT_GT(rising[i], rising[i - 1]);
    const auto eighty = std::find(rising.begin(), rising.end(), 80u);
    ASSERT_NE(eighty, rising.end());
    for (auto it = rising.begin(); it != eighty; ++it) EXPECT_LE(*it, 79u);
    EXPECT_EQ(rising.back(), 100u);

    const ExportOutcome& none = results[1];
    EXPECT_EQ(none.jobId, 2u);
    EXPECT_FALSE(none.ok);
    ASSERT_EQ(none.files.size(), 1u);
    EXPECT_NE(none.files[0].find(".transcript.json"), std::string::npos);
    EXPECT_EQ(progress[2].back(), 80u);
}

}  // namespace
