#include "midi/midi_session.h"

#include "midi/midi_clip_ops.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qm::midi {

namespace {

constexpr std::int64_t kBarTicks = 3840;
constexpr auto kAuditionLength = std::chrono::milliseconds(450);

}  // namespace

MidiTrackPtr newMidiTrack(std::int64_t id, std::string name) {
    return std::make_shared<const MidiTrack>(id, std::move(name));
}

std::vector<MidiClipPtr> resolveAliases(const std::vector<MidiClipPtr>& kept, const std::set<std::int64_t>& removed,
                                        const std::vector<MidiClipPtr>& all) {
    if (removed.empty()) return kept;
    std::map<std::int64_t, MidiClipPtr> byId;
    for (const auto& c : all) byId.emplace(c->id(), c);
    std::vector<MidiClipPtr> out;
    out.reserve(kept.size());
    for (const auto& clip : kept) {
        if (!removed.count(clip->aliasOf())) {
            out.push_back(clip);
            continue;
        }
        const auto source = byId.find(clip->aliasOf());
        MidiClipPtr plain = source != byId.end() ? consolidate(*clip, source->second.get()) : clip;
        out.push_back(plain->copyWith([](MidiClip::Fields& f) { f.aliasOf = 0; }));
    }
    return out;
}

MidiSession::MidiSession(std::unique_ptr<MidiEngineBridge> bridge, history::HistoryManager* history)
    : bridge_(std::move(bridge)), history_(history) {}

MidiSession::~MidiSession() {
    *alive_ = false;
    dispose();
}

int MidiSession::addListener(Listener listener) { return listeners_.add(std::move(listener)); }

void MidiSession::removeListener(int id) { listeners_.remove(id); }

void MidiSession::notify() { listeners_.notify(); }

void MidiSession::publish(MidiProjectPtr project, bool bump) {
    project_ = std::move(project);
    bridge_->setProject(project_);
    syncControllers();
    if (bump) ++revision_;
    notify();
}

std::shared_ptr<PianoRollController> MidiSession::controllerFor(std::int64_t clipId) {
    if (const auto it = controllers_.find(clipId); it != controllers_.end()) return it->second;
    const MidiClipPtr clip = project_->clipById(clipId);
    if (!clip) return nullptr;
    std::string title = clip->name().empty() ? "MIDI clip " + std::to_string(clipId) : clip->name();
    auto controller = std::make_shared<PianoRollController>(clip, std::move(title), project_->time);
    controller->setSession(this);
    controller->setSnap(project_->gridTime.snap);
    PianoRollController* raw = controller.get();
    controller->addListener([this, raw] { onClipEdited(*raw); });
    controllers_[clipId] = controller;
    return controller;
}

// A change made in a piano roll goes into the project at once; its undo step comes from the
// controller's commit at the end of the gesture.
void MidiSession::onClipEdited(PianoRollController& controller) {
    if (syncing_) return;
    const MidiClipPtr& clip = controller.clip();
    const MidiClipPtr current = project_->clipById(clip->id());
    if (!current || (current == clip && controller.timeMaps() == project_->time)) return;
    project_ = project_->copyWith([&](MidiProject& p) {
        p.time = controller.timeMaps();
        for (auto& c : p.clips)
            if (c->id() == clip->id()) c = clip;
    });
    bridge_->setProject(project_);
    notify();
}

void MidiSession::syncControllers() {
    // The controllers take the project's values here; their notifications are not edits.
    const bool wasSyncing = std::exchange(syncing_, true);
    const auto open = controllers_;
    for (const auto& [clipId, controller] : open) {
        const MidiClipPtr clip = project_->clipById(controller->clip()->id());
        if (!clip) {
            controller->dispose();
            controllers_.erase(clipId);
            continue;
        }
        controller->setSnap(project_->gridTime.snap);
        if (clip != controller->clip()) controller->setClip(clip);
        controller->setTimeMaps(project_->time);
    }
    syncing_ = wasSyncing;
}

void MidiSession::disposeControllers() {
    for (const auto& [clipId, controller] : controllers_) controller->dispose();
    controllers_.clear();
}

void MidiSession::apply(const std::string& label, MidiProjectPtr next) {
    if (next == project_) return;
    MidiProjectPtr before = project_;
    publish(next);
    record(label, std::move(before), std::move(next));
}

void MidiSession::record(const std::string& label, MidiProjectPtr before, MidiProjectPtr after,
                         std::function<void(bool undoing)> companion) {
    if (!history_) return;
    // Undo and redo keep the arrangement's grid settings as they are now.
    std::weak_ptr<bool> alive = alive_;
    auto restore = [this, alive](const MidiProjectPtr& target) {
        const auto live = alive.lock();
        if (!live || !*live) return;
        const GridTimeSettings grid = project_->gridTime;
        publish(target->copyWith([&](MidiProject& p) { p.gridTime = grid; }));
    };
    history_->push(std::make_shared<history::FnCommand>(
        "midi", label,
        [restore, before, companion] {
            restore(before);
            if (companion) companion(true);
        },
        [restore, after, companion] {
            restore(after);
            if (companion) companion(false);
        }));
}

MidiProjectPtr MidiSession::beginLive() {
    if (!liveBase_) liveBase_ = project_;
    return liveBase_;
}

void MidiSession::setLive(MidiProjectPtr project) {
    if (!liveBase_) liveBase_ = project_;
    publish(std::move(project), false);
}

void MidiSession::closeGesture(MidiProjectPtr base, const std::string& label) {
    if (!base || base == project_) return;
    ++revision_;
    record(label, std::move(base), project_);
    notify();
}

void MidiSession::endLive(const std::string& label) { closeGesture(std::exchange(liveBase_, nullptr), label); }

void MidiSession::cancelLive() {
    MidiProjectPtr base = std::exchange(liveBase_, nullptr);
    if (base) publish(std::move(base), false);
}

MidiProjectPtr MidiSession::beginLayerDrag() {
    if (!layerBase_) layerBase_ = project_;
    return layerBase_;
}

void MidiSession::setLayerClips(const std::vector<MidiClipPtr>& clips) {
    std::map<std::int64_t, MidiClipPtr> given;
    for (const auto& c : clips) given[c->id()] = c;
    publish(project_->copyWith([&](MidiProject& p) {
        for (auto& c : p.clips)
            if (const auto it = given.find(c->id()); it != given.end()) c = it->second;
    }), false);
}

void MidiSession::endLayerDrag(const std::string& label) { closeGesture(std::exchange(layerBase_, nullptr), label); }

void MidiSession::commit(const std::string& label, const MidiClipPtr& clipBefore) {
    MidiProjectPtr before = std::exchange(layerBase_, nullptr);
    if (!before) {
        before = project_->copyWith([&](MidiProject& p) {
            for (auto& c : p.clips)
                if (clipBefore && c->id() == clipBefore->id()) c = clipBefore;
        });
    }
    ++revision_;
    record(label, std::move(before), project_);
    notify();
}

void MidiSession::undo() {
    if (history_) history_->undo();
}
void MidiSession::redo() {
    if (history_) history_->redo();
}
bool MidiSession::canUndo() const { return history_ && history_->canUndo(); }
bool MidiSession::canRedo() const { return history_ && history_->canRedo(); }
std::optional<std::string> MidiSession::undoLabel() const { return history_ ? history_->undoLabel() : std::nullopt; }
std::optional<std::string> MidiSession::redoLabel() const { return history_ ? history_->redoLabel() : std::nullopt; }

void MidiSession::auditionChord(const std::vector<int>& pitches) {
    if (pitches.empty() || !bridge_->available()) return;
    for (int pitch : pitches) bridge_->noteOn(0, pitch, 100);
    std::weak_ptr<bool> alive = alive_;
    bridge_->scheduler().schedule(kAuditionLength, [this, alive, pitches] {
        const auto live = alive.lock();
        if (!live || !*live) return;
        for (int pitch : pitches) bridge_->noteOff(0, pitch);
    });
}

void MidiSession::replaceFromEngine(MidiProjectPtr project) {
    disposeControllers();
    liveBase_ = nullptr;
    layerBase_ = nullptr;
    project_ = project ? std::move(project) : MidiProject::empty();
    bridge_->adopt(project_);
    notify();
}

void MidiSession::reset() {
    disposeControllers();
    liveBase_ = nullptr;
    layerBase_ = nullptr;
    project_ = MidiProject::empty();
    bridge_->setProject(project_);
    notify();
}

void MidiSession::dispose() {
    if (disposed_) return;
    disposed_ = true;
    disposeControllers();
    bridge_->dispose();
    listeners_.clear();
}

// Tracks.

std::int64_t MidiSession::newTrackNumber() const {
    for (std::int64_t n = 1;; ++n) {
        const std::string name = "MIDI " + std::to_string(n);
        if (std::none_of(project_->tracks.begin(), project_->tracks.end(),
                         [&](const MidiTrackPtr& t) { return t->name == name; }))
            return n;
    }
}

std::int64_t MidiSession::addTrack() {
    const std::int64_t id = project_->nextId;
    const std::string name = "MIDI " + std::to_string(newTrackNumber());
    apply("Add MIDI track", project_->copyWith([&](MidiProject& p) {
        p.tracks.push_back(newMidiTrack(id, name));
        p.nextId = id + 1;
    }));
    return id;
}

std::int64_t MidiSession::ensureTrack() {
    return project_->tracks.empty() ? addTrack() : project_->tracks.front()->id;
}

void MidiSession::removeTracks(std::int64_t trackId, const std::string& label) {
    std::set<std::int64_t> removed;
    std::vector<MidiClipPtr> kept;
    for (const auto& c : project_->clips) {
        if (c->trackId() == trackId) removed.insert(c->id());
        else kept.push_back(c);
    }
    const auto clips = resolveAliases(kept, removed, project_->clips);
    apply(label, project_->copyWith([&](MidiProject& p) {
        std::erase_if(p.tracks, [&](const MidiTrackPtr& t) { return t->id == trackId; });
        p.clips = clips;
    }));
}

void MidiSession::removeTrack(std::int64_t trackId) {
    if (!project_->trackById(trackId)) return;
    removeTracks(trackId, "Delete MIDI track");
}

void MidiSession::flattenTrack(std::int64_t trackId) { removeTracks(trackId, "Flatten MIDI track"); }

bool MidiSession::moveTrack(std::int64_t trackId, int delta) {
    const auto& tracks = project_->tracks;
    const auto it = std::find_if(tracks.begin(), tracks.end(), [&](const MidiTrackPtr& t) { return t->id == trackId; });
    if (it == tracks.end() || delta == 0) return false;
    const auto from = static_cast<std::int64_t>(it - tracks.begin());
    const std::int64_t to = from + delta;
    if (to < 0 || to >= static_cast<std::int64_t>(tracks.size())) return false;
    apply(delta < 0 ? "Move MIDI track up" : "Move MIDI track down", project_->copyWith([&](MidiProject& p) {
        MidiTrackPtr moving = p.tracks[static_cast<size_t>(from)];
        p.tracks.erase(p.tracks.begin() + from);
        p.tracks.insert(p.tracks.begin() + to, std::move(moving));
    }));
    return true;
}

MidiProjectPtr MidiSession::withTrack(std::int64_t trackId, const std::function<void(MidiTrack&)>& change) const {
    return project_->copyWith([&](MidiProject& p) {
        for (auto& t : p.tracks)
            if (t->id == trackId) t = t->copyWith(change);
    });
}

void MidiSession::updateTrack(std::int64_t trackId, const std::function<void(MidiTrack&)>& change,
                              const std::string& label) {
    apply(label, withTrack(trackId, change));
}

void MidiSession::renameTrack(std::int64_t trackId, const std::string& name) {
    updateTrack(trackId, [&](MidiTrack& t) { t.name = name; }, "Rename MIDI track");
}
void MidiSession::setTrackColour(std::int64_t trackId, std::int64_t colour) {
    updateTrack(trackId, [&](MidiTrack& t) { t.colour = colour; }, "MIDI track colour");
}
void MidiSession::setTrackMute(std::int64_t trackId, bool on) {
    updateTrack(trackId, [&](MidiTrack& t) { t.mute = on; }, on ? "Mute MIDI track" : "Unmute MIDI track");
}
void MidiSession::setTrackSolo(std::int64_t trackId, bool on) {
    updateTrack(trackId, [&](MidiTrack& t) { t.solo = on; }, on ? "Solo MIDI track" : "Unsolo MIDI track");
}
void MidiSession::setTrackMonitor(std::int64_t trackId, bool on) {
    updateTrack(trackId, [&](MidiTrack& t) { t.monitor = on; },
                on ? "MIDI input monitor on" : "MIDI input monitor off");
}

void MidiSession::setTrackArm(std::int64_t trackId, bool armed) {
    apply(armed ? "Arm MIDI track" : "Disarm MIDI track", project_->copyWith([&](MidiProject& p) {
        for (auto& t : p.tracks) {
            const bool arm = armed && t->id == trackId;
            if (t->arm != arm) t = t->copyWith([&](MidiTrack& x) { x.arm = arm; });
        }
    }));
}

std::vector<std::int64_t> MidiSession::stripGroup(std::int64_t trackId) const {
    const MidiTrackPtr track = project_->trackById(trackId);
    if (!track) return {};
    const bool shared = track->slotKind == MidiSlotKind::vst3 ||
                        (track->slotKind == MidiSlotKind::builtIn && (track->slotId == "ambient" || track->slotId == "drums"));
    std::vector<std::int64_t> out;
    for (const auto& t : project_->tracks) {
        if (t->id == trackId || (shared && t->slotKind == track->slotKind && t->slotId == track->slotId))
            out.push_back(t->id);
    }
    return out;
}

void MidiSession::previewTrackMix(std::int64_t trackId, std::optional<double> gain, std::optional<double> pan) {
    const auto group = stripGroup(trackId);
    const std::set<std::int64_t> members(group.begin(), group.end());
    setLive(project_->copyWith([&](MidiProject& p) {
        for (auto& t : p.tracks) {
            if (!members.count(t->id)) continue;
            t = t->copyWith([&](MidiTrack& x) {
                if (gain) x.gain = std::clamp(*gain, 0.0, 4.0);
                if (pan) x.pan = std::clamp(*pan, -1.0, 1.0);
            });
        }
    }));
}

// Clips.

MidiClipPtr MidiSession::addEmptyClip(std::int64_t trackId, std::int64_t bars, std::int64_t startTick) {
    MidiClipPtr clip;
    apply("Add MIDI clip", project_->copyWith([&](MidiProject& p) {
        std::int64_t target = trackId;
        if (trackId == 0 || !project_->trackById(trackId)) {
            if (p.tracks.empty()) {
                target = p.nextId++;
                p.tracks.push_back(newMidiTrack(target, "MIDI 1"));
            } else {
                target = p.tracks.front()->id;
            }
        }
        MidiClip::Fields f;
        f.id = p.nextId++;
        f.trackId = target;
        f.startTick = startTick;
        f.lenTick = bars * kBarTicks;
        clip = MidiClip::build(std::move(f));
        p.clips.push_back(clip);
    }));
    return clip;
}

void MidiSession::replaceClips(const std::vector<MidiClipPtr>& clips, const std::string& label) {
    std::map<std::int64_t, MidiClipPtr> given;
    for (const auto& c : clips) given[c->id()] = c;
    apply(label, project_->copyWith([&](MidiProject& p) {
        for (auto& c : p.clips)
            if (const auto it = given.find(c->id()); it != given.end()) c = it->second;
    }));
}

void MidiSession::deleteClips(const std::set<std::int64_t>& clipIds) {
    if (clipIds.empty()) return;
    std::vector<MidiClipPtr> kept;
    for (const auto& c : project_->clips)
        if (!clipIds.count(c->id())) kept.push_back(c);
    const auto clips = resolveAliases(kept, clipIds, project_->clips);
    apply(clipIds.size() == 1 ? "Delete MIDI clip" : "Delete MIDI clips",
          project_->copyWith([&](MidiProject& p) { p.clips = clips; }));
}

std::int64_t MidiSession::addAmbientTrackFromNoteClips(const std::vector<timeline::NoteClip>& noteClips,
                                                       std::function<void(bool undoing)> companion) {
    const auto& tempo = project_->time->tempoMap;
    const auto tickAt = [&](double seconds) { return static_cast<std::int64_t>(std::llround(tempo.secondsToTickD(seconds))); };
    const std::int64_t trackId = project_->nextId;
    std::int64_t nextClip = trackId + 1;
    std::vector<MidiClipPtr> clips;
    for (const auto& noteClip : noteClips) {
        const std::int64_t clipStart = tickAt(noteClip.start);
        const std::int64_t clipEnd = tickAt(noteClip.start + noteClip.duration);
        MidiClip::Fields f;
        std::int64_t noteId = 0;
        for (const auto& event : noteClip.audibleNotes()) {
            const std::int64_t a = tickAt(noteClip.start + event.time);
            const std::int64_t b = tickAt(noteClip.start + event.time + event.duration);
            MidiNote note;
            note.id = ++noteId;
            note.startTick = std::max<std::int64_t>(0, a - clipStart);
            note.lenTick = std::max<std::int64_t>(1, b - a);
            note.pitch = event.note;
            note.velocity = std::clamp(static_cast<int>(std::lround(event.velocity * 127.0)), 1, 127);
            note.flags = event.generated ? 8 : 0;
            note.userTag = static_cast<int>(event.layer);
            f.notes.push_back(note);
        }
        if (f.notes.empty()) continue;
        f.id = nextClip++;
        f.trackId = trackId;
        f.startTick = clipStart;
        f.lenTick = std::max<std::int64_t>(960, clipEnd - clipStart);
        clips.push_back(MidiClip::build(std::move(f)));
    }
    if (clips.empty()) return 0;
    MidiProjectPtr before = project_;
    MidiProjectPtr after = project_->copyWith([&](MidiProject& p) {
        p.tracks.push_back(newMidiTrack(trackId, "Ambient notes")->copyWith([](MidiTrack& t) { t.slotId = "ambient"; }));
        p.clips.insert(p.clips.end(), clips.begin(), clips.end());
        p.nextId = nextClip;
    });
    publish(after);
    record("Ambient notes to MIDI track", std::move(before), std::move(after), std::move(companion));
    return trackId;
}

MidiClipPtr MidiSession::addClipFromAudio(const std::vector<MidiNote>& notes, std::int64_t lenTick,
                                          const std::string& name, std::int64_t startTick) {
    if (notes.empty()) return nullptr;
    MidiClipPtr clip;
    apply("Convert audio to MIDI", project_->copyWith([&](MidiProject& p) {
        const std::int64_t base = p.nextId;
        p.tracks.push_back(newMidiTrack(base, "MIDI " + std::to_string(p.tracks.size() + 1)));
        MidiClip::Fields f;
        f.id = base + 1;
        f.trackId = base;
        f.startTick = startTick;
        f.lenTick = lenTick;
        f.name = name;
        f.notes = notes;
        for (size_t i = 0; i < f.notes.size(); ++i) f.notes[i].id = base + 2 + static_cast<std::int64_t>(i);
        clip = MidiClip::build(std::move(f));
        p.clips.push_back(clip);
        p.nextId = base + 2 + static_cast<std::int64_t>(notes.size());
    }));
    return clip;
}

}  // namespace qm::midi
