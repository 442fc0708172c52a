#pragma once
// One control or telemetry channel: a WebSocket server that admits a client only after the
// upgrade passed the access check and the address lockout (net/auth.h), gives every client a
// numeric id, hands each binary message with that id to the installed handler, and sends frames
// to all clients or to one. One engine protocol frame is one binary WebSocket message.
//
// Threads: one network thread per server runs the accepts, every upgrade and every read and
// write of its clients, so the handlers run there. broadcast and sendTo may be called from any
// thread: they queue the frame on each connection, whose writes the network thread performs
// one at a time, so reads and writes of a connection never race. start, stop and the handler
// setters come from the host thread, the setters before start.

#include "net/channel_server.h"
#include "net/auth.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace daw::net {

class WebSocketConnection;
class AuthWebSocketServer;

class WebSocketServer final : public engine_host::ChannelServer {
public:
    // Server settings that stay as the channel has always had them.
    static constexpr int kListenBacklog = 5;
    static constexpr std::size_t kMaxConnections = 128;
    static constexpr int kRequestTimeoutSeconds = 10;
    static constexpr int kHandshakeTimeoutSeconds = 3;
    // Frames waiting for one slow client beyond this are refused instead of queued without end.
    static constexpr std::size_t kMaxQueuedBytes = 64u << 20;

    WebSocketServer();
    ~WebSocketServer() override;

    bool start(std::uint16_t port, const std::string& bindHost, const std::string& tag,
               const engine_host::ChannelAccess& access) override;
    void stop() override;
    bool isRunning() const override;
    void setMessageHandler(MessageHandler handler) override;
    void setConnectHandler(ConnectHandler handler) override;
    bool isLocalClient(std::uint64_t clientId) const override;
    bool broadcast(std::span<const std::uint8_t> frame) override;
    bool sendTo(std::uint64_t clientId, std::span<const std::uint8_t> frame) override;

    // Connection events, called on the network thread only.
    void onOpen(const std::shared_ptr<WebSocketConnection>& connection, const std::string& peer);
    void onBinary(const WebSocketConnection* connection, const void* data, std::size_t size);
    void onText(std::size_t size);
    void onClose(const WebSocketConnection* connection);

    const std::string& logPrefix() const { return prefix_; }
    // Sockets accepted and not yet closed, upgraded or not (controlling thread).
    std::size_t openConnections() const;

private:
    std::unique_ptr<AuthWebSocketServer> server_;
    MessageHandler messageHandler_;
    ConnectHandler connectHandler_;
    std::string tag_;
    std::string prefix_ = "[ws] ";
    AuthConfig access_;
    mutable std::mutex clientMutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<WebSocketConnection>> clients_;
    std::unordered_map<std::uint64_t, bool> localFlags_;
    std::unordered_map<const WebSocketConnection*, std::uint64_t> idsByConnection_;
    std::uint64_t nextClientId_ = 1;
    std::atomic<bool> running_{false};
};

}  // namespace daw::net
