// Audio import of the panel controller: upload, import command, confirmation and one undo entry.

#include "timeline_panel/audio_probe.h"
#include "timeline_panel/timeline_panel_controller.h"

#include "history/engine_command.h"

#include <cmath>
#include <deque>

namespace qm::timeline_panel {

namespace proto = protocol;

struct ImportRun {
    std::vector<ImportFile> files;
    std::size_t next = 0;
    std::int64_t trackIndex = 0;
    double at = 0.0;
    int imported = 0;
    std::vector<history::HistoryStep> steps;
    std::function<void(int)> done;
};

namespace {

constexpr double kImportSpacing = 0.05;

}  // namespace

void TimelinePanelController::delay(std::chrono::milliseconds wait, std::function<void()> done) {
    std::weak_ptr<bool> alive = alive_;
    in_.scheduler->schedule(wait, [alive, done = std::move(done)] {
        if (auto a = alive.lock(); a && *a) done();
    });
}

void TimelinePanelController::importFiles(std::vector<ImportFile> files, std::int64_t trackIndex, double seconds, std::function<void(int)> done) {
    auto run = std::make_shared<ImportRun>();
    run->files = std::move(files);
    run->trackIndex = trackIndex;
    run->at = seconds;
    run->done = std::move(done);
    startImport([this, run] {
        lastImportCommand_.reset();
        editor->flushPendingMoveHistory();
        editor->flushPendingEnvelopeHistory();
        importNext(run);
    });
}

void TimelinePanelController::startImport(std::function<void()> start) {
    // One import at a time: a later one starts when the running one has finished.
    if (importRunning_) {
        queuedImports_.push_back(std::move(start));
        return;
    }
    importRunning_ = true;
    start();
}

void TimelinePanelController::importDone() {
    importRunning_ = false;
    if (queuedImports_.empty() || disposed_) return;
    auto next = std::move(queuedImports_.front());
    queuedImports_.erase(queuedImports_.begin());
    importRunning_ = true;
    next();
}

void TimelinePanelController::importNext(std::shared_ptr<ImportRun> run) {
    if (disposed_) return;
    if (run->next >= run->files.size()) {
        finishImport(run);
        return;
    }
    const ImportFile file = run->files[run->next++];
    if (!isWavOrMp3Name(file.name)) {
        notice("Unsupported audio format: " + file.name + " (WAV or MP3 only)");
        importNext(run);
        return;
    }
    proto::Bytes bytes;
    try {
        bytes = file.read ? file.read() : proto::Bytes{};
    } catch (const std::exception& e) {
        notice("Could not read " + file.name + ": " + e.what());
        importNext(run);
        return;
    }
    if (!in_.upload) {
        notice("Upload failed for " + file.name + ": not connected");
        importNext(run);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    in_.upload(file.name, bytes, [this, alive, run, file](const proto::S2C_UploadAudioResult& uploaded) {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!uploaded.ok) {
            notice("Upload failed for " + file.name + ": " + uploaded.error);
            importNext(run);
            return;
        }
        const double start = run->at;
        const auto track = run->trackIndex;
        nextMessage([](const proto::ProtocolMessage& m) { return dynamic_cast<const proto::S2C_ImportAudioResult*>(&m) != nullptr; },
                    [this, alive, run, file, start, track](proto::MessagePtr message) {
                        if (auto a = alive.lock(); !a || !*a) return;
                        run->at = start + kImportSpacing;
                        auto answer = std::dynamic_pointer_cast<const proto::S2C_ImportAudioResult>(message);
                        if (!answer) {
                            notice("Import of " + file.name + " was not confirmed by the engine");
                            importNext(run);
                            return;
                        }
                        if (!answer->ok) {
                            notice("Import failed for " + file.name + ": " + answer->error);
                            importNext(run);
                            return;
                        }
                        // The new clip is the one of this buffer at this start, whatever other clips appear meanwhile.
                        const std::int64_t bufferId = answer->bufferId;
                        auto found = std::make_shared<std::optional<proto::ClipDto>>();
                        auto test = [found, bufferId, start, track](const state::AppState& s) {
                            if (!s.timeline) return false;
                            const auto* list = s.timeline->clipsByTrack->find(track);
                            if (!list || !*list) return false;
                            for (const auto& c : **list)
                                if (c.bufferId == bufferId && std::abs(c.timelineStart - start) < 1e-6) {
                                    *found = c;
                                    return true;
                                }
                            return false;
                        };
                        waitForState(test, [this, alive, run, file, found, track](std::optional<std::string> error) {
                            if (auto a = alive.lock(); !a || !*a) return;
                            if (error) {
                                notice("Import of " + file.name + " was not confirmed by the engine");
                                importNext(run);
                                return;
                            }
                            const auto& clip = **found;
                            ++run->imported;
                            run->steps.push_back(timeline::importedClipStep(clip.bufferId, static_cast<std::int64_t>(clip.id), *in_.history, store,
                                                                            track, clip.duration, clip.timelineStart));
                            importNext(run);
                        }, kClipTimeout);
                    });
        send(history::EngineCommand("C2S_ImportAudioFile",
                                    {{"name", uploaded.importedName}, {"targetTrackIndex", track}, {"timelineStart", start}}));
    });
}

void TimelinePanelController::finishImport(std::shared_ptr<ImportRun> run) {
    if (!run->steps.empty())
        lastImportCommand_ = in_.history->manager().pushComposite("import", "Import Audio", std::move(run->steps));
    if (run->done) run->done(run->imported);
    importDone();
}

}  // namespace qm::timeline_panel
