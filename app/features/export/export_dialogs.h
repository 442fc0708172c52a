#pragma once
// The export screens: "EXPORT AUDIO" (formats, the running jobs, the written files to drag into
// other applications), "EXPORTS" (the background jobs with cancel, and where the files are) and
// "EXPORT CLIP" (the selected clips rendered one by one, with their result rows). They read the
// app state and the clip export controller, and send through the command dispatcher.

#include "export/clip_export_controller.h"
#include "state/provider.h"
#include "timeline/clip.h"

#include <QWidget>

class QmDialogRoute;
class QMimeData;
class QMouseEvent;

namespace qm::exporting {

QmDialogRoute* showExportDialog(QWidget* context, state::ProviderContainer& container);
QmDialogRoute* showBackgroundExportsDialog(QWidget* context, state::ProviderContainer& container);
QmDialogRoute* showClipExportDialog(QWidget* context, state::ProviderContainer& container, std::vector<timeline::TimelineClip> clips);

// One written file: drags the file (as a file URL, copy only) into another application; a file
// that is gone starts no drag.
class ExportFileDragTile : public QWidget {
    Q_OBJECT
public:
    explicit ExportFileDragTile(QString path, QWidget* parent = nullptr);
    // The drag's data for the file, or none when the file is gone.
    QMimeData* dragData() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString path_;
    QPoint pressedAt_;
};

}  // namespace qm::exporting
