#pragma once
// The editor's timeline slot: a tool bar (tools, zoom, import), the ruler, the canvas with its
// vertical scroll bar and the overview strip, over the timeline panel controller. Notices of the
// controller show as toasts; files dropped or picked are imported where they were dropped or at
// the playhead of the selected track.

#include "timeline_canvas/timeline_canvas.h"
#include "timeline_panel/timeline_panel_controller.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollBar;

namespace qm::timeline_panel {

enum class DropInsertMode { inPlace, cutAndFill };
// Asks how a single dropped or picked audio file goes in; calls back with none when dismissed.
using InsertModeChooser = std::function<void(std::function<void(std::optional<DropInsertMode>)>)>;

class TimelinePanel : public QWidget {
    Q_OBJECT
public:
    TimelinePanel(std::shared_ptr<TimelinePanelController> controller, QWidget* parent = nullptr);
    ~TimelinePanel() override;

    TimelinePanelController& controller() { return *controller_; }
    timeline_canvas::TimelineCanvas* canvas() const { return canvas_; }
    // Without a chooser a single file goes in where it was dropped.
    InsertModeChooser chooseInsertMode;
    // The file picker; the default shows the platform's dialog titled "Import Audio".
    std::function<std::vector<ImportFile>()> pickFiles;

    void importDropped(std::vector<ImportFile> files, std::int64_t track, double seconds);
    void pickAndImportAudio();

private:
    void syncScrollBar();
    std::shared_ptr<TimelinePanelController> controller_;
    timeline_canvas::TimelineCanvas* canvas_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
};

struct ClipMenuItem {
    std::string label;
    bool enabled = true;
    std::function<void()> action;
};
// The clip menu: the time selection's commands and the clip's transcript.
std::vector<ClipMenuItem> buildClipMenuItems(TimelinePanelController& controller, const std::optional<timeline::TimelineClip>& clip,
                                             std::function<void(const timeline::TimelineClip&)> openTranscript);

// An import file over a path on disk, named after the path's last component.
ImportFile importFileForPath(const std::string& path);

}  // namespace qm::timeline_panel
