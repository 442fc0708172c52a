#pragma once
// Builds the app's one engine transport for the connection mode.

#include <memory>

#include "connection/engine_connection.h"

namespace qm::connection {

// The WebSocket transport on the target for the process and remote modes. The in-process
// mode has no transport in this build: the result is null and the start-up, which forces
// the process mode, never asks for it.
std::shared_ptr<EngineConnectionBase> createEngineConnection(ConnectionMode mode, const EngineTarget& target, LogFn log);

}  // namespace qm::connection
