#pragma once
// Holds the one current AppState and is the only place where it changes. Engine messages enter
// through dispatch, the connection status through setConnected, local edits through update with
// a pure function. An unchanged tree is never replaced, so nothing downstream hears of messages
// that change nothing. Each message is committed on its own, in arrival order.

#include "history/history_manager.h"
#include "state/app_state.h"
#include "state/broadcast.h"
#include "state/provider.h"
#include "state/reducers.h"

#include <functional>

namespace qm::state {

struct SessionResetEvent {};

class AppStore : public Notifier {
    Q_OBJECT
public:
    using HistoryLookup = std::function<history::HistoryManager*()>;
    using ClockFn = std::function<Clock::time_point()>;

    AppStore(HistoryLookup history, ClockFn clock = [] { return Clock::now(); }, QObject* parent = nullptr);
    ~AppStore() override { dispose(); }

    const AppStatePtr& state() const { return state_; }

    // Folds one engine message in, commits, then publishes it on messages(). A reducer that
    // throws drops the message (logged with its type name).
    void dispatch(const protocol::MessagePtr& message);
    // Commits fn(current); fn must return the current object when it changes nothing. Its
    // failures reach the caller.
    void update(const std::function<AppStatePtr(const AppStatePtr&)>& fn);
    void setConnected(bool connected);
    void setInputGainDb(double db);

    Broadcast<protocol::MessagePtr>& messages() { return messages_; }
    Broadcast<SessionResetEvent>& sessionResets() { return sessionResets_; }
    void dispose();

private:
    void commit(const AppStatePtr& next);
    void onSessionReset();

    HistoryLookup history_;
    ClockFn clock_;
    AppStatePtr state_;
    Broadcast<protocol::MessagePtr> messages_;
    Broadcast<SessionResetEvent> sessionResets_;
    std::string_view publishingType_;
};

}  // namespace qm::state
