#pragma once
// The arrangement's keys wherever the focus is in the window (but in a text field): the audio
// clipboard keys on the selected clip (copy, cut, paste at the playhead, duplicate), then the
// timeline tool keys (T, V, R, Y, L, Delete, Backspace, after the user's remapping) for the panel.

#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;

namespace qm::timeline_panel {

class TimelinePanelController;

// True while the audio clip editor is open over the arrangement; the window-wide timeline keys
// stand aside then.
bool& audioEditorOpenFlag();

class GlobalTimelineKeys : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application while it lives.
    GlobalTimelineKeys(TimelinePanelController& controller, QObject* parent = nullptr);
    ~GlobalTimelineKeys() override;

    // Whether the key was taken.
    bool offer(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool clipboardKey(const QKeyEvent& event);
    bool toolKey(const QKeyEvent& event);
    bool engineRunning() const;

    TimelinePanelController& controller_;
};

}  // namespace qm::timeline_panel
