#pragma once
// The app's start-up wiring, the one explicit step the shell takes before it shows anything: it
// puts the engine connection (and the recording-start gate it guards with) into the provider
// container, builds the app store, links the connection to the store and makes the container's
// services the process-wide instances. Nothing is linked as a side effect of reading a provider.

#include "connection/engine_connection.h"
#include "connection/guarded_engine_connection.h"
#include "state/engine_sync.h"
#include "state/provider.h"

#include <memory>

namespace qm::wiring {

// Call once per container, after the start-up's other overrides and before anything reads the
// connection, the gate, the store or a service. Returns the connection-to-store link.
std::shared_ptr<state::EngineStoreLink> wireApp(state::ProviderContainer& container,
                                                std::shared_ptr<connection::EngineConnection> connection,
                                                std::shared_ptr<connection::RecordingStartGate> gate = nullptr);

}  // namespace qm::wiring
