#include "state/app_store.h"

#include "platform/log.h"

namespace qm::state {

AppStore::AppStore(HistoryLookup history, ClockFn clock, QObject* parent)
    : Notifier(parent),
      history_(std::move(history)),
      clock_(std::move(clock)),
      state_(createInitialState()) {}

void AppStore::publish(const protocol::MessagePtr& message) {
    const std::string_view type = protocol::messageTypeName(message->type());
    messages_.publish(message, [type](const char* error) {
        platform::studioLog("[AppStore] message listener for " + std::string(type) + " threw: " + error);
    });
}

void AppStore::dispatch(const protocol::MessagePtr& message) {
    // Telemetry arrives every 50 ms and mostly repeats itself: answered without a new tree.
    if (repeatsState(*state_, *message)) {
        publish(message);
        return;
    }
    AppStatePtr next;
    try {
        next = reduceMessage(state_, message, clock_());
    } catch (const std::exception& e) {
        platform::studioLog("[AppStore] reducer for " + std::string(protocol::messageTypeName(message->type())) + " threw: " + e.what());
        return;
    }
    commit(next);
    publish(message);
}

void AppStore::update(const std::function<AppStatePtr(const AppStatePtr&)>& fn) { commit(fn(state_)); }

void AppStore::setConnected(bool connected) {
    const bool was = state_->connection->connected;
    const auto epoch = state_->sessionEpoch;
    commit(applyConnectionStatus(state_, connected));
    if (was && !connected && state_->sessionEpoch == epoch) {
        try {
            if (auto* h = history_ ? history_() : nullptr) h->discardEntries(false);
        } catch (const std::exception& e) {
            platform::studioLog(std::string("[AppStore] history discard failed: ") + e.what());
        }
    }
}

void AppStore::setInputGainDb(double db) { commit(applySetInputGainDb(state_, db)); }

void AppStore::commit(const AppStatePtr& next) {
    if (next == state_) return;
    const auto previousEpoch = state_->sessionEpoch;
    state_ = next;
    Q_EMIT changed();
    if (state_->sessionEpoch != previousEpoch) onSessionReset();
}

void AppStore::onSessionReset() {
    try {
        if (auto* h = history_ ? history_() : nullptr) h->clear();
    } catch (const std::exception& e) {
        platform::studioLog(std::string("[AppStore] history reset failed: ") + e.what());
    }
    sessionResets_.publish(SessionResetEvent{}, [](const char* error) {
        platform::studioLog(std::string("[AppStore] sessionReset listener threw: ") + error);
    });
}

void AppStore::dispose() {
    messages_.close();
    sessionResets_.close();
}

}  // namespace qm::state
