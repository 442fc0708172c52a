#pragma once
// The "more" button on a MIDI track's header and the menu of everything that can be done to that
// track. The entries are built when the menu opens, so enabled states and counts are current.

#include "tracks/midi_track_session.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace qm::tracks {

struct MidiMenuEntry {
    std::string value;  // "" for a divider
    QString text;
    bool enabled = true;
};

// The playhead as a tick of the project's tempo map, snapped to the nearest bar line.
std::int64_t playheadTick(const midi::MidiProject& project, double seconds);

class MidiTrackMenu : public QWidget {
    Q_OBJECT
public:
    MidiTrackMenu(std::shared_ptr<MidiTrackSession> session, std::shared_ptr<MidiArrangement> arrangement,
                  std::shared_ptr<MidiMenuServices> services, std::int64_t trackId, QWidget* parent = nullptr);

    std::vector<MidiMenuEntry> entries() const;
    // Runs the entry with that value (what choosing it does).
    void choose(const std::string& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    midi::MidiTrackPtr track() const;
    void say(std::optional<std::string> message);
    std::shared_ptr<MidiTrackSession> session_;
    std::shared_ptr<MidiArrangement> arrangement_;
    std::shared_ptr<MidiMenuServices> services_;
    std::int64_t trackId_;
};

}  // namespace qm::tracks
