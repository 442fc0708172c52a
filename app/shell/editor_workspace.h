#pragma once
// The editor page: on a wide window the timeline header, the track headers beside the
// timeline, a splitter and the mixer strip with the transport; on a narrow one either the track
// headers or the timeline with two buttons to switch. The mixer height is bounded by the
// window, changed by the splitter and kept in the splitter store across runs.

#include "persistence/splitter_store.h"
#include "ui/kit/layout_widgets.h"

#include <QWidget>

class QmButton;

namespace qm::shell {

// The panels of the editor's parts; the studio passes its own, tests and the plain build
// get named empty panels.
struct EditorPanels {
    QWidget* timelineHeader = nullptr;
    QWidget* tracks = nullptr;
    QWidget* timeline = nullptr;
    QWidget* transport = nullptr;
    QWidget* mixer = nullptr;
};

class EditorWorkspace : public QWidget {
    Q_OBJECT
public:
    using Panels = EditorPanels;
    static constexpr int kTrackColumn = 220;
    static constexpr int kHeaderHeight = 44 + 28 + 1;

    explicit EditorWorkspace(persistence::SplitterStore& store, Panels panels = Panels(), QWidget* parent = nullptr);

    double mixerHeight() const { return mixerHeight_; }
    double shownMixerHeight() const;
    bool wide() const { return wide_; }
    bool showTimeline() const { return showTimeline_; }
    SplitterHandle* splitter() const { return splitter_; }
    QWidget* mixerStrip() const { return strip_; }
    // The only way the mixer height changes; with persist it is written to the store.
    void setMixer(double height, double availableHeight, bool persist = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void updateSplitterValue();

    persistence::SplitterStore& store_;
    Panels panels_;
    QWidget* strip_ = nullptr;
    SplitterHandle* splitter_ = nullptr;
    SplitterHandle::Props splitterProps_;
    QWidget* switchRow_ = nullptr;
    QmButton* tracksButton_ = nullptr;
    QmButton* timelineButton_ = nullptr;
    double mixerHeight_;
    double dragStartHeight_ = 0;
    bool showTimeline_ = false;
    bool wide_ = true;
};

}  // namespace qm::shell
