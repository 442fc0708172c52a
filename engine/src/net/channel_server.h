#pragma once
// What the host needs of a control or telemetry channel server. The WebSocket servers implement
// it; `makeChannelServer` is the one place that decides which implementation the host runs.

#include "net/frame_sink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine_host {

// Who may connect: the access token every upgrade must carry and the browser origins accepted
// besides the built-in ones.
struct ChannelAccess {
    std::string token;
    std::vector<std::string> allowedOrigins;
};

class ChannelServer : public daw::net::FrameSink {
public:
    // localClient: the client's peer address was a loopback address when it connected.
    using MessageHandler =
        std::function<void(std::uint64_t clientId, bool localClient, std::vector<std::uint8_t> frame)>;
    using ConnectHandler = std::function<void(std::uint64_t clientId)>;

    // True when listening (also when it already was). Handlers are installed before start.
    virtual bool start(std::uint16_t port, const std::string& bindHost, const std::string& tag,
                       const ChannelAccess& access) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual void setMessageHandler(MessageHandler handler) = 0;
    virtual void setConnectHandler(ConnectHandler handler) = 0;
    // True when the client's peer address was a loopback address when it connected.
    virtual bool isLocalClient(std::uint64_t clientId) const = 0;
    // The port it listens on while it runs (the one the system chose for port 0), else 0.
    virtual std::uint16_t boundPort() const = 0;
};

std::unique_ptr<ChannelServer> makeChannelServer();

}  // namespace engine_host
