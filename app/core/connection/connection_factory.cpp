#include "connection/connection_factory.h"

#include "connection/ws_engine_connection.h"

namespace qm::connection {

std::shared_ptr<EngineConnectionBase> createEngineConnection(ConnectionMode mode, const EngineTarget& target, LogFn log) {
  if (mode == ConnectionMode::localFfi) return nullptr;
  return std::make_shared<WsEngineConnection>(target, std::move(log));
}

}  // namespace qm::connection
