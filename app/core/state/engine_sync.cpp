#include "state/engine_sync.h"

#include "state/app_providers.h"

namespace qm::state {

EngineStoreLink::EngineStoreLink(connection::EngineConnection& connection, AppStore& store) : link_(&connection) {
    AppStore* s = &store;
    states_ = connection.connectionStates(
        [s](const connection::ConnectionSnapshot& snap) { s->setConnected(snap.status == connection::ConnectionStatus::connected); });
    messages_ = connection.allMessages().listen([s](const protocol::MessagePtr& m) {
        const auto t = m->type();
        // Call audio has its own road and never enters the app state.
        if (t == protocol::MessageType::S2C_CallAudioPackets || t == protocol::MessageType::S2C_CallAudioBridgeState) return;
        s->dispatch(m);
    });
}

void EngineStoreLink::cancel() {
    if (!link_) return;
    link_->snapshots().cancel(states_);
    link_->allMessages().cancel(messages_);
    link_ = nullptr;
}

std::shared_ptr<EngineStoreLink> wireEngineToStore(ProviderContainer& container) {
    auto connection = container.read(engineConnectionProvider);
    auto store = container.read(appStoreProvider);
    auto link = std::make_shared<EngineStoreLink>(*connection, *store);
    // The link refers to the connection and the store: they live at least as long.
    std::shared_ptr<void> held(link.get(), [link, connection, store](void*) mutable {
        link->cancel();
        link.reset();
        connection.reset();
        store.reset();
    });
    container.overrideWith<std::shared_ptr<void>>(engineSyncProvider, std::move(held));
    return link;
}

}  // namespace qm::state
