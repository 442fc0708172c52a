#pragma once
// The column of track headers at the start of the editor: one row per audio track and bus, the
// MIDI tracks between the movable rows and the pinned ones, the ambient instrument row, and the
// add-track button. Rows are kept by their key, so a row keeps its state when rows move.

#include "state/provider.h"
#include "tracks/midi_track_session.h"
#include "tracks/reorder_controller.h"
#include "tracks/row_parts.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QSlider;
class QVBoxLayout;

namespace qm::tracks {

enum class AddKind { audio, midi, bus, ambient, importMidi };
std::string toString(AddKind kind);  // "_AddKind.audio"

class InstrumentTrackRow : public QWidget {
    Q_OBJECT
public:
    InstrumentTrackRow(std::shared_ptr<AmbientInstrument> controller, std::function<void()> onEditAsMidi, QWidget* parent = nullptr);
    void refresh();
    QLabel* summary() const { return summary_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<AmbientInstrument> controller_;
    QLabel* summary_ = nullptr;
    RowButton* mute_ = nullptr;
    RowButton* editAsMidi_ = nullptr;
    QSlider* gain_ = nullptr;
};

class TracksPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr quint32 kBackground = 0xFF1E1E22;
    explicit TracksPanel(state::ProviderContainer& container, QWidget* parent = nullptr);

    RowReorderController* reorder() const { return reorder_; }
    QScrollArea* scroll() const { return scroll_; }
    // The row widgets in list order, each named by its key ("add-track" for the button).
    std::vector<QWidget*> rows() const;
    QWidget* row(const std::string& key) const;
    DropIndicatorLine* indicator() const { return indicator_; }
    void editAsMidi();

private:
    void rebuild();
    void placeIndicator();
    QWidget* make(const std::string& key, const std::function<QWidget*()>& build);

    state::ProviderContainer& container_;
    std::shared_ptr<MidiTrackSession> session_;
    std::shared_ptr<MidiArrangement> arrangement_;
    std::shared_ptr<AmbientInstrument> ambient_;
    RowReorderController* reorder_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* bands_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    DropIndicatorLine* indicator_ = nullptr;
    std::map<std::string, QPointer<QWidget>> byKey_;
    std::vector<std::string> order_;
};

}  // namespace qm::tracks
