#pragma once
// The studio's top bar: the menus, the audio-title field in the middle and the view-mode
// toggle at the right end, inside the kit's window chrome. It owns every menu item's action,
// follows the history, the project and the keymap, binds the shown shortcuts of the menus and
// reports plug-in scans and project saves as toasts.

#include "shell/menu_rules.h"
#include "shell/history_shortcuts.h"
#include "state/provider.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QmMenuBar;

namespace qm::shell {

class ViewModeToggle;

class AppMenuBar : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(ProjectDialogMode)> onProjectDialog;
        std::function<void(std::int64_t clipId)> onPickSpokenClip;
        std::function<void()> onAudioEngineSettings;
        std::function<void()> onShowEngineSetup;
        // Runs the step once unsaved changes were saved or let go; none: at once.
        std::function<void(std::function<void()>)> promptToSaveChanges;
    };
    AppMenuBar(state::ProviderContainer& container, Callbacks callbacks, QWidget* parent = nullptr);
    ~AppMenuBar() override;

    const QList<QmMenuGroup>& displayedGroups() const { return displayed_; }
    const QList<QmMenuGroup>& builtGroups() const { return built_; }
    QmMenuBar* menuBar() const { return bar_; }
    QLineEdit* titleField() const { return title_; }
    void rebuild();
    // Runs the action of a displayed item; false when there is no such enabled item.
    bool trigger(const QString& group, const QString& label);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MenuCallbacks callbacks();
    void commitTitle();
    void onScanChanged(bool previous, bool next);
    void onConnectionChanged(bool connected);
    void onProjectOp(const protocol::S2C_ProjectOpResult* result);
    void scanPlugins();
    void fillGaps();
    void openSettings();
    bool runBoundShortcut(const QKeyEvent& event);

    state::ProviderContainer& container_;
    Callbacks callbacks_;
    QObject listen_;
    QmMenuBar* bar_ = nullptr;
    QLineEdit* title_ = nullptr;
    ViewModeToggle* toggle_ = nullptr;
    QList<QmMenuGroup> built_;
    QList<QmMenuGroup> displayed_;
    std::function<void()> dismissScanToast_;
    std::function<void()> removeKeymapListener_;
    QTimer fillGapsTimer_;
    bool scanning_ = false;
    std::int64_t lastProjectOpSerial_ = -1;
    KeyOnceGuard once_;
};

}  // namespace qm::shell
