#pragma once
// What the track column needs of its neighbours that live elsewhere in the studio: the MIDI
// editing session, the MIDI arrangement's selection, the ambient generator's instrument track and
// the MIDI tools the track menu opens. Each is given through a provider; without one the column
// shows no MIDI rows, no instrument row and no MIDI menu.

#include "midi/freeze_options.h"
#include "midi/midi_model.h"
#include "state/provider.h"
#include "timeline/instrument_track.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::tracks {

// The MIDI editing session: every edit is one undo step on the shared history.
class MidiTrackSession : public state::Notifier {
    Q_OBJECT
public:
    virtual midi::MidiProjectPtr project() const = 0;
    virtual void renameTrack(std::int64_t trackId, const std::string& name) = 0;
    virtual void setTrackColour(std::int64_t trackId, std::int64_t argb) = 0;
    // A clip of the default length; answers its id.
    virtual std::int64_t addEmptyClip(std::int64_t trackId, std::int64_t startTick) = 0;
    virtual void moveTrack(std::int64_t trackId, int delta) = 0;
    virtual void removeTrack(std::int64_t trackId) = 0;
    virtual void flattenTrack(std::int64_t trackId) = 0;
    virtual void setTrackMute(std::int64_t trackId, bool mute) = 0;
    virtual void setTrackSolo(std::int64_t trackId, bool solo) = 0;
    // Adds one track "Ambient notes" of the clips' audible notes as one undo step, whose undo and
    // redo also run `companion` (with true while undoing); answers the track id, 0 for none.
    virtual std::int64_t addAmbientTrackFromNoteClips(const std::vector<timeline::NoteClip>& clips,
                                                      std::function<void(bool undoing)> companion) = 0;
};

// The MIDI arrangement's selection and the height of its bands above the lanes.
class MidiArrangement : public state::Notifier {
    Q_OBJECT
public:
    virtual void select(const std::vector<std::int64_t>& clipIds) = 0;
    virtual void selectTrack(std::optional<std::int64_t> trackId) = 0;
    virtual int bandsHeight() const = 0;
};

struct AmbientInstrumentTrack {
    std::string style;
    std::vector<timeline::NoteClip> noteClips;
    std::size_t automationClips = 0;
    std::size_t lanes = 0;
    bool muted = false;
    double gain = 1.0;
};

// The ambient generator's instrument track.
class AmbientInstrument : public state::Notifier {
    Q_OBJECT
public:
    virtual std::optional<AmbientInstrumentTrack> instrumentTrack() const = 0;
    virtual void clearInstrumentTrack() = 0;
    virtual void removeInstrumentNoteClips() = 0;
    virtual void restoreInstrumentNoteClips(const std::vector<timeline::NoteClip>& clips) = 0;
    virtual void setInstrumentMuted(bool muted) = 0;
    virtual void setInstrumentGain(double gain) = 0;
};

// The dialogs and commands the MIDI track menu opens; a missing one makes its entry do nothing.
struct MidiMenuServices {
    using Done = std::function<void(std::optional<std::string> message)>;
    std::function<double()> playheadSeconds;
    std::function<void(const QString& title, const QString& initial, std::function<void(std::optional<QString>)>)> promptText;
    std::function<void(std::function<void(std::optional<std::int64_t>)>)> pickColour;
    std::function<void(std::int64_t trackId)> openInstrument, openDrums, openMidiFx;
    std::function<void(std::int64_t trackId, std::int64_t tick)> openStepSequencer;
    std::function<void(std::int64_t trackId, std::optional<midi::FreezeOptions>, Done)> freeze;
    std::function<void(int channels, const std::string& trackName, std::function<void(std::optional<midi::FreezeOptions>)>)> freezeOptions;
    std::function<void(std::int64_t trackId, Done)> unfreeze;
    std::function<void(std::int64_t trackId, bool replace, Done)> bounce;
    std::function<void(const std::string& mode, std::optional<std::int64_t> trackId, Done)> exportMidi;
    std::function<void(const std::string& text)> say;
    // The add-track menu's MIDI entries.
    std::function<void()> addMidiTrack, addAmbient, importMidi;
};

extern const state::Provider<std::shared_ptr<MidiTrackSession>> midiTrackSessionProvider;
extern const state::Provider<std::shared_ptr<MidiArrangement>> midiArrangementProvider;
extern const state::Provider<std::shared_ptr<AmbientInstrument>> ambientInstrumentProvider;
extern const state::Provider<std::shared_ptr<MidiMenuServices>> midiMenuServicesProvider;

}  // namespace qm::tracks
