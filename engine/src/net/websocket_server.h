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
    // Upgraded clients; sockets still on their upgrade request are counted apart (below).
    static constexpr std::size_t kMaxConnections = 128;
    static constexpr int kRequestTimeoutSeconds = 10;
    static constexpr int kHandshakeTimeoutSeconds = 3;
    // Sockets that have not finished their upgrade: from one address at most kMaxPendingPerAddress
    // (the rest are closed at once and count toward the lockout), and in all at most
    // kMaxPendingUpgrades, beyond which the oldest waiting socket is closed to make room. An idle
    // flood can so neither take an upgraded client's place nor keep a new client from upgrading.
    static constexpr std::size_t kMaxPendingPerAddress = 8;
    static constexpr std::size_t kMaxPendingUpgrades = 64;
    // A client whose unsent frames pass this is dropped: it has stopped reading.
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;

    WebSocketServer();
    ~WebSocketServer() override;

    bool start(std::uint16_t port, const std::string& bindHost, const std::string& tag,
               const engine_host::ChannelAccess& access) override;
    void stop() override;
    bool isRunning() const override;
    void setMessageHandler(MessageHandler handler) override;
    void setConnectHandler(ConnectHandler handler) override;
    bool isLocalClient(std::uint64_t clientId) const override;
    std::uint16_t boundPort() const override { return boundPort_.load(); }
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
    // Sockets accepted since start, kept or closed at once.
    std::uint64_t acceptedSockets() const;
    // Whether frames waiting for a slow client replace an earlier waiting frame of the same type
    // (the newest reading wins) instead of queueing behind it: the telemetry channel's frames.
    bool coalescesFrames() const { return coalesce_; }

private:
    std::unique_ptr<AuthWebSocketServer> server_;
    std::atomic<std::uint16_t> boundPort_{0};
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
    bool coalesce_ = false;
};

}  // namespace daw::net
