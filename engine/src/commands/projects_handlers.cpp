// Command handlers: the project listing, loading, save-as, deletion and the autosave of the open
// project.

#include "commands/control_session.h"
#include "commands/handler_table.h"
#include "commands/project_listing.h"
#include "commands/project_names.h"
#include "commands/project_records.h"

#include "base/data_paths.h"
#include "base/qmlog.h"
#include "net/messages.h"
#include "storage/project_file.h"
#include "storage/recording_journal.h"

#include <algorithm>
#include <ctime>

namespace fs = std::filesystem;

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {

constexpr std::uint8_t kOpLoad = 0;
constexpr std::uint8_t kOpSaveAs = 1;
constexpr std::uint8_t kOpDelete = 3;
constexpr auto kAutosaveInterval = std::chrono::seconds(60);
constexpr auto kAutosaveIntervalRecording = std::chrono::seconds(5);
constexpr std::string_view kTrackBudgetText =
    "Project needs one voice track and room for the dedicated FX and ambience tracks (12 tracks total)";
constexpr std::string_view kProjectExistsText = "Project already exists. Choose a new name.";

bool isLivestreamRecord(const ProjectTrack& t) { return t.livestream || t.name == "Livestream"; }

// The document file a load reads: the saved project, else another document of the folder, else
// the single-file project beside it. The autosave copy only on request; the transfer copy never.
fs::path documentToLoad(const fs::path& projectsFolder, const std::string& name, const fs::path& folder,
                        bool recovery) {
    if (recovery) return folder / "autosave.dawproj";
    fs::path file = folder / "project.dawproj";
    if (!fs::exists(file) && fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::error_code ec;
            if (entry.is_symlink(ec) || !entry.is_regular_file(ec) || entry.path().extension() != ".dawproj") continue;
            const auto fileName = entry.path().filename();
            if (fileName == "autosave.dawproj" || fileName == ".transfer.dawproj") continue;
            file = entry.path();
            break;
        }
    }
    if (!fs::exists(file)) file = projectsFolder / (name + ".dawproj");
    return file;
}

bool withinBudget(const ProjectDocument& document) {
    std::size_t fx = 0, ambience = 0, livestream = 0, voice = 0;
    for (const auto& t : document.tracks) {
        fx += t.foley ? 1 : 0;
        ambience += t.ambience ? 1 : 0;
        livestream += isLivestreamRecord(t) ? 1 : 0;
        voice += (!t.foley && !t.ambience) ? 1 : 0;
    }
    const std::size_t total = document.tracks.size() + (fx == 0) + (ambience == 0) + (livestream == 0);
    return fx <= 1 && ambience <= 1 && voice > 0 && total <= daw::kMaxAudioTracks;
}

fs::path withoutTrailingSeparator(fs::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Untitled session and autosave

void ControlSession::startUntitledSession() {
    if (sessionStamp_.empty()) sessionStamp_ = formatLocalTimestamp();
    const std::string base = "Untitled-" + sessionStamp_;
    // A session without a projects folder keeps its untitled project relative to the working folder.
    const fs::path projects = projectsDir_.empty() ? fs::path() : absolutePathOrThrow(projectsDir_);
    fs::path folder = projects / base;
    for (int n = 1;; ++n) {
        std::error_code ec;
        const auto st = fs::symlink_status(folder, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", folder, ec);
        if (!fs::exists(st)) break;
        folder = projects / (base + "-" + std::to_string(n));
    }
    currentProjectDir_ = folder;
    engine_.setRecordingFolder({});
    ++projectGeneration_;
    audioTitle_ = folder.filename().string();
    untitled_ = true;
    ambiencePath_.clear();
    ambienceName_.clear();
    foleyRoot_.clear();
    autosaveClock_ = now();
}

void ControlSession::removeAutosaveFile() {
    std::error_code ec;
    fs::remove(currentProjectDir_ / "autosave.dawproj", ec);
}

void ControlSession::autosaveTick() {
    // A pass whose writers failed stops here; what reached the disk becomes clips.
    if (engine_.recording() && engine_.recordingStorageError()) {
        engine_.stopRecording();
        sendError(kErrorFailed,
                  "Recording stopped: disk write, recording queue, or edit capacity failed. Previously captured audio is "
                  "retained.");
        broadcastTransport();
        sendTakeList();
    }
    if (untitled_) return;
    const auto interval = engine_.recording() ? std::chrono::steady_clock::duration(kAutosaveIntervalRecording)
                                              : std::chrono::steady_clock::duration(kAutosaveInterval);
    const auto t = now();
    if (t - autosaveClock_ < interval) return;
    autosaveClock_ = t;
    if (sessionReset_ || pluginLoadBusy_.load()) return;
    std::string error;
    if (!saveProjectTo(currentProjectDir_ / "autosave.dawproj", error)) sendError(kErrorFailed, "Auto-save failed: " + error);
}

// ---------------------------------------------------------------------------------------------
// Listing

void ControlSession::sendProjectList() {
    std::error_code ec;
    fs::create_directories(projectsDir_, ec);
    ProjectListing listing;
    listProjectsIn(listing, projectsDir_, projectsDir_);
    wire::S2C_ProjectList m;
    m.names = std::move(listing.names);
    m.summaries = std::move(listing.summaries);
    sendFrame(wire::encodeProjectList(m));
}

bool ControlSession::handleRequestProjectList(const std::uint8_t* p, std::size_t n) {
    if (!wire::checkInboundPayload(wire::typeId(MT::C2S_RequestProjectList), p, n)) return false;
    sendProjectList();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Saving

// A save during a recording pass leaves a recovery journal beside each running take and
// places what the take holds durably as a clip, so that loading with recovery finds it.
bool ControlSession::journalRunningTakes(ProjectDocument& d, std::string& error) {
    std::uint64_t clipId = engine_.nextClipId();
    for (const TakeRecord& take : engine_.activeTakeReports()) {
        if (take.trackIndex < 0 || static_cast<std::size_t>(take.trackIndex) >= d.tracks.size()) continue;
        if (!RecordingJournal::commit(take, take.path + ".journal")) {
            error = "Could not commit recording journal";
            return false;
        }
        if (take.durableFrames == 0 || take.sampleRate == 0) continue;
        ProjectClip clip;
        clip.id = clipId++;
        clip.sourcePath = take.path;
        clip.timelineStart = take.startSeconds;
        clip.duration = static_cast<double>(take.durableFrames) / take.sampleRate;
        d.tracks[static_cast<std::size_t>(take.trackIndex)].clips.push_back(std::move(clip));
    }
    return true;
}

bool ControlSession::saveProjectTo(const fs::path& target, std::string& error) {
    try {
        ProjectDocument d = defaultSessionSettings();
        d.ambiencePath = ambiencePath_.empty() ? std::string() : (currentProjectDir_ / ambiencePath_).string();
        d.ambienceName = ambienceName_;
        d.foleyRoot = foleyRoot_;
        d.audioTitle = engine_.audioTitle();
        d.takesRootDir = (currentProjectDir_ / "takes").string();
        d.midiJson = engine_.midiProjectText();
        d.instrumentTrack = engine_.instrumentTrackForProject();
        std::vector<std::int32_t> generatorTracks;
        engine_.flushPendingEdits([&] {
            for (const auto& track : engine_.tracks()) {
                d.tracks.push_back(projectTrackFrom(track));
                generatorTracks.push_back(track.inputKind == daw::kInputGenerator ? 1 : 0);
            }
            const auto& buses = engine_.buses();
            for (std::size_t i = 0; i < buses.size(); ++i) {
                if (i >= 2) d.buses.push_back(buses[i].name);
                d.busStrips.push_back(mixerRecordFrom(buses[i].fxChain));
            }
            // The MIDI strips' effects, when any strip has some.
            const auto& strips = engine_.midiStrips();
            const bool anyEffects = std::any_of(strips.begin(), strips.end(), [](const daw::MidiStrip& strip) {
                return !strip.fxChain.slots.empty() || strip.fxChain.bypassAll.load();
            });
            if (anyEffects)
                for (const auto& strip : strips) d.midiStrips.push_back(mixerRecordFrom(strip.fxChain));
        });
        for (std::size_t i = 0; i < d.tracks.size(); ++i) {
            if (generatorTracks[i] == 0) continue;
            daw::GeneratorSpec spec;
            if (engine_.generatorStateForTrack(i, spec)) {
                d.tracks[i].hasGenerator = true;
                d.tracks[i].generator = spec;
            }
        }
        for (const auto owner : engine_.midiStripOwners()) d.midiStripOwners.push_back(owner);
        if (!journalRunningTakes(d, error)) return false;
        if (!ProjectFile::relocatePaths(d, currentProjectDir_, error)) return false;
        return ProjectFile::save(target, d, error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

void ControlSession::onSaveProjectAs(const std::string& name, bool overwrite, bool renameProject) {
    const auto reply = [&](bool ok, std::string_view text) { broadcastProjectOpResult(kOpSaveAs, ok, name, text); };
    const std::string folderName = slugForFileName(name);
    if (!isSafeProjectName(projectsDir_, folderName)) return reply(false, "invalid project name");
    try {
        const fs::path target = withoutTrailingSeparator(absolutePathOrThrow(projectsDir_ / folderName));
        const fs::path current = withoutTrailingSeparator(currentProjectDir_);
        std::error_code ec;
        const auto st = fs::symlink_status(target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", target, ec);
        bool exists = fs::exists(st);
        if (!exists) exists = fs::exists(fs::symlink_status(projectsDir_ / (folderName + ".dawproj"), ec));
        const bool changesFolder = target != current;
        const bool moving = changesFolder && (renameProject || (untitled_ && !exists));
        if (exists && !overwrite && !renameProject) return reply(false, kProjectExistsText);
        if (changesFolder && exists && (moving || !overwrite)) {
            return reply(false, moving ? "A project with that name already exists. Choose a new name." : kProjectExistsText);
        }
        if (changesFolder) {
            if (jobsInFlight_.load() > 0 || !uploads_.empty()) return reply(false, "Wait for audio imports and exports to finish.");
            if (engine_.recording()) return reply(false, "Stop recording before renaming or saving to a different project.");
            std::string error;
            if (!saveProjectTo(current / ".transfer.dawproj", error)) return reply(false, error);
            fs::create_directories(target.parent_path());
            if (moving) {
                fs::rename(current, target);
            } else {
                fs::create_directories(target);
                fs::copy(current, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            }
            engine_.relocateProjectFolder(current, target);
            currentProjectDir_ = target;
            fs::remove(current / ".transfer.dawproj", ec);
            fs::remove(target / ".transfer.dawproj", ec);
        }
        audioTitle_ = name;
        engine_.setAudioTitle(name);
        engine_.setRecordingFolder(currentProjectDir_ / "takes");
        std::string error;
        if (!saveProjectTo(currentProjectDir_ / "project.dawproj", error)) return reply(false, error);
        untitled_ = false;
        removeAutosaveFile();
        autosaveClock_ = now();
        reply(true, {});
        sendProjectList();
    } catch (const std::exception& e) {
        reply(false, e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Deletion

void ControlSession::onDeleteProject(const std::string& name) {
    const auto reply = [&](bool ok, std::string_view text) { broadcastProjectOpResult(kOpDelete, ok, name, text); };
    if (!isSafeProjectName(projectsDir_, name)) return reply(false, "invalid project name");
    fs::path target;
    try {
        target = withoutTrailingSeparator(absolutePathOrThrow(projectsDir_ / name));
    } catch (const std::exception& e) {
        return reply(false, e.what());
    }
    // A folder that holds the open project goes with it: refused as well.
    if (pathIsWithin(withoutTrailingSeparator(currentProjectDir_), target)) {
        return reply(false, "cannot delete the open project");
    }
    std::error_code ec;
    fs::remove_all(target, ec);
    if (!ec) fs::remove(projectsDir_ / (name + ".dawproj"), ec);
    if (ec) return reply(false, ec.message());
    reply(true, {});
    sendProjectList();
}

// ---------------------------------------------------------------------------------------------
// Loading

void ControlSession::onLoadProject(const std::string& name, bool recovery) {
    const auto fail = [&](std::string_view text) { broadcastProjectOpResult(kOpLoad, false, name, text); };
    if (!isSafeProjectName(projectsDir_, name)) return fail("invalid project name");
    fs::path folder, file;
    try {
        folder = withoutTrailingSeparator(absolutePathOrThrow(projectsDir_ / name));
        file = documentToLoad(projectsDir_, name, folder, recovery);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    ProjectDocument document = defaultSessionSettings();
    std::string error;
    if (!ProjectFile::load(file, document, error)) return fail(error);
    if (!withinBudget(document)) return fail(kTrackBudgetText);
    const fs::path fileFolder = file.parent_path();
    if (recovery && !RecordingJournal::recover(document, fileFolder, error)) return fail(error);
    if (!ProjectFile::restoreClips(document, engine_.sampleLibrary(), static_cast<std::uint32_t>(engine_.sampleRate()),
                                   file, error)) {
        return fail(error);
    }
    if (!document.ambiencePath.empty() && fs::path(document.ambiencePath).is_relative()) {
        document.ambiencePath = (fileFolder / document.ambiencePath).string();
    }
    ProjectDocument relocated = document;
    if (!ProjectFile::relocatePaths(relocated, folder, error)) return fail(error);
    const std::string displayName = document.audioTitle.empty() ? name : document.audioTitle;

    editorHost_.runOnUiThread([this] { editorHost_.closeAllEditors(); });
    openEditors_.clear();
    if (withoutTrailingSeparator(currentProjectDir_) != folder) removeAutosaveFile();
    engine_.stop();
    timelinePlaying_ = false;
    engine_.setTimelinePlaying(false);
    if (!engine_.resetToEmptySession()) return fail("could not reset the audio session");

    engine_.setMidiStripOwners(document.midiStripOwners);

    currentProjectDir_ = folder;
    engine_.setRecordingFolder(folder / "takes");
    ++projectGeneration_;
    audioTitle_ = displayName;
    untitled_ = false;
    autosaveClock_ = now();
    engine_.setAudioTitle(displayName);
    ambiencePath_ = relocated.ambiencePath;
    ambienceName_ = document.ambienceName;
    foleyRoot_ = document.foleyRoot;
    ambienceGeneration_ = projectGeneration_;
    {
        // The project's ambience bed (silence when it has none); a missing file leaves silence.
        std::string ignored;
        engine_.selectAmbience(ambiencePath_.empty() ? std::string() : (currentProjectDir_ / ambiencePath_).string(), ignored);
    }

    // Plug-ins load on the editor thread, which owns their instances from then on.
    const FxSlotLoader loadSlot = [this](const ProjectFxEntry& entry, PluginSlot& slot, std::string& reason) {
        const std::vector<std::uint8_t> state(entry.state.begin(), entry.state.end());
        bool loaded = false;
        if (!editorHost_.runOnUiThread(
                [&] { loaded = engine_.restoreFxSlot(entry.vst3Path, state, entry.enabled, slot, reason); })) {
            reason = "the plug-in editor thread did not load " + entry.vst3Path;
            return false;
        }
        return loaded;
    };

    std::vector<daw::EngineAudioTrack> tracks;
    std::vector<std::pair<std::int32_t, GeneratorSettings>> generators;
    bool livestreamSeen = false;
    std::int32_t nextId = 1;
    for (const auto& t : document.tracks) {
        const bool livestream = isLivestreamRecord(t);
        if (livestream && livestreamSeen) continue;
        livestreamSeen = livestreamSeen || livestream;
        daw::EngineAudioTrack e;
        e.id = nextId++;
        e.name = t.name;
        e.fxChain.prepare(2, static_cast<std::int32_t>(engine_.blockSize()));
        restoreChain(t.fxChain, t.bypassAll, e.fxChain, loadSlot);
        e.gain = t.gainLinear;
        e.pan = t.pan;
        e.muted = t.muted;
        e.soloed = t.soloed;
        e.ambience = t.ambience;
        e.foley = t.foley;
        e.livestream = livestream;
        e.armed = t.armed;
        e.busIndex = t.busIndex;
        e.height = std::clamp(t.heightPx, daw::kMinTrackHeight, daw::kMaxTrackHeight);
        e.order = t.order;
        e.masterVoiceEnabled = t.masterVoiceEnabled;
        e.musicTrack = t.musicTrack;
        auto& values = e.masterVoiceParams.values;
        std::copy(t.masterVoiceParams.begin(), t.masterVoiceParams.end(), values.begin());
        std::copy(t.masterVoiceNoise.begin(), t.masterVoiceNoise.end(),
                  values.begin() + static_cast<std::ptrdiff_t>(t.masterVoiceParams.size()));
        for (const auto& c : t.clips) e.clips.push_back(engineClipFrom(c));
        for (const auto& p : t.panAutomation) e.panAutomation.push_back({p.t, p.v});
        for (const auto& p : t.volumeAutomation) e.volumeAutomation.push_back({p.t, p.v});
        // Monitoring is always off after a load.
        e.monitoring = false;
        if (t.hasGenerator && !t.ambience && !t.foley && !livestream) {
            e.inputKind = daw::kInputGenerator;
            generators.emplace_back(e.id, t.generator);
        }
        tracks.push_back(std::move(e));
    }
    if (!engine_.adoptTrackList(std::move(tracks), &error)) return fail(kTrackBudgetText);
    for (const auto& [id, settings] : generators) {
        if (!engine_.createGeneratorTrack(id, settings, error)) {
            qmlog::LogStream(qmlog::Warning) << "Generator track loaded without its generator: " << error;
        }
    }
    if (!engine_.setMidiProjectJson(document.midiJson, error)) {
        qmlog::LogStream(qmlog::Warning) << "MIDI project loaded but not playing: " << error;
    }
    engine_.restoreInstrumentTrack(document.instrumentTrack);
    for (const auto& bus : document.buses) engine_.addBus(bus, -1);
    for (std::size_t k = 0; k < document.busStrips.size() && k < engine_.busCount(); ++k) {
        FxChain loaded;
        restoreChain(document.busStrips[k].fxChain, document.busStrips[k].bypassAll, loaded, loadSlot);
        engine_.withMixerFx(daw::kFirstBusTarget + k, [&](FxChain& chain) {
            chain.bypassAll.store(loaded.bypassAll.load());
            for (auto& slot : loaded.slots) chain.slots.push_back(std::move(slot));
        });
    }
    // After the MIDI routing, which clears the effects of strips that change owner.
    for (std::size_t k = 0; k < document.midiStrips.size() && k < daw::kMidiStripCount; ++k) {
        FxChain loaded;
        restoreChain(document.midiStrips[k].fxChain, document.midiStrips[k].bypassAll, loaded, loadSlot);
        engine_.withMixerFx(daw::kFirstStripTarget + k, [&](FxChain& chain) {
            chain.bypassAll.store(loaded.bypassAll.load());
            for (auto& slot : loaded.slots) chain.slots.push_back(std::move(slot));
        });
    }
    engine_.refreshSpecialTrackIndices();

    broadcastProjectOpResult(kOpLoad, true, displayName, {});
    sendMidiProject();
    broadcastTrackList();
    broadcastBusList();
    broadcastFxChain(0xFFFFFFFFu);
    broadcastTransport();
    sendTakeList();
    for (std::uint32_t i = 0; i < engine_.trackCount(); ++i) {
        broadcastClipState(i);
        sendPanAutomation(i);
        sendVolumeAutomation(i);
    }
}

// ---------------------------------------------------------------------------------------------
// Handlers

bool ControlSession::handleLoadProject(const std::uint8_t* p, std::size_t n) {
    wire::C2S_LoadProject m;
    if (!wire::decodeLoadProject(p, n, m)) return false;
    onLoadProject(m.name, m.recovery);
    return true;
}

bool ControlSession::handleSaveProjectAs(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SaveProjectAs m;
    if (!wire::decodeSaveProjectAs(p, n, m)) return false;
    onSaveProjectAs(m.name, m.overwrite, m.renameProject);
    return true;
}

bool ControlSession::handleDeleteProject(const std::uint8_t* p, std::size_t n) {
    wire::C2S_DeleteProject m;
    if (!wire::decodeDeleteProject(p, n, m)) return false;
    onDeleteProject(m.name);
    return true;
}

void registerProjectsHandlers(HandlerTable& table) {
    table.add(MT::C2S_RequestProjectList, &ControlSession::handleRequestProjectList);
    table.add(MT::C2S_LoadProject, &ControlSession::handleLoadProject);
    table.add(MT::C2S_SaveProjectAs, &ControlSession::handleSaveProjectAs);
    table.add(MT::C2S_DeleteProject, &ControlSession::handleDeleteProject);
}

}  // namespace daw::commands
