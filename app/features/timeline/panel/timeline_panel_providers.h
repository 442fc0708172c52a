#pragma once
// The timeline panel controller's providers: one controller per command history and dispatcher,
// fed every app state, and the script repository it tags recorded clips through (none unless the
// script panel's repository is set).

#include "state/provider.h"
#include "timeline_panel/timeline_panel_controller.h"

#include <memory>
#include <set>

namespace qm::timeline_panel {

extern const state::Provider<std::shared_ptr<ScriptStateRepository>> scriptRepositoryProvider;
extern const state::Provider<std::shared_ptr<ScriptStateRepository>> timelineScriptRepositoryProvider;
// Track indices whose pan lanes are open; the controller hands its changes here.
class PanLaneNotifier : public state::Notifier {
    Q_OBJECT
public:
    const std::set<std::int64_t>& state() const { return tracks_; }
    void replace(const std::set<std::int64_t>& tracks) {
        if (tracks == tracks_) return;
        tracks_ = tracks;
        Q_EMIT changed();
    }

private:
    std::set<std::int64_t> tracks_;
};
extern const state::Provider<std::shared_ptr<PanLaneNotifier>> panLaneExpandedProvider;
extern const state::Provider<std::shared_ptr<TimelinePanelController>> timelinePanelControllerProvider;

}  // namespace qm::timeline_panel
