#include "net/channel_server.h"

#include "net/websocket_server.h"

namespace engine_host {

std::unique_ptr<ChannelServer> makeChannelServer() { return std::make_unique<daw::net::WebSocketServer>(); }

}  // namespace engine_host
