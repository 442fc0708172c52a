#pragma once
// The one editing session of the app's MIDI document. Every edit builds a new project value,
// publishes it (to listeners and to the engine bridge) and records one labelled step on the app's
// shared undo history. Live gestures show intermediate projects and record once at their end.

#include "history/history_manager.h"
#include "midi/midi_engine_bridge.h"
#include "midi/listener_list.h"
#include "midi/midi_model.h"
#include "midi/piano_roll_controller.h"
#include "timeline/instrument_track.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm::midi {

class MidiSession {
public:
    using Listener = std::function<void()>;

    MidiSession(std::unique_ptr<MidiEngineBridge> bridge, history::HistoryManager* history);
    ~MidiSession();
    MidiSession(const MidiSession&) = delete;
    MidiSession& operator=(const MidiSession&) = delete;

    const MidiProjectPtr& project() const { return project_; }
    std::int64_t revision() const { return revision_; }
    MidiEngineBridge& bridge() { return *bridge_; }

    int addListener(Listener listener);
    void removeListener(int id);

    // Live gestures: one undo step for the whole gesture.
    MidiProjectPtr beginLive();
    void setLive(MidiProjectPtr project);
    void endLive(const std::string& label);
    void cancelLive();
    bool liveOpen() const { return liveBase_ != nullptr; }

    // Piano-roll layer drags and gesture commits.
    MidiProjectPtr beginLayerDrag();
    void setLayerClips(const std::vector<MidiClipPtr>& clips);
    void endLayerDrag(const std::string& label);
    void commit(const std::string& label, const MidiClipPtr& clipBefore);

    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    std::optional<std::string> undoLabel() const;
    std::optional<std::string> redoLabel() const;

    void auditionChord(const std::vector<int>& pitches);

    // The piano-roll controller of a clip, created on first use; none for an unknown clip.
    std::shared_ptr<PianoRollController> controllerFor(std::int64_t clipId);

    void replaceFromEngine(MidiProjectPtr project);
    void reset();
    void dispose();

    // Tracks, instruments and mixing.
    std::int64_t addTrack();
    std::int64_t ensureTrack();
    void removeTrack(std::int64_t trackId);
    void flattenTrack(std::int64_t trackId);
    bool moveTrack(std::int64_t trackId, int delta);
    void renameTrack(std::int64_t trackId, const std::string& name);
    void setTrackColour(std::int64_t trackId, std::int64_t colour);
    void setTrackMute(std::int64_t trackId, bool on);
    void setTrackSolo(std::int64_t trackId, bool on);
    void setTrackMonitor(std::int64_t trackId, bool on);
    void setTrackArm(std::int64_t trackId, bool armed);
    void updateTrack(std::int64_t trackId, const std::function<void(MidiTrack&)>& change, const std::string& label);
    void previewTrackMix(std::int64_t trackId, std::optional<double> gain, std::optional<double> pan);
    std::vector<std::int64_t> stripGroup(std::int64_t trackId) const;

    // Clips.
    MidiClipPtr addEmptyClip(std::int64_t trackId, std::int64_t bars = 4, std::int64_t startTick = 0);
    void replaceClips(const std::vector<MidiClipPtr>& clips, const std::string& label);
    void deleteClips(const std::set<std::int64_t>& clipIds);
    // The audible notes of an ambient track's note clips as one new MIDI track; 0 when none is
    // audible. The step's undo and redo also run `companion` (true while undoing).
    std::int64_t addAmbientTrackFromNoteClips(const std::vector<timeline::NoteClip>& noteClips,
                                              std::function<void(bool undoing)> companion = {});
    MidiClipPtr addClipFromAudio(const std::vector<MidiNote>& notes, std::int64_t lenTick, const std::string& name,
                                 std::int64_t startTick);

private:
    void apply(const std::string& label, MidiProjectPtr next);
    void record(const std::string& label, MidiProjectPtr before, MidiProjectPtr after,
                std::function<void(bool undoing)> companion = {});
    void publish(MidiProjectPtr project, bool bump = true);
    void notify();
    // Ends a gesture that started at `base`: one step when something was shown since.
    void closeGesture(MidiProjectPtr base, const std::string& label);
    void onClipEdited(PianoRollController& controller);
    void syncControllers();
    void disposeControllers();
    void removeTracks(std::int64_t trackId, const std::string& label);
    std::int64_t newTrackNumber() const;
    MidiProjectPtr withTrack(std::int64_t trackId, const std::function<void(MidiTrack&)>& change) const;

    std::unique_ptr<MidiEngineBridge> bridge_;
    history::HistoryManager* history_;
    MidiProjectPtr project_ = MidiProject::empty();
    std::int64_t revision_ = 0;
    MidiProjectPtr liveBase_;
    MidiProjectPtr layerBase_;
    std::map<std::int64_t, std::shared_ptr<PianoRollController>> controllers_;
    ListenerList listeners_;
    bool disposed_ = false;
    bool syncing_ = false;
    // Outlives the session's timers' captures: the chord audition's note-offs look it up.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A new track with the defaults of an added MIDI track.
MidiTrackPtr newMidiTrack(std::int64_t id, std::string name);
// Clips kept after the clips `removed` went away: aliases of removed clips play their own copy.
std::vector<MidiClipPtr> resolveAliases(const std::vector<MidiClipPtr>& kept, const std::set<std::int64_t>& removed,
                                        const std::vector<MidiClipPtr>& all);

}  // namespace qm::midi
