// Cut-and-fill's work with the engine and the file: the import into the gap, the room-tone take
// on a temporary track, placing takes and removing the temporary track, each through engine
// commands and bounded waits on the app state.

#include "timeline_panel/cut_and_fill_env.h"

#include "platform/log.h"
#include "timeline_panel/audio_probe.h"

#include <cmath>
#include <set>

namespace qm::timeline_panel {

using history::EngineCommand;
namespace proto = protocol;

namespace {

std::set<std::uint64_t> clipIdsOf(const state::AppState& s, std::int64_t track) {
    std::set<std::uint64_t> ids;
    if (!s.timeline) return ids;
    if (const auto* list = s.timeline->clipsByTrack->find(track); list && *list)
        for (const auto& c : **list) ids.insert(c.id);
    return ids;
}

std::optional<proto::ClipDto> newClipOf(const state::AppState& s, std::int64_t track, const std::set<std::uint64_t>& before) {
    if (!s.timeline) return std::nullopt;
    if (const auto* list = s.timeline->clipsByTrack->find(track); list && *list)
        for (const auto& c : **list)
            if (!before.count(c.id)) return c;
    return std::nullopt;
}

const std::vector<proto::TrackInfoDto>& tracksOf(const state::AppState& s) {
    static const std::vector<proto::TrackInfoDto> none;
    return s.tracks ? *s.tracks->tracks : none;
}

std::optional<std::int64_t> indexOfTrack(const state::AppState& s, std::uint32_t id) {
    const auto& tracks = tracksOf(s);
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].id == id) return static_cast<std::int64_t>(i);
    return std::nullopt;
}

}  // namespace

CutAndFillEnv::CutAndFillEnv(TimelinePanelController& panel, ImportFile file) : panel_(panel), file_(std::move(file)) {}

const proto::Bytes& CutAndFillEnv::bytes() {
    if (!bytes_) {
        try {
            bytes_ = file_.read ? file_.read() : proto::Bytes{};
        } catch (const std::exception&) {
            bytes_ = proto::Bytes{};
        }
    }
    return *bytes_;
}

state::AppStatePtr CutAndFillEnv::state() const { return panel_.appState(); }

std::optional<std::int64_t> CutAndFillEnv::tempTrack() const {
    const auto s = state();
    if (!tempTrackId_ || !s) return std::nullopt;
    return indexOfTrack(*s, *tempTrackId_);
}

void CutAndFillEnv::send(const EngineCommand& command) { panel_.send(command); }

void CutAndFillEnv::decodeDurationSeconds(std::function<void(double)> done) { done(probeAudioDurationSeconds(file_.name, bytes())); }

void CutAndFillEnv::delay(int milliseconds, std::function<void()> done) {
    panel_.delay(std::chrono::milliseconds(std::max(0, milliseconds)), std::move(done));
}

void CutAndFillEnv::logSwallowed(const std::string& area, const std::string& what, const std::string& error) {
    platform::logSwallowed(area, what, error);
}

void CutAndFillEnv::importIntoGap(std::int64_t trackIndex, double at, std::function<void(std::optional<timeline::ImportedClip>)> done) {
    if (!panel_.in_.upload) {
        panel_.notice("Upload failed for " + file_.name + ": not connected");
        done(std::nullopt);
        return;
    }
    auto alive = alive_;
    panel_.in_.upload(file_.name, bytes(), [this, alive, trackIndex, at, done](const proto::S2C_UploadAudioResult& uploaded) {
        if (!*alive) return;
        if (!uploaded.ok) {
            panel_.notice("Upload failed for " + file_.name + ": " + uploaded.error);
            done(std::nullopt);
            return;
        }
        const auto s = state();
        const auto before = s ? clipIdsOf(*s, trackIndex) : std::set<std::uint64_t>{};
        panel_.nextMessage([](const proto::ProtocolMessage& m) { return dynamic_cast<const proto::S2C_ImportAudioResult*>(&m) != nullptr; },
                           [this, alive, trackIndex, before, done](proto::MessagePtr message) {
                               if (!*alive) return;
                               auto answer = std::dynamic_pointer_cast<const proto::S2C_ImportAudioResult>(message);
                               if (answer && !answer->ok) {
                                   panel_.notice("Import failed for " + file_.name + ": " + answer->error);
                                   done(std::nullopt);
                                   return;
                               }
                               auto found = std::make_shared<std::optional<proto::ClipDto>>();
                               panel_.waitForState(
                                   [found, trackIndex, before](const state::AppState& st) {
                                       *found = newClipOf(st, trackIndex, before);
                                       return found->has_value();
                                   },
                                   [alive, found, trackIndex, done](std::optional<std::string> error) {
                                       if (!*alive) return;
                                       if (error) {
                                           done(std::nullopt);
                                           return;
                                       }
                                       const auto& c = **found;
                                       done(timeline::ImportedClip{static_cast<std::int64_t>(c.id),
                                                                   EngineCommand("C2S_InsertClipFromBuffer", {{"trackIndex", trackIndex},
                                                                                                              {"bufferId", std::int64_t{c.bufferId}},
                                                                                                              {"timelineStart", c.timelineStart},
                                                                                                              {"duration", c.duration}})});
                                   });
                           });
        send(EngineCommand("C2S_ImportAudioFile", {{"name", uploaded.importedName}, {"targetTrackIndex", trackIndex}, {"timelineStart", at}}));
    });
}

void CutAndFillEnv::restoreArming() {
    const auto ids = std::exchange(disarmed_, {});
    const auto s = state();
    if (!s) return;
    for (const auto id : ids)
        if (const auto index = indexOfTrack(*s, id)) send(EngineCommand("C2S_ArmTrack", {{"trackIndex", *index}}));
}

void CutAndFillEnv::recordRoomToneTake(double at, double duration, std::function<void(std::optional<timeline::RecordedTake>)> done) {
    std::set<std::uint32_t> before;
    if (const auto s = state())
        for (const auto& t : tracksOf(*s)) before.insert(t.id);
    auto alive = alive_;
    // A failure after the track was asked for: the arming comes back and the track goes.
    auto fail = [this, alive, done] {
        if (!*alive) return;
        restoreArming();
        deleteTempTrack([] {});
        done(std::nullopt);
    };
    send(EngineCommand("C2S_AddTrack", {{"name", std::string("Cut and Fill Take")}}));
    auto newId = std::make_shared<std::optional<std::uint32_t>>();
    panel_.waitForState(
        [newId, before](const state::AppState& st) {
            for (const auto& t : tracksOf(st))
                if (!before.count(t.id)) {
                    *newId = t.id;
                    return true;
                }
            return false;
        },
        [this, alive, newId, at, duration, done, fail](std::optional<std::string> error) {
            if (!*alive) return;
            const auto s = state();
            const auto index = error || !s ? std::nullopt : indexOfTrack(*s, **newId);
            if (!index) {
                done(std::nullopt);  // the track never showed: its index is unknown, so it stays
                return;
            }
            tempTrackId_ = **newId;
            const auto& tracks = tracksOf(*s);
            for (size_t i = 0; i < tracks.size(); ++i)
                if (tracks[i].armed && static_cast<std::int64_t>(i) != *index) {
                    disarmed_.push_back(tracks[i].id);
                    send(EngineCommand("C2S_ArmTrack", {{"trackIndex", static_cast<std::int64_t>(i)}}));
                }
            send(EngineCommand("C2S_ArmTrack", {{"trackIndex", *index}}));
            send(EngineCommand("C2S_SetTimelinePlayhead", {{"value", at}}));
            panel_.cutAndFillRecordRequestMs_ = panel_.in_.clock();
            send(EngineCommand("C2S_StartRecording", {}));
            delay(static_cast<int>(std::lround(std::max(0.0, duration) * 1000)), [this, alive, at, duration, done, fail] {
                if (!*alive) return;
                send(EngineCommand("C2S_StopRecording", {}));
                delay(200, [this, alive, at, duration, done, fail] {
                    if (!*alive) return;
                    restoreArming();
                    awaitTakeClip(32, at, duration, done, fail);
                });
            });
        });
}

void CutAndFillEnv::awaitTakeClip(int triesLeft, double at, double duration, std::function<void(std::optional<timeline::RecordedTake>)> done,
                                  std::function<void()> fail) {
    const auto temp = tempTrack();
    if (!temp) {
        fail();
        return;
    }
    const auto s = state();
    if (s && s->timeline) {
        if (const auto* list = s->timeline->clipsByTrack->find(*temp); list && *list && !(*list)->empty()) {
            const auto& c = (*list)->front();
            if (std::abs(c.duration - duration) > 0.001)
                send(EngineCommand("C2S_TrimClipRight", {{"trackIndex", *temp}, {"clipId", static_cast<std::int64_t>(c.id)}, {"newDuration", duration}}));
            if (std::abs(c.timelineStart - at) > 0.001)
                send(EngineCommand("C2S_TrimClipLeft", {{"trackIndex", *temp}, {"clipId", static_cast<std::int64_t>(c.id)}, {"newTimelineStart", at}}));
            done(timeline::RecordedTake{c.bufferId});
            return;
        }
    }
    if (triesLeft <= 0) {
        done(std::nullopt);
        return;
    }
    send(EngineCommand("C2S_RequestClipList", {{"trackIndex", *temp}}));
    auto alive = alive_;
    delay(250, [this, alive, triesLeft, at, duration, done, fail] {
        if (*alive) awaitTakeClip(triesLeft - 1, at, duration, done, fail);
    });
}

void CutAndFillEnv::placeTake(std::int64_t trackIndex, const timeline::RecordedTake& take, double at, double duration,
                              std::function<void(std::optional<std::int64_t>)> done) {
    const auto s = state();
    const auto before = s ? clipIdsOf(*s, trackIndex) : std::set<std::uint64_t>{};
    send(EngineCommand("C2S_InsertClipFromBuffer",
                       {{"trackIndex", trackIndex}, {"bufferId", take.bufferId}, {"timelineStart", at}, {"duration", duration}}));
    auto found = std::make_shared<std::optional<proto::ClipDto>>();
    auto alive = alive_;
    panel_.waitForState(
        [found, trackIndex, before](const state::AppState& st) {
            *found = newClipOf(st, trackIndex, before);
            return found->has_value();
        },
        [alive, found, done](std::optional<std::string> error) {
            if (!*alive) return;
            if (error) done(std::nullopt);
            else done(static_cast<std::int64_t>((*found)->id));
        });
}

void CutAndFillEnv::deleteTempTrack(std::function<void()> done) {
    const auto index = tempTrack();
    tempTrackId_.reset();
    if (index) send(EngineCommand("C2S_DeleteTrack", {{"trackIndex", *index}}));
    done();
}

// ---- the panel's run -----------------------------------------------------------------------

double TimelinePanelController::cutAndFillFadeSeconds() const {
    const auto s = appState();
    if (s && s->recordingPreferences && *s->recordingPreferences && (*s->recordingPreferences)->size() >= 3)
        return (**s->recordingPreferences)[2] / 1000.0;
    return 0.03;
}

void TimelinePanelController::runCutAndFill(ImportFile file, std::int64_t trackIndex, double seconds, std::function<void(bool)> done) {
    if (cutAndFillRunning_) {
        if (done) done(false);
        return;
    }
    if (!isWavOrMp3Name(file.name)) {
        notice("Unsupported audio format: " + file.name + " (WAV or MP3 only)");
        if (done) done(false);
        return;
    }
    cutAndFillRunning_ = true;
    startImport([this, file = std::move(file), trackIndex, seconds, done = std::move(done)] {
        editor->flushPendingMoveHistory();
        editor->flushPendingEnvelopeHistory();
        cutAndFillEnv_ = std::make_unique<CutAndFillEnv>(*this, file);
        cutAndFill_ = std::make_unique<timeline::CutAndFill>(store, *in_.history, *cutAndFillEnv_, cutAndFillFadeSeconds());
        std::weak_ptr<bool> alive = alive_;
        const std::string name = file.name;
        cutAndFill_->run(trackIndex, seconds, [this, alive, name, done](bool ok) {
            if (auto a = alive.lock(); !a || !*a) return;
            if (!ok) notice("Cut and Fill failed for " + name);
            cutAndFillRunning_ = false;
            if (done) done(ok);
            importDone();
        });
    });
}

}  // namespace qm::timeline_panel
