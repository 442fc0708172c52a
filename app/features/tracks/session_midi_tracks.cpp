#include "tracks/session_midi_tracks.h"

namespace qm::tracks {

SessionMidiTracks::SessionMidiTracks(std::shared_ptr<midi::MidiSession> session) : session_(std::move(session)) {
    listener_ = session_->addListener([this] { Q_EMIT changed(); });
}

SessionMidiTracks::~SessionMidiTracks() { session_->removeListener(listener_); }

std::int64_t SessionMidiTracks::addEmptyClip(std::int64_t trackId, std::int64_t startTick) {
    const midi::MidiClipPtr clip = session_->addEmptyClip(trackId, 4, startTick);
    return clip ? clip->id() : 0;
}

}  // namespace qm::tracks
