#pragma once
// Holds the one current AppState and is the only place where it changes. Engine messages enter
// through dispatch, the connection status through setConnected, local edits through update with
// a pure function. An unchanged tree is never replaced, so nothing downstream hears of messages
// that change nothing. Each message is committed on its own, in arrival order.

#include "connection/broadcast.h"
#include "history/history_manager.h"
#include "state/app_state.h"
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

    // A listener that throws is logged; the others still hear the message.
    connection::Broadcast<protocol::MessagePtr>& messages() { return messages_; }
    connection::Broadcast<SessionResetEvent>& sessionResets() { return sessionResets_; }
    void dispose();

private:
    void commit(const AppStatePtr& next);
    void onSessionReset();
    void publish(const protocol::MessagePtr& message);

    HistoryLookup history_;
    ClockFn clock_;
    AppStatePtr state_;
    connection::Broadcast<protocol::MessagePtr> messages_;
    connection::Broadcast<SessionResetEvent> sessionResets_;
};

}  // namespace qm::state
