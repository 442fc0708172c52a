#include "midi/piano_roll_controller.h"

#include "midi/midi_session.h"

#include <algorithm>
#include <map>
#include <set>

namespace qm::midi {

std::int64_t nextNoteId(const MidiClip& clip) {
    std::int64_t largest = 0;
    for (const auto& n : clip.notes()) largest = std::max(largest, n.id);
    return largest + 1;
}

PianoRollController::PianoRollController(MidiClipPtr clip, std::string title, TimeMapsPtr timeMaps)
    : clip_(std::move(clip)), title_(std::move(title)), timeMaps_(std::move(timeMaps)), nextId_(nextNoteId(*clip_)) {}

int PianoRollController::addListener(Listener listener) { return listeners_.add(std::move(listener)); }

void PianoRollController::removeListener(int id) { listeners_.remove(id); }

void PianoRollController::notify() { listeners_.notify(); }

void PianoRollController::setClip(MidiClipPtr clip) {
    clip_ = std::move(clip);
    nextId_ = std::max(nextId_, nextNoteId(*clip_));
    std::set<std::int64_t> ids;
    for (const auto& n : clip_->notes()) ids.insert(n.id);
    std::erase_if(selection_, [&](std::int64_t id) { return !ids.count(id); });
    notify();
}

void PianoRollController::setTimeMaps(TimeMapsPtr timeMaps) {
    if (timeMaps == timeMaps_) return;
    timeMaps_ = std::move(timeMaps);
    notify();
}

void PianoRollController::setSnap(bool snap) {
    if (snap == snap_) return;
    snap_ = snap;
    notify();
}

void PianoRollController::retarget(MidiClipPtr clip, std::string title) {
    title_ = std::move(title);
    selection_.clear();
    nextId_ = 1;
    setClip(std::move(clip));
}

void PianoRollController::dispose() {
    disposed_ = true;
    session_ = nullptr;
    listeners_.clear();
}

void PianoRollController::beginGesture(const std::string& label) {
    if (gestureDepth_++ > 0) return;
    gestureLabel_ = label;
    gestureClip_ = clip_;
}

void PianoRollController::endGesture() {
    if (gestureDepth_ == 0 || --gestureDepth_ > 0) return;
    MidiClipPtr before = std::exchange(gestureClip_, nullptr);
    if (before && before != clip_ && session_) session_->commit(gestureLabel_, before);
}

void PianoRollController::mutate(std::vector<MidiNote> notes) {
    clip_ = clip_->copyWith([&](MidiClip::Fields& f) { f.notes = std::move(notes); });
    notify();
}

void PianoRollController::select(std::vector<std::int64_t> ids) {
    selection_ = std::move(ids);
    notify();
}

std::int64_t PianoRollController::addNote(std::int64_t startTick, int pitch, std::int64_t lenTick) {
    const std::int64_t id = newId();
    beginGesture("Add note");
    MidiNote note;
    note.id = id;
    note.startTick = std::max<std::int64_t>(0, startTick);
    note.lenTick = std::max<std::int64_t>(1, lenTick);
    note.pitch = std::clamp(pitch, 0, 127);
    note.velocity = 100;
    auto notes = clip_->notes();
    notes.push_back(note);
    mutate(std::move(notes));
    endGesture();
    select({id});
    return id;
}

std::vector<std::int64_t> PianoRollController::duplicateSelection(std::int64_t dTick) {
    std::vector<std::int64_t> fresh;
    if (selection_.empty()) return fresh;
    beginGesture("Duplicate");
    auto notes = clip_->notes();
    for (std::int64_t id : selection_) {
        const auto it = std::find_if(clip_->notes().begin(), clip_->notes().end(), [&](const MidiNote& n) { return n.id == id; });
        if (it == clip_->notes().end()) continue;
        MidiNote copy = *it;
        copy.id = newId();
        copy.startTick = std::max<std::int64_t>(0, copy.startTick + dTick);
        notes.push_back(copy);
        fresh.push_back(copy.id);
    }
    mutate(std::move(notes));
    endGesture();
    select(fresh);
    return fresh;
}

void PianoRollController::deleteSelection() {
    if (selection_.empty()) return;
    const std::set<std::int64_t> gone(selection_.begin(), selection_.end());
    beginGesture("Delete notes");
    auto notes = clip_->notes();
    std::erase_if(notes, [&](const MidiNote& n) { return gone.count(n.id) > 0; });
    selection_.clear();
    mutate(std::move(notes));
    endGesture();
}

void PianoRollController::beginMoveDrag(bool copy) {
    beginGesture(copy ? "Copy notes" : "Move notes");
    if (copy) duplicateSelection(0);
    dragStart_.clear();
    const std::set<std::int64_t> moving(selection_.begin(), selection_.end());
    for (const auto& n : clip_->notes())
        if (moving.count(n.id)) dragStart_.push_back(n);
}

void PianoRollController::dragMove(std::int64_t dTick, int dPitch) {
    if (dragStart_.empty()) return;
    std::map<std::int64_t, const MidiNote*> start;
    for (const auto& n : dragStart_) start[n.id] = &n;
    auto notes = clip_->notes();
    for (auto& n : notes) {
        const auto it = start.find(n.id);
        if (it == start.end()) continue;
        n.startTick = std::max<std::int64_t>(0, it->second->startTick + dTick);
        n.pitch = std::clamp(it->second->pitch + dPitch, 0, 127);
    }
    mutate(std::move(notes));
}

void PianoRollController::endDrag() {
    dragStart_.clear();
    endGesture();
}

}  // namespace qm::midi
