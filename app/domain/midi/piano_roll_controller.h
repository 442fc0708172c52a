#pragma once
// The editing state of one clip opened in a piano roll: its notes, the selection, fresh note ids
// and gestures. Every change replaces the clip and tells the listeners at once (the MIDI session
// folds it into the project); the outermost gesture's end records one undo step through the session.

#include "midi/listener_list.h"
#include "midi/midi_model.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm::midi {

class MidiSession;

class PianoRollController {
public:
    using Listener = std::function<void()>;

    PianoRollController(MidiClipPtr clip, std::string title, TimeMapsPtr timeMaps);

    const MidiClipPtr& clip() const { return clip_; }
    const std::string& title() const { return title_; }
    const TimeMapsPtr& timeMaps() const { return timeMaps_; }
    std::int64_t nextId() const { return nextId_; }
    const std::vector<std::int64_t>& selection() const { return selection_; }
    bool snap() const { return snap_; }
    bool disposed() const { return disposed_; }

    int addListener(Listener listener);
    void removeListener(int id);

    // From the session: an outside change (undo, redo, another editor) of the clip or the time maps.
    void setClip(MidiClipPtr clip);
    void setTimeMaps(TimeMapsPtr timeMaps);
    void setSnap(bool snap);
    void retarget(MidiClipPtr clip, std::string title);
    void setSession(MidiSession* session) { session_ = session; }
    void dispose();

    // Gestures nest; the outermost one's label names the undo step.
    void beginGesture(const std::string& label);
    void endGesture();

    void select(std::vector<std::int64_t> ids);
    std::int64_t addNote(std::int64_t startTick, int pitch, std::int64_t lenTick);
    // Copies of the selected notes `dTick` later, with fresh ids; they become the selection.
    std::vector<std::int64_t> duplicateSelection(std::int64_t dTick);
    void deleteSelection();

    // A pointer drag of the selection: `copy` (Alt held) moves copies and leaves the originals.
    void beginMoveDrag(bool copy);
    void dragMove(std::int64_t dTick, int dPitch);
    void endDrag();

private:
    void mutate(std::vector<MidiNote> notes);
    void notify();
    std::int64_t newId() { return nextId_++; }

    MidiClipPtr clip_;
    std::string title_;
    TimeMapsPtr timeMaps_;
    std::int64_t nextId_ = 1;
    std::vector<std::int64_t> selection_;
    bool snap_ = false;
    MidiSession* session_ = nullptr;
    int gestureDepth_ = 0;
    std::string gestureLabel_;
    MidiClipPtr gestureClip_;
    std::vector<MidiNote> dragStart_;
    ListenerList listeners_;
    bool disposed_ = false;
};

// 1 + the largest note id of the clip; 1 for a clip without notes.
std::int64_t nextNoteId(const MidiClip& clip);

}  // namespace qm::midi
