#pragma once
// The link that keeps the app store in step with the engine connection, and the start-up step
// that makes it: the connection's status tells the store whether the engine is connected, and
// every message from either channel but call audio is dispatched to the store.

#include "connection/engine_connection.h"
#include "state/app_store.h"
#include "state/provider.h"

#include <memory>

namespace qm::state {

class EngineStoreLink {
public:
    EngineStoreLink(connection::EngineConnection& connection, AppStore& store);
    ~EngineStoreLink() { cancel(); }
    EngineStoreLink(const EngineStoreLink&) = delete;
    EngineStoreLink& operator=(const EngineStoreLink&) = delete;

    // Ends both subscriptions, in the order they were made; later calls do nothing.
    void cancel();

private:
    connection::EngineConnection* link_ = nullptr;
    int states_ = 0;
    int messages_ = 0;
};

// Joins the container's engine connection (engineConnectionProvider, which must be overridden)
// to its app store and keeps the link as the value of engineSyncProvider for the container's
// life. Call it once at start-up, before anything reads engineSyncProvider.
std::shared_ptr<EngineStoreLink> wireEngineToStore(ProviderContainer& container);

}  // namespace qm::state
