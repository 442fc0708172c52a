#pragma once
// The main view of an open project, kept across runs under "daw-tab-view-mode", and the
// toggle of the menu bar that switches it.

#include "persistence/key_value_store.h"
#include "shell/menu_rules.h"
#include "state/provider.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace qm::shell {

ViewMode readPersistedViewMode(persistence::KeyValueStore* store);

class ViewModeNotifier : public state::Notifier {
    Q_OBJECT
public:
    explicit ViewModeNotifier(std::shared_ptr<persistence::KeyValueStore> store);
    ViewMode state() const { return mode_; }
    // Makes the mode current and stores it; setting the current mode again does nothing.
    void set(ViewMode mode);

private:
    std::shared_ptr<persistence::KeyValueStore> store_;
    ViewMode mode_;
};

extern const state::Provider<std::shared_ptr<ViewModeNotifier>> viewModeProvider;

// Five small buttons in the order of the modes; the selected one is highlighted.
class ViewModeToggle : public QWidget {
    Q_OBJECT
public:
    ViewModeToggle(ViewMode mode, std::function<void(ViewMode)> onSelect, QWidget* parent = nullptr);
    void setMode(ViewMode mode);
    ViewMode mode() const { return mode_; }

private:
    std::function<void(ViewMode)> onSelect_;
    ViewMode mode_;
};

}  // namespace qm::shell
