#include "timeline/cut_and_fill.h"

#include "timeline/store_queries.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace qm::timeline {

using history::ClipRef;
namespace C = history::Cmd;

namespace {
constexpr double kTol = 1e-6;

bool spans(const ClipDto& c, double t) { return c.timelineStart < t - kTol && c.timelineStart + c.duration > t + kTol; }

const ClipDto* findClip(const TimelineStoreState& store, std::int64_t id) {
    for (const auto& [t, list] : store.clipsByTrack) {
        for (const auto& r : list) {
            if (r.id == id) return &r;
        }
    }
    return nullptr;
}
}  // namespace

std::set<std::int64_t> findCutTracks(const TimelineStoreState& store, double t) {
    std::set<std::int64_t> tracks;
    for (const auto& [track, list] : store.clipsByTrack) {
        if (track < 0 || track >= store.trackCount || store.ambienceTrackIndex == track) continue;
        if (std::any_of(list.begin(), list.end(), [&](const ClipDto& c) { return spans(c, t); })) tracks.insert(track);
    }
    return tracks;
}

GapNeighbors findGapNeighbors(const TimelineStoreState& store, std::int64_t trackIndex, double gapStart, double gapEnd) {
    GapNeighbors n;
    const auto it = store.clipsByTrack.find(trackIndex);
    if (it == store.clipsByTrack.end()) return n;
    for (const auto& c : it->second) {
        if (!n.before && std::abs(c.timelineStart + c.duration - gapStart) <= kTol) n.before = c.id;
        if (!n.after && std::abs(c.timelineStart - gapEnd) <= kTol) n.after = c.id;
    }
    return n;
}

// Everything one run learns, shared by its continuations and by the undo step it records.
struct CutAndFill::Run : std::enable_shared_from_this<CutAndFill::Run> {
    TimelineStoreState& store;
    history::CommandHistory& history;
    CutAndFillEnvironment& env;
    double fade;
    std::weak_ptr<bool> alive;
    std::function<void(bool)> done;

    std::int64_t target = 0;
    double at = 0, d = 0, end = 0;
    std::int64_t trackCount = 0;
    std::optional<std::int64_t> ambience;
    std::set<std::int64_t> cutTracks;
    std::vector<std::int64_t> splitTracks;
    std::optional<history::EngineCommand> rippleInsert;
    std::optional<ImportedClip> imported;
    std::optional<RecordedTake> take;
    std::vector<std::pair<std::int64_t, std::int64_t>> filled;  // track, clip id
    bool tempTrackPending = false;
    std::vector<std::shared_ptr<history::ClipIdAlias>> aliases;
    int generation = 0;

    Run(TimelineStoreState& s, history::CommandHistory& h, CutAndFillEnvironment& e, double f) : store(s), history(h), env(e), fade(f) {}

    void send(const history::EngineCommand& c) { history.sink().dispatch(c); }
    bool live() const {
        auto a = alive.lock();
        return a && *a;
    }

    // Runs one step; a thrown failure ends the run as failed.
    template <typename F>
    void guarded(F&& step) {
        if (!live()) return;
        try {
            step();
        } catch (const std::exception&) {
            fail();
        } catch (...) {
            fail();
        }
    }

    void finish(bool ok) {
        if (!done) return;
        auto callback = std::move(done);
        done = nullptr;
        callback(ok);
    }

    void fail() {
        if (!done) return;
        if (tempTrackPending) {
            tempTrackPending = false;
            try {
                env.deleteTempTrack([] {});
            } catch (const std::exception& e) {
                env.logSwallowed("timeline", "delete temporary track after a failed fill", e.what());
            } catch (...) {
                env.logSwallowed("timeline", "delete temporary track after a failed fill", "unknown error");
            }
        }
        if (rippleInsert) rollBack();
        finish(false);
    }

    // The inverse of what the run has sent so far: placed clips, the gap and the splits.
    void rollBack() {
        for (auto it = filled.rbegin(); it != filled.rend(); ++it) send(C::deleteClip(it->first, it->second));
        if (imported) send(C::deleteClip(target, imported->clipId));
        closeGap();
    }

    void closeGap() {
        for (std::int64_t t = 0; t < trackCount; ++t) {
            if (ambience != t) send(C::deleteTimeRange(t, at, end, true));
        }
        for (const auto t : splitTracks) send(C::joinClipsAt(t, at));
    }

    void fadeTrack(std::int64_t track, std::int64_t clipId, double length) {
        const auto n = findGapNeighbors(store, track, at, end);
        if (n.before) send(C::applyClipFade(track, *n.before, false, length));
        send(C::applyClipFade(track, clipId, true, length));
        send(C::applyClipFade(track, clipId, false, length));
        if (n.after) send(C::applyClipFade(track, *n.after, true, length));
    }

    std::optional<std::int64_t> clipAt(std::int64_t track) const {
        const auto it = store.clipsByTrack.find(track);
        if (it == store.clipsByTrack.end()) return std::nullopt;
        for (const auto& c : it->second) {
            if (std::abs(c.timelineStart - at) <= kTol && std::abs(c.duration - d) <= 0.001) return c.id;
        }
        return std::nullopt;
    }

    void start(std::int64_t targetTrack, double time) {
        target = targetTrack;
        at = time;
        auto self = shared_from_this();
        guarded([&] { env.decodeDurationSeconds([self](double seconds) { self->guarded([&] { self->opened(seconds); }); }); });
    }

    void opened(double seconds) {
        if (!(seconds > 0)) return finish(false);
        d = seconds;
        end = at + d;
        trackCount = store.trackCount;
        ambience = store.ambienceTrackIndex;
        cutTracks = findCutTracks(store, at);
        for (const auto& [track, list] : store.clipsByTrack) {
            if (ambience == track) continue;
            if (std::any_of(list.begin(), list.end(), [&](const ClipDto& c) { return spans(c, at); })) splitTracks.push_back(track);
        }
        rippleInsert = C::rippleInsertAllTracks(at, d);
        send(*rippleInsert);
        auto self = shared_from_this();
        env.delay(200, [self] { self->guarded([&] { self->importNow(); }); });
    }

    void importNow() {
        auto self = shared_from_this();
        env.importIntoGap(target, at, [self](std::optional<ImportedClip> clip) {
            self->guarded([&] {
                if (!clip) return self->fail();
                self->imported = std::move(clip);
                self->fillOthers();
            });
        });
    }

    std::vector<std::int64_t> fillTracks() const {
        std::vector<std::int64_t> out;
        for (const auto t : cutTracks) {
            if (t != target) out.push_back(t);
        }
        return out;
    }

    void fillOthers() {
        const auto tracks = fillTracks();
        if (tracks.empty()) return complete();
        auto self = shared_from_this();
        env.recordRoomToneTake(at, d, [self, tracks](std::optional<RecordedTake> recorded) {
            self->guarded([&] {
                if (!recorded) return self->fail();  // the cut tracks would keep an empty gap
                self->take = recorded;
                self->tempTrackPending = true;
                self->placeNext(tracks, 0);
            });
        });
    }

    void placeNext(std::vector<std::int64_t> tracks, size_t i) {
        if (i >= tracks.size()) {
            auto self = shared_from_this();
            tempTrackPending = false;
            env.deleteTempTrack([self] { self->guarded([&] { self->complete(); }); });
            return;
        }
        auto self = shared_from_this();
        const auto track = tracks[i];
        env.placeTake(track, *take, at, d, [self, tracks, i, track](std::optional<std::int64_t> clipId) {
            self->guarded([&] {
                if (clipId) {
                    self->filled.emplace_back(track, *clipId);
                    self->fadeTrack(track, *clipId, self->fade);
                }
                self->placeNext(tracks, i + 1);
            });
        });
    }

    void addAlias(std::int64_t track, std::int64_t clipId) {
        const ClipDto* c = findClip(store, clipId);
        if (!c) return;
        const auto bufferId = c->bufferId;
        const double start = c->timelineStart, duration = c->duration;
        aliases.push_back(history.aliases().forClip(
            clipId,
            [bufferId, start, duration](const ClipRef& r) {
                return r.bufferId == bufferId && std::abs(r.timelineStart - start) <= kTol && std::abs(r.duration - duration) <= kTol;
            },
            track));
    }

    void complete() {
        fadeTrack(target, imported->clipId, fade);
        for (const auto t : splitTracks) {
            const auto it = store.clipsByTrack.find(t);
            if (it == store.clipsByTrack.end()) continue;
            for (const auto& c : it->second) {
                if (std::abs(c.timelineStart - end) <= kTol) {
                    addAlias(t, c.id);
                    break;
                }
            }
        }
        addAlias(target, imported->clipId);
        for (const auto& [t, id] : filled) addAlias(t, id);
        auto self = shared_from_this();
        history.manager().push(std::make_shared<history::FnCommand>(
            "clip:CutAndFill", "Cut and Fill", [self] { self->undo(); }, [self] { self->redo(); }));
        finish(true);
    }

    std::vector<std::int64_t> gapTracksLastFilledFirst() const {
        std::vector<std::int64_t> out;
        for (auto it = filled.rbegin(); it != filled.rend(); ++it) out.push_back(it->first);
        out.push_back(target);
        return out;
    }

    void undo() {
        ++generation;
        for (auto& a : aliases) a->pendingFloor.reset();
        const auto tracks = gapTracksLastFilledFirst();
        for (const auto t : tracks) {
            if (auto c = clipAt(t)) fadeTrack(t, *c, 0.0);
        }
        for (const auto t : tracks) {
            if (auto c = clipAt(t)) send(C::deleteClip(t, *c));
        }
        closeGap();
    }

    void redo() {
        const int mine = ++generation;
        const auto highest = largestClipId(store);
        for (auto& a : aliases) {
            const auto next = history.aliases().predictNext(highest);
            a->currentId = next;
            a->ids.insert(next);
            a->pendingFloor = next - 1;
        }
        send(*rippleInsert);
        send(imported->recreate);
        if (take) {
            for (const auto& [t, id] : filled) send(C::insertClipFromBuffer(t, take->bufferId, at, d));
        }
        std::vector<std::int64_t> tracks{target};
        for (const auto& [t, id] : filled) tracks.push_back(t);
        fadeWhenPresent(std::move(tracks), mine, 0);
    }

    void fadeWhenPresent(std::vector<std::int64_t> tracks, int mine, int attempt) {
        if (generation != mine) return;
        std::vector<std::int64_t> remaining;
        for (const auto t : tracks) {
            if (auto c = clipAt(t)) fadeTrack(t, *c, fade);
            else remaining.push_back(t);
        }
        // The retries wait on the environment, which lives only as long as its CutAndFill.
        if (remaining.empty() || attempt >= kMaxFadeAttempts || !live()) return;
        std::weak_ptr<Run> weak = shared_from_this();
        env.delay(100, [weak, remaining, mine, attempt] {
            if (auto self = weak.lock(); self && self->live()) self->fadeWhenPresent(remaining, mine, attempt + 1);
        });
    }
};

void CutAndFill::run(std::int64_t targetTrack, double at, std::function<void(bool)> done) {
    auto r = std::make_shared<Run>(store_, history_, env_, fadeSeconds_);
    r->alive = alive_;
    r->done = std::move(done);
    r->start(targetTrack, at);
}

}  // namespace qm::timeline
