#pragma once
// The OSC control surface: a UDP socket and a receive thread that turn each OSC message into a
// list of float arguments and call the route registered for its exact address.
//
// Senders: with local only, only loopback senders are heard. With the network allowed, loopback
// senders are heard as local and other senders only when their address is on the allow-list (empty
// by default); their messages reach the route marked as not local.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class UdpListeningReceiveSocket;

namespace daw {

class ControlSurfaceListener {
public:
    // Runs on the listener thread; `senderIsLocal` is false for an allowed network sender.
    using Route = std::function<void(const std::vector<float>& args, bool senderIsLocal)>;

    ControlSurfaceListener();
    ~ControlSurfaceListener();
    ControlSurfaceListener(const ControlSurfaceListener&) = delete;
    ControlSurfaceListener& operator=(const ControlSurfaceListener&) = delete;

    // Before bind; replaces a route for the same address.
    void addRoute(const std::string& address, Route route);
    // Before bind: IPv4 addresses of network senders to accept (entries that are not addresses are
    // skipped with a warning).
    void setAllowedSenders(const std::vector<std::string>& addresses);
    // 127.0.0.1 when local only, else 0.0.0.0. False (with a level-3 log line) when the socket
    // cannot be bound or the receive thread cannot be started.
    bool bind(std::uint16_t port, bool localOnly);
    void stop();

    // Datagrams dropped because they could not be parsed, and those from senders not allowed.
    std::uint64_t malformedCount() const { return malformed_.load(std::memory_order_relaxed); }
    std::uint64_t refusedSenderCount() const { return refusedSenders_.load(std::memory_order_relaxed); }

    class Listener;

private:
    friend class Listener;
    enum class SenderKind { Local, AllowedNetwork, Refused };
    SenderKind classify(unsigned long hostOrderAddress) const;
    void deliver(const std::string& address, const std::vector<float>& args, bool senderIsLocal);

    std::unique_ptr<Listener> listener_;
    std::unique_ptr<UdpListeningReceiveSocket> socket_;
    std::thread listenerThread_;
    std::map<std::string, Route> routes_;
    std::vector<unsigned long> allowedSenders_;
    bool localOnly_ = true;
    std::atomic<bool> loopEnded_{true};
    std::atomic<std::uint64_t> malformed_{0};
    std::atomic<std::uint64_t> refusedSenders_{0};
};

// What the engine host does with the listener at start-up: binds `port` (0: no listener), local
// only unless the network is allowed, and logs the outcome; with the network allowed it warns that
// the surface accepts unauthenticated commands. Returns whether the listener runs.
bool startControlSurface(ControlSurfaceListener& listener, std::uint16_t port, bool allowNetwork);

}  // namespace daw
