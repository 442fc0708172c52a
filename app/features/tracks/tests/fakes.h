#pragma once
// Fakes of the track column's neighbours: a MIDI session that records its edits as undo steps on
// the shared history, an arrangement selection and an ambient instrument track.

#include "history/history_manager.h"
#include "protocol/messages.h"
#include "tracks/midi_track_session.h"

#include <memory>
#include <string>
#include <vector>

namespace qm::tracks::test {

// An engine track record: a user track, or a built-in row that cannot take a microphone.
inline protocol::TrackInfoDto trackInfo(std::uint32_t id, std::string name, std::uint32_t order, bool builtIn = false,
                                        std::uint32_t heightPx = 165) {
    protocol::TrackInfoDto t;
    t.id = id;
    t.name = std::move(name);
    t.order = order;
    t.supportsMicArm = !builtIn;
    t.gainLinear = 1.0;
    t.heightPx = heightPx;
    return t;
}

class FakeMidiSession : public MidiTrackSession {
public:
    explicit FakeMidiSession(history::HistoryManager& history) : history_(history) {}
    midi::MidiProjectPtr project() const override { return project_; }
    void setProject(midi::MidiProjectPtr p) {
        project_ = std::move(p);
        Q_EMIT changed();
    }
    midi::MidiTrackPtr addTrack(const std::string& name, const std::function<void(midi::MidiTrack&)>& edit = {}) {
        auto id = project_->nextId;
        auto t = std::make_shared<midi::MidiTrack>(id, name);
        if (edit) edit(*t);
        setProject(project_->copyWith([&](midi::MidiProject& p) {
            p.tracks.push_back(t);
            p.nextId = id + 1;
        }));
        return t;
    }
    void renameTrack(std::int64_t id, const std::string& name) override { edits.push_back("rename " + std::to_string(id) + " " + name); }
    void setTrackColour(std::int64_t id, std::int64_t argb) override { edits.push_back("colour " + std::to_string(id) + " " + std::to_string(argb)); }
    std::int64_t addEmptyClip(std::int64_t trackId, std::int64_t startTick) override {
        edits.push_back("clip " + std::to_string(trackId) + " at " + std::to_string(startTick));
        return 77;
    }
    void moveTrack(std::int64_t id, int delta) override { edits.push_back("move " + std::to_string(id) + " " + std::to_string(delta)); }
    void removeTrack(std::int64_t id) override { edits.push_back("remove " + std::to_string(id)); }
    void flattenTrack(std::int64_t id) override { edits.push_back("flatten " + std::to_string(id)); }
    void setTrackMute(std::int64_t id, bool on) override { edits.push_back("mute " + std::to_string(id) + (on ? " on" : " off")); }
    void setTrackSolo(std::int64_t id, bool on) override { edits.push_back("solo " + std::to_string(id) + (on ? " on" : " off")); }
    std::int64_t addAmbientTrackFromNoteClips(const std::vector<timeline::NoteClip>& clips, std::function<void(bool)> companion) override {
        bool audible = false;
        for (const auto& c : clips) audible = audible || !c.audibleNotes().empty();
        if (!audible) return 0;
        const auto before = project_;
        addTrack("Ambient notes");
        const auto after = project_;
        history_.push(std::make_shared<history::FnCommand>(
            "midi", "Edit as MIDI",
            [this, before, companion] {
                setProject(before);
                companion(true);
            },
            [this, after, companion] {
                setProject(after);
                companion(false);
            }));
        return after->tracks.back()->id;
    }
    std::vector<std::string> edits;

private:
    history::HistoryManager& history_;
    midi::MidiProjectPtr project_ = midi::MidiProject::empty();
};

class FakeArrangement : public MidiArrangement {
public:
    void select(const std::vector<std::int64_t>& ids) override { selected = ids; }
    void selectTrack(std::optional<std::int64_t> id) override {
        selectedTrack = id;
        ++trackSelections;
    }
    int bandsHeight() const override { return 0; }
    std::vector<std::int64_t> selected;
    std::optional<std::int64_t> selectedTrack = 5;
    int trackSelections = 0;
};

class FakeAmbient : public AmbientInstrument {
public:
    std::optional<AmbientInstrumentTrack> instrumentTrack() const override { return track; }
    void clearInstrumentTrack() override {
        track.reset();
        Q_EMIT changed();
    }
    void removeInstrumentNoteClips() override {
        if (!track) return;
        track->noteClips.clear();
        if (track->automationClips == 0 && track->lanes == 0) track.reset();
        Q_EMIT changed();
    }
    void restoreInstrumentNoteClips(const std::vector<timeline::NoteClip>& clips) override {
        if (!track) track = AmbientInstrumentTrack{};
        track->noteClips = clips;
        Q_EMIT changed();
    }
    void setInstrumentMuted(bool m) override {
        track->muted = m;
        Q_EMIT changed();
    }
    void setInstrumentGain(double g) override {
        track->gain = std::clamp(g, 0.0, 2.0);
        Q_EMIT changed();
    }
    std::optional<AmbientInstrumentTrack> track;
};

}  // namespace qm::tracks::test
