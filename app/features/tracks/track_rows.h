#pragma once
// The rows of the track column: an audio track's header with its controls, a bus row and a MIDI
// track row, each in its row frame.

#include "platform/throttled.h"
#include "state/provider.h"
#include "timeline/row_entries.h"
#include "tracks/compact_knob.h"
#include "tracks/midi_track_menu.h"
#include "tracks/reorder_controller.h"
#include "tracks/row_parts.h"

#include <QWidget>

#include <functional>
#include <memory>

class QmToggle;

namespace qm::tracks {

class TracksActions;
class PanLaneNotifier;

// 0 at -70 dB and below, else 10^(dB/20); and back.
double gainDbToLinear(double db);
double gainLinearToDb(double linear);
// The track's height, at least 165, plus 52 with its pan lane open, plus 45 on a narrow window.
int shownRowHeight(std::uint32_t heightPx, bool panLaneOpen, bool narrow);

struct RowCallbacks {
    std::function<void(std::int64_t trackIndex)> openFx;
    std::function<void(std::optional<ReorderPlan>)> reorderDone;
    // Asks before a track is deleted; none deletes at once.
    std::function<bool(const QString& name)> confirmDelete;
};

class TrackRow : public QWidget {
    Q_OBJECT
public:
    TrackRow(state::ProviderContainer& container, timeline::RowEntry entry, RowReorderController* controller, RowCallbacks callbacks,
             QWidget* parent = nullptr);
    ~TrackRow() override;
    void setEntry(const timeline::RowEntry& entry);
    std::int64_t index() const { return std::int64_t(entry_.index); }
    RowFrame* frame() const { return frame_; }
    EditableName* name() const { return name_; }
    CompactKnob* gainKnob() const { return gain_; }
    CompactKnob* panKnob() const { return pan_; }
    QWidget* control(const char* objectName) const;
    void refresh();

private:
    state::ProviderContainer& container_;
    timeline::RowEntry entry_;
    RowReorderController* controller_;
    RowCallbacks callbacks_;
    std::shared_ptr<TracksActions> actions_;
    std::shared_ptr<PanLaneNotifier> lanes_;
    RowFrame* frame_ = nullptr;
    EditableName* name_ = nullptr;
    QmToggle *mute_ = nullptr, *solo_ = nullptr, *arm_ = nullptr, *monitor_ = nullptr, *music_ = nullptr;
    CompactKnob *gain_ = nullptr, *pan_ = nullptr;
    MiniSelect *input_ = nullptr, *bus_ = nullptr;
    RowButton *ambient_ = nullptr, *panEdit_ = nullptr, *clearPan_ = nullptr, *delete_ = nullptr;
    std::unique_ptr<platform::Throttled<double>> gainSend_, panSend_;
    int startHeight_ = 165;
    int inputCount_ = 1;
};

class BusRow : public QWidget {
    Q_OBJECT
public:
    BusRow(state::ProviderContainer& container, timeline::RowEntry entry, RowReorderController* controller, RowCallbacks callbacks,
           QWidget* parent = nullptr);
    void setEntry(const timeline::RowEntry& entry);
    RowFrame* frame() const { return frame_; }
    void refresh();

private:
    state::ProviderContainer& container_;
    timeline::RowEntry entry_;
    RowFrame* frame_ = nullptr;
    QLabel* name_ = nullptr;
};

class MidiTrackRow : public QWidget {
    Q_OBJECT
public:
    MidiTrackRow(state::ProviderContainer& container, std::int64_t trackId, RowReorderController* controller, QWidget* parent = nullptr);
    RowFrame* frame() const { return frame_; }
    MidiTrackMenu* menu() const { return menu_; }
    void refresh();

private:
    std::shared_ptr<MidiTrackSession> session_;
    std::int64_t trackId_;
    RowFrame* frame_ = nullptr;
    QLabel* name_ = nullptr;
    QmToggle *mute_ = nullptr, *solo_ = nullptr;
    MidiTrackMenu* menu_ = nullptr;
};

}  // namespace qm::tracks
