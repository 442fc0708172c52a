#include "graph/control_surface_listener.h"
#include "graph/tests/log_capture.h"

#include <gtest/gtest.h>

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace daw {
namespace {

using namespace std::chrono_literals;

struct Call {
    std::string address;
    std::vector<float> args;
    bool local;
    bool operator==(const Call&) const = default;
};

// Routes that record their calls, with a wait for the n-th one.
class Recorder {
public:
    ControlSurfaceListener::Route route(const std::string& address) {
        return [this, address](const std::vector<float>& args, bool local) {
            std::lock_guard lock(mutex_);
            calls_.push_back({address, args, local});
            cv_.notify_all();
        };
    }
    std::vector<Call> waitFor(std::size_t n, std::chrono::milliseconds timeout = 30000ms) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
};

// A UDP socket bound to `address`:0 that sends raw datagrams to 127.0.0.1 or another address.
class Sender {
public:
    explicit Sender(const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Sender() { ::close(fd_); }
    void send(std::uint16_t port, const void* data, std::size_t size, const char* to = "127.0.0.1") {
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port);
        ::inet_pton(AF_INET, to, &dst.sin_addr);
        ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    }
    void send(std::uint16_t port, const osc::OutboundPacketStream& p, const char* to = "127.0.0.1") {
        send(port, p.Data(), p.Size(), to);
    }

private:
    int fd_;
};

// A UDP port that was free a moment ago.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The first IPv4 address of this machine that is not loopback, or "".
std::string networkAddress() {
    ifaddrs* list = nullptr;
    std::string found;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
        found = ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    }
    ::freeifaddrs(list);
    return found;
}

TEST(ControlSurface, ConvertsArgumentsFollowsBundleOrderAndSkipsUnknownAddresses) {
    Recorder rec;
    ControlSurfaceListener listener;
    for (const char* a : {"/transport/play", "/voice/fx", "/voice/macro/2", "/transport/undo"}) listener.addRoute(a, rec.route(a));
    const auto port = freePort();
    test::LogCapture log;
    ASSERT_TRUE(listener.bind(port, true));

    char buffer[1024];
    Sender sender;
    auto message = [&](auto fill) {
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        fill(p);
        sender.send(port, p);
    };
    message([](auto& p) { p << osc::BeginMessage("/transport/play") << osc::EndMessage; });
    message([](auto& p) { p << osc::BeginMessage("/voice/fx") << "text" << 0.5f << 3 << true << osc::EndMessage; });
    message([](auto& p) { p << osc::BeginMessage("/voice/macro/2") << false << 2.5 << osc::EndMessage; });
    message([](auto& p) { p << osc::BeginMessage("/nobody/listens") << 1.0f << osc::EndMessage; });
    message([](auto& p) { p << osc::BeginMessage("/transport/*") << osc::EndMessage; });  // no wildcard expansion
    message([](auto& p) {
        p << osc::BeginBundleImmediate << osc::BeginMessage("/transport/undo") << 1 << osc::EndMessage
          << osc::BeginMessage("/transport/play") << 2 << osc::EndMessage << osc::EndBundle;
    });

    // Datagrams from one socket arrive in order: once the last one is in, nothing else is coming.
    message([](auto& p) { p << osc::BeginMessage("/transport/undo") << 99 << osc::EndMessage; });
    const auto calls = rec.waitFor(6);
    const std::vector<Call> expected = {
        {"/transport/play", {}, true},          {"/voice/fx", {0.5f, 3.0f, 1.0f}, true},
        {"/voice/macro/2", {0.0f}, true},       {"/transport/undo", {1.0f}, true},
        {"/transport/play", {2.0f}, true},      {"/transport/undo", {99.0f}, true},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ControlSurface, MalformedDatagramsAreDroppedAndTheListenerKeepsReceiving) {
    Recorder rec;
    ControlSurfaceListener listener;
    listener.addRoute("/transport/play", rec.route("/transport/play"));
    const auto port = freePort();
    test::LogCapture log;
    ASSERT_TRUE(listener.bind(port, true));

    Sender sender;
    const std::string garbage[] = {
        std::string("abc"),                                     // not a multiple of four
        std::string("/tra"),                                    // address without its terminator
        std::string("/transport/play\0,f\0\0", 20),             // a float tag without its float
        std::string("#bundle\0\0\0\0\0\0\0\0\0\0\0\0\x10", 21), // a bundle element that runs past the end
        std::string("/transport/play\0,q\0\0", 20),             // an unknown type tag
    };
    for (const auto& g : garbage) sender.send(port, g.data(), g.size());
    char buffer[256];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage("/transport/play") << 1.0f << osc::EndMessage;
    sender.send(port, p);

    const auto calls = rec.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<float>{1.0f});
    EXPECT_EQ(listener.malformedCount(), std::size(garbage));
    EXPECT_TRUE(log.hasPrefix(qmlog::Error, "[control-surface] malformed OSC message: "));
    listener.stop();
    listener.stop();
}

TEST(ControlSurface, BindFailureIsLoggedWithThePortAndTheHostContinues) {
    const auto port = freePort();
    ControlSurfaceListener holder;
    ASSERT_TRUE(holder.bind(port, true));

    test::LogCapture log;
    ControlSurfaceListener listener;
    EXPECT_FALSE(startControlSurface(listener, port, false));
    EXPECT_TRUE(log.hasPrefix(qmlog::Error, "[control-surface] failed to bind UDP " + std::to_string(port) + ": "));
    EXPECT_TRUE(log.has(qmlog::Info, "[control-surface] failed to bind UDP " + std::to_string(port) + " (continuing without it)"));
    EXPECT_FALSE(startControlSurface(listener, 0, false));

    holder.stop();
    EXPECT_TRUE(startControlSurface(listener, port, false));
    EXPECT_TRUE(log.has(qmlog::Info, "[control-surface] listening on UDP 127.0.0.1:" + std::to_string(port)));
}

TEST(ControlSurface, NetworkSendersNeedTheAllowListAndAreMarkedNotLocal) {
    const std::string lan = networkAddress();
    if (lan.empty()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
    char buffer[256];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage("/transport/play") << osc::EndMessage;

    struct Case {
        bool allowNetwork;
        std::vector<std::string> allowed;
        std::vector<Call> expected;  // after one datagram from the network address, then one from loopback
    };
    const Case cases[] = {
        {false, {lan}, {{"/transport/play", {}, true}}},
        {true, {}, {{"/transport/play", {}, true}}},
        {true, {lan, "not-an-address"}, {{"/transport/play", {}, false}, {"/transport/play", {}, true}}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        ControlSurfaceListener listener;
        listener.addRoute("/transport/play", rec.route("/transport/play"));
        listener.setAllowedSenders(c.allowed);
        const auto port = freePort();
        test::LogCapture log;
        ASSERT_TRUE(startControlSurface(listener, port, c.allowNetwork));
        EXPECT_EQ(log.hasPrefix(qmlog::Warning, "[control-surface] warning: network access is on"), c.allowNetwork);
        Sender fromLan(lan.c_str());
        fromLan.send(port, p.Data(), p.Size(), lan.c_str());
        // An accepted network datagram is in before the loopback one is sent; a refused one can
        // arrive at any time without changing the result.
        if (c.expected.size() == 2) rec.waitFor(1);
        Sender fromLoopback;
        fromLoopback.send(port, p);
        EXPECT_EQ(rec.waitFor(c.expected.size()), c.expected) << c.allowNetwork << " " << c.allowed.size();
    }
}

}  // namespace
}  // namespace daw
