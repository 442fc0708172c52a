#pragma once
// The track column's MIDI editing session over the app's MIDI session: the column's edits become
// the session's undo steps, and every change of the document tells the column.

#include "midi/midi_session.h"
#include "tracks/midi_track_session.h"

#include <memory>

namespace qm::tracks {

class SessionMidiTracks : public MidiTrackSession {
    Q_OBJECT
public:
    explicit SessionMidiTracks(std::shared_ptr<midi::MidiSession> session);
    ~SessionMidiTracks() override;

    midi::MidiProjectPtr project() const override { return session_->project(); }
    void renameTrack(std::int64_t trackId, const std::string& name) override { session_->renameTrack(trackId, name); }
    void setTrackColour(std::int64_t trackId, std::int64_t argb) override { session_->setTrackColour(trackId, argb); }
    std::int64_t addEmptyClip(std::int64_t trackId, std::int64_t startTick) override;
    void moveTrack(std::int64_t trackId, int delta) override { session_->moveTrack(trackId, delta); }
    void removeTrack(std::int64_t trackId) override { session_->removeTrack(trackId); }
    void flattenTrack(std::int64_t trackId) override { session_->flattenTrack(trackId); }
    void setTrackMute(std::int64_t trackId, bool mute) override { session_->setTrackMute(trackId, mute); }
    void setTrackSolo(std::int64_t trackId, bool solo) override { session_->setTrackSolo(trackId, solo); }
    std::int64_t addAmbientTrackFromNoteClips(const std::vector<timeline::NoteClip>& clips,
                                              std::function<void(bool undoing)> companion) override {
        return session_->addAmbientTrackFromNoteClips(clips, std::move(companion));
    }

private:
    std::shared_ptr<midi::MidiSession> session_;
    int listener_ = 0;
};

}  // namespace qm::tracks
