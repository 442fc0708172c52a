#include "audio_editor/audio_edit_controller.h"

#include "history/engine_command.h"
#include "timeline/locators.h"
#include "timeline_panel/timeline_keys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace qm::audio_editor {

namespace {
constexpr double kTolerance = 0.000001;
}  // namespace

bool audioEditorOpen() { return timeline_panel::audioEditorOpenFlag(); }
void setAudioEditorOpen(bool open) { timeline_panel::audioEditorOpenFlag() = open; }

std::string durationText(double seconds) {
    char buf[64];
    if (seconds >= 1.0) std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    else std::snprintf(buf, sizeof buf, "%lld ms", static_cast<long long>(std::llround(seconds * 1000.0)));
    return buf;
}

AudioEditController::AudioEditController(timeline_panel::TimelinePanelController& panel, std::shared_ptr<AudioEditLink> link)
    : panel_(panel), link_(std::move(link)) {}

std::optional<timeline::TimelineClip> AudioEditController::clipById(std::int64_t id) { return panel_.clipById(id); }

void AudioEditController::setClipFade(std::int64_t id, bool fadeIn, double seconds) {
    const auto clip = clipById(id);
    if (!clip) return;
    const double length = std::max(seconds, 0.0);
    const double current = fadeIn ? clip->fadeIn.duration : clip->fadeOut.duration;
    if (std::abs(length - current) < 1e-9) return;
    panel_.editor->sendClipEdit(timeline::ApplyFadeIntent(clip->trackIndex, id, fadeIn ? timeline::FadeSide::fadeIn : timeline::FadeSide::fadeOut, length));
}

std::optional<double> AudioEditController::sourcePeak(const timeline::TimelineClip& clip) {
    auto& cache = panel_.viewModel.peakCache;
    const auto* lists = cache.bufferPeaks(clip.bufferId);
    const auto block = cache.bufferBlockFrames(clip.bufferId);
    if (!lists || lists->empty() || !block || *block <= 0) return std::nullopt;
    const double sr = panel_.sampleRate();
    const auto first = static_cast<std::int64_t>(std::floor(clip.sourceOffset * sr / static_cast<double>(*block)));
    const auto last = static_cast<std::int64_t>(std::ceil((clip.sourceOffset + clip.duration) * sr / static_cast<double>(*block)));
    double peak = 0.0;
    for (const auto& channel : *lists) {
        if (!channel) continue;
        const auto range = channel->getPeakRange(std::max<std::int64_t>(first, 0), last + 1);
        peak = std::max({peak, std::abs(range.min), std::abs(range.max)});
    }
    return peak;
}

std::optional<double> AudioEditController::normalize(std::int64_t id) {
    const auto clip = clipById(id);
    if (!clip) return std::nullopt;
    const auto peak = sourcePeak(*clip);
    if (!peak || *peak < 1e-6) return std::nullopt;
    const double db = std::clamp(-1.0 - 20.0 * std::log10(*peak), -70.0, 12.0);
    panel_.editor->sendClipEdit(timeline::SetClipVolumeIntent(clip->trackIndex, id, db));
    return db;
}

bool AudioEditController::copy(std::int64_t id, const std::optional<AudioSelection>& selection) {
    const auto clip = clipById(id);
    if (!clip) return false;
    auto& board = timeline::AudioClipboard::instance();
    if (selection && !selection->isCursor()) board.copyRange(*clip, selection->start(), selection->end());
    else board.copyClip(*clip);
    return board.clip().has_value();
}

bool AudioEditController::cut(std::int64_t id, const AudioSelection& selection, bool ripple) {
    if (selection.isCursor()) return false;
    if (!copy(id, selection)) return false;
    return deleteSelection(id, selection, ripple);
}

bool AudioEditController::paste(std::int64_t id, double position) {
    const auto& board = timeline::AudioClipboard::instance().clip();
    if (!board) return false;
    const auto clip = clipById(id);
    if (!clip) return false;
    panel_.editor->pasteClip(*board, clip->trackIndex, position);
    return true;
}

// ---- delete with edge fades -------------------------------------------------------------------

struct AudioEditController::EdgeFades {
    audio_edit::DeleteSelectionPlan plan;
    bool leftDone = false;
    bool rightDone = false;
    bool pending() const { return (plan.fadeOutLeftPiece && !leftDone) || (plan.fadeInRightPiece && !rightDone); }
};

void AudioEditController::giveFade(std::int64_t trackIndex, std::int64_t clipId, bool fadeIn, double length) {
    if (fadeIn) panel_.editor->updateLocalClipFade(clipId, length, std::nullopt);
    else panel_.editor->updateLocalClipFade(clipId, std::nullopt, length);
    panel_.editor->commandHistory().sink().dispatch(history::Cmd::applyClipFade(trackIndex, clipId, fadeIn, length));
    panel_.viewModel.invalidateAll();
    Q_EMIT panel_.changed();
}

void AudioEditController::layEdgeFades(std::shared_ptr<EdgeFades> fades, int attempt, std::function<void()> done) {
    const auto& plan = fades->plan;
    const double rightAt = plan.ripple ? plan.cutStart : plan.cutEnd;
    for (const auto& c : panel_.getClips()) {
        if (c.trackIndex != plan.trackIndex) continue;
        if (plan.fadeOutLeftPiece && !fades->leftDone && std::abs(c.end() - plan.cutStart) <= 1e-4 && plan.cutStart - c.timelineStart > kTolerance) {
            giveFade(plan.trackIndex, c.id, false, plan.fadeLength);
            fades->leftDone = true;
        } else if (plan.fadeInRightPiece && !fades->rightDone && std::abs(c.timelineStart - rightAt) <= 1e-4 && c.end() > rightAt) {
            giveFade(plan.trackIndex, c.id, true, plan.fadeLength);
            fades->rightDone = true;
        }
    }
    if (!fades->pending() || attempt + 1 >= kEdgeFadeAttempts) {
        if (done) done();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    panel_.delay(kRetry, [this, alive, fades, attempt, done] {
        if (alive.lock()) layEdgeFades(fades, attempt + 1, done);
    });
}

bool AudioEditController::deleteSelection(std::int64_t id, const AudioSelection& selection, bool ripple) {
    const auto clip = clipById(id);
    if (!clip) return false;
    const auto plan = audio_edit::planDeleteSelection(*clip, selection, ripple, edgeFadeSeconds);
    if (!plan) return false;
    const double fadeIn = clip->fadeIn.duration, fadeOut = clip->fadeOut.duration;
    const bool keptLeft = plan->cutStart - clip->timelineStart > kTolerance;
    const auto track = plan->trackIndex;
    panel_.editor->sendClipEdit(timeline::DeleteTimeRangeIntent(track, plan->cutStart, plan->cutEnd, plan->ripple));
    auto& manager = panel_.editor->commandHistory().manager();
    std::weak_ptr<bool> alive = alive_;
    const auto p = *plan;
    panel_.delay(std::chrono::milliseconds(0), [this, alive, &manager, p, id, track, fadeIn, fadeOut, keptLeft] {
        if (!alive.lock()) return;
        const auto top = manager.topUndo();
        if (!top || top->type() != "clip:DeleteRange") return;
        const bool flagged = p.fadeOutLeftPiece || p.fadeInRightPiece;
        auto undo = [this, alive, top, flagged, id, track, fadeIn, fadeOut, keptLeft] {
            top->undo();
            if (!flagged || !alive.lock()) return;
            giveFade(track, id, !keptLeft, keptLeft ? fadeOut : fadeIn);
        };
        auto redo = [this, alive, top, p] {
            top->redo();
            if (alive.lock()) layEdgeFades(std::make_shared<EdgeFades>(EdgeFades{p}), 0, {});
        };
        manager.replaceTop(top, std::make_shared<history::FnCommand>("clip:DeleteRange", "Delete " + durationText(p.cutEnd - p.cutStart), undo, redo));
        layEdgeFades(std::make_shared<EdgeFades>(EdgeFades{p}), 0, {});
    });
    return true;
}

// ---- reverse ----------------------------------------------------------------------------------

void AudioEditController::reverse(std::int64_t id, const std::optional<AudioSelection>& selection, std::function<void(Failure)> done) {
    if (!link_) return done("Reverse is not available in this build");
    const auto clip = clipById(id);
    if (!clip) return done("The clip is gone");
    double a = clip->timelineStart, b = clip->end();
    if (selection && !selection->isCursor()) {
        a = std::clamp(selection->start(), clip->timelineStart, clip->end());
        b = std::clamp(selection->end(), clip->timelineStart, clip->end());
    }
    if (!(b - a > 0.001)) return done("Select a range to reverse");

    // A private folder (0700) holds the render; it goes, with the file, on every way out.
    auto folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmere_reverse_XXXXXX"));
    if (!folder->isValid()) return done("The reversed audio could not be written");
    const auto path = folder->filePath(QStringLiteral("quillmere_reverse_%1.wav").arg(QDateTime::currentMSecsSinceEpoch() * 1000)).toStdString();
    const auto track = clip->trackIndex;
    if (auto failure = link_->renderClipRange(std::to_string(clip->bufferId), path, clip->sourceOffset + (a - clip->timelineStart),
                                              clip->sourceOffset + (b - clip->timelineStart), true))
        return done(failure);

    auto& manager = panel_.editor->commandHistory().manager();
    struct Run {
        int pushed = 0;
        history::CommandPtr top;
        bool moved(history::HistoryManager& m) {
            const auto now = m.topUndo();
            if (now == top) return false;
            top = now;
            ++pushed;
            return true;
        }
    };
    auto run = std::make_shared<Run>();
    run->top = manager.topUndo();
    const double gain = clip->gain;
    panel_.editor->sendClipEdit(timeline::DeleteTimeRangeIntent(track, a, b, false));
    std::weak_ptr<bool> alive = alive_;
    const std::string label = "Reverse " + durationText(b - a);
    panel_.delay(std::chrono::milliseconds(0), [this, alive, &manager, run, folder, path, track, a, gain, label, done] {
        if (!alive.lock()) return done("The clip is gone");
        run->moved(manager);
        std::set<std::int64_t> known;
        for (const auto& c : panel_.getClips()) known.insert(c.id);
        timeline_panel::ImportFile file{"reversed.wav", [path] {
                                            QFile f(QString::fromStdString(path));
                                            if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the reversed audio");
                                            const auto bytes = f.readAll();
                                            return protocol::Bytes(bytes.begin(), bytes.end());
                                        }};
        panel_.importFiles({std::move(file)}, track, a, [this, alive, &manager, run, folder, track, gain, label, known, done](int imported) {
            folder->remove();
            if (!alive.lock()) return done("The clip is gone");
            if (imported == 0) {
                // Put the range back rather than leave a hole where the reversed audio should be.
                if (run->pushed > 0 && manager.topUndo() == run->top) manager.undo();
                return done("The reversed audio could not be imported");
            }
            run->moved(manager);
            auto finish = [this, alive, &manager, run, label, done] {
                if (alive.lock() && run->pushed > 1) manager.foldTop(static_cast<size_t>(run->pushed), "clip:Reverse", label);
                done(std::nullopt);
            };
            if (std::abs(gain - 1.0) <= kTolerance) return finish();
            auto attempt = std::make_shared<std::function<void(int)>>();
            std::weak_ptr<std::function<void(int)>> weakAttempt = attempt;
            *attempt = [this, alive, &manager, run, track, gain, known, finish, weakAttempt, attempt](int n) mutable {
                attempt.reset();  // the scheduled retry keeps the function alive, not itself
                if (!alive.lock()) return;
                std::optional<std::int64_t> fresh;
                for (const auto& c : panel_.getClips())
                    if (c.trackIndex == track && !known.count(c.id)) fresh = c.id;
                if (fresh) {
                    panel_.editor->sendClipEdit(timeline::SetClipVolumeIntent(track, *fresh, timeline::gainToDb(gain)));
                    run->moved(manager);
                    return finish();
                }
                if (n + 1 >= kGainAttempts) return finish();
                auto next = weakAttempt.lock();
                if (!next) return finish();
                panel_.delay(kRetry, [next, n] { (*next)(n + 1); });
            };
            (*attempt)(0);
        });
    });
}

double AudioEditController::zeroCrossingNear(const timeline::TimelineClip& clip, double time) {
    if (!link_) return time;
    const double p = std::max(clip.sourceOffset + (time - clip.timelineStart), 0.0);
    const auto found = link_->zeroCrossing(clip.bufferId, p);
    if (!found) return time;
    return std::clamp(*found - clip.sourceOffset + clip.timelineStart, clip.timelineStart, clip.end());
}

// ---- transport --------------------------------------------------------------------------------

void AudioEditController::seekSeconds(double seconds) { panel_.seek(std::llround(seconds * panel_.sampleRate())); }

void AudioEditController::playFrom(double seconds) {
    seekSeconds(seconds);
    panel_.play();
}

void AudioEditController::stop() { panel_.pause(); }

double AudioEditController::playheadSeconds() const {
    const auto s = panel_.appState();
    return s && s->transport ? s->transport->timelinePlayheadSeconds : 0.0;
}

bool AudioEditController::playing() const {
    const auto s = panel_.appState();
    return s && s->transport && s->transport->timelinePlaying;
}

}  // namespace qm::audio_editor
