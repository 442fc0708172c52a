// One channel server in this process: its life cycle, its client ids and its sends.

#include "base/qmlog.h"
#include "host/tests/engine_api.h"
#include "net/tests/engine_process.h"
#include "net/websocket_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

const engine_host::ChannelAccess kAccess{"tok", {}};

// Captures the log lines of one test.
class LogCapture {
public:
    LogCapture() {
        qmlog::setSink([this](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_ += line + "\n";
        });
    }
    ~LogCapture() { qmlog::setSink({}); }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool waitFor(const std::string& needle) {
        for (int i = 0; i < 1000; ++i) {
            if (text().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::string lines_;
};

struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    websocket::response_type handshakeAnswer;
    explicit Client(std::uint16_t port, bool deflate = false) {
        tcp::resolver resolver(io);
        asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        websocket::permessage_deflate options;
        options.client_enable = deflate;
        ws.set_option(options);
        ws.handshake(handshakeAnswer, "127.0.0.1", "/?token=tok");
        ws.binary(true);
    }
    std::string read() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
};

std::string handshakeHeader(const Client& client) {
    const auto it = client.handshakeAnswer.find(beast::http::field::sec_websocket_extensions);
    return it == client.handshakeAnswer.end() ? std::string() : std::string(it->value());
}

template <typename F>
bool eventually(F&& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(WebSocketServer, StartRulesAndIdsThatNeverRepeat) {
    LogCapture log;
    const auto port = qmtest::freePort();
    daw::net::WebSocketServer server;
    EXPECT_FALSE(server.start(port, "127.0.0.1", "t", {"", {}}));
    EXPECT_NE(log.text().find("[ws] [t] refusing to start without an auth token"), std::string::npos);
    EXPECT_FALSE(qmtest::portListening(port));

    {
        qmtest::PortHolder taken(port);
        EXPECT_FALSE(server.start(port, "127.0.0.1", "t", kAccess));
        EXPECT_NE(log.text().find("[ws] [t] listen failed on 127.0.0.1:" + std::to_string(port) + " -- "),
                  std::string::npos);
        EXPECT_FALSE(server.isRunning());
    }
    std::vector<std::uint64_t> connected;
    std::mutex mutex;
    server.setConnectHandler([&](std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        connected.push_back(id);
    });
    ASSERT_TRUE(server.start(port, "127.0.0.1", "t", kAccess));
    EXPECT_TRUE(server.start(qmtest::freePort(), "127.0.0.1", "other", {"x", {}})) << "a second start changes nothing";
    {
        Client a(port), b(port);
        EXPECT_TRUE(eventually([&] { std::lock_guard<std::mutex> l(mutex); return connected.size() == 2; }));
        EXPECT_TRUE(server.isLocalClient(1));
        EXPECT_FALSE(server.isLocalClient(7));
        server.stop();
    }
    EXPECT_EQ(log.text().find("disconnected"), std::string::npos) << "clients closed by stop are not reported";
    ASSERT_TRUE(server.start(port, "127.0.0.1", "t", kAccess));
    Client c(port);
    EXPECT_TRUE(eventually([&] { std::lock_guard<std::mutex> l(mutex); return connected.size() == 3; }));
    EXPECT_EQ(connected, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(WebSocketServer, BroadcastAndSendReachTheLiveClients) {
    LogCapture log;
    const auto port = qmtest::freePort();
    daw::net::WebSocketServer server;
    ASSERT_TRUE(server.start(port, "127.0.0.1", "telemetry", kAccess));
    const std::vector<std::uint8_t> frame = {1, 2, 3};
    EXPECT_FALSE(server.broadcast(frame)) << "nobody to send to";
    EXPECT_FALSE(server.sendTo(1, frame));

    auto a = std::make_unique<Client>(port);
    Client b(port), c(port);
    ASSERT_TRUE(log.waitFor("client 3 connected from 127.0.0.1 (now 3 total)"));
    a.reset();
    ASSERT_TRUE(log.waitFor("[ws] [telemetry] client 1 disconnected"));
    EXPECT_FALSE(server.sendTo(1, frame));
    EXPECT_TRUE(server.broadcast(frame));
    EXPECT_EQ(b.read(), "\x01\x02\x03");
    EXPECT_EQ(c.read(), "\x01\x02\x03");
    EXPECT_TRUE(server.sendTo(3, std::vector<std::uint8_t>{9}));
    EXPECT_EQ(c.read(), "\x09");

    // A client that offers per-message compression gets it, and frames still arrive whole.
    Client packed(port, true);
    ASSERT_TRUE(log.waitFor("client 4 connected"));
    EXPECT_NE(std::string(handshakeHeader(packed)).find("permessage-deflate"), std::string::npos);
    const std::vector<std::uint8_t> big(100000, 7);
    EXPECT_TRUE(server.sendTo(4, big));
    EXPECT_EQ(packed.read(), std::string(big.begin(), big.end()));

    // Without a message handler (the telemetry channel) binary messages are dropped silently.
    const std::string before = log.text();
    b.ws.write(asio::buffer(std::string("xyz")));
    EXPECT_TRUE(server.sendTo(2, frame));
    EXPECT_EQ(b.read(), "\x01\x02\x03") << "the connection stays usable";
    EXPECT_EQ(log.text(), before);
}

int rawConnect(std::uint16_t port, const std::string& from) { return qmtest::rawConnect("127.0.0.1", port, from); }

// A server on a free loopback port, its log captured.
struct RunningServer {
    LogCapture log;
    std::uint16_t port = qmtest::freePort();
    daw::net::WebSocketServer server;
    RunningServer() { EXPECT_TRUE(server.start(port, "127.0.0.1", "", kAccess)); }
};

TEST(WebSocketServer, AnIdleFloodNeitherFillsTheServerNorKeepsAClientOut) {
    RunningServer running;
    auto& [log, port, server] = running;
    Client upgraded(port);
    ASSERT_TRUE(log.waitFor("[ws] client 1 connected"));

    // 200 sockets that never send a byte, ten from each of twenty addresses, each taken by the
    // server before the next so that the short listen backlog never overflows into SYN retries.
    std::vector<int> flood;
    for (int a = 0; a < 20; ++a) {
        const std::string from = "127.0.0." + std::to_string(a + 2);
        for (int i = 0; i < 10; ++i) {
            flood.push_back(rawConnect(port, from));
            ASSERT_TRUE(eventually([&] { return server.acceptedSockets() == flood.size() + 1; }));
        }
    }
    ASSERT_TRUE(eventually([&] {
        return server.openConnections() <= daw::net::WebSocketServer::kMaxPendingUpgrades + 1;
    })) << server.openConnections();

    Client late(port);
    EXPECT_TRUE(log.waitFor("[ws] client 2 connected"));
    server.sendTo(1, std::vector<std::uint8_t>{1, 2});
    EXPECT_EQ(upgraded.read(), "\x01\x02") << "the upgraded client was never displaced";
    for (int fd : flood) ::close(fd);
}

TEST(WebSocketServer, OneAddressHoldsFewWaitingSocketsAndTheLimitCountsClients) {
    RunningServer running;
    auto& [log, port, server] = running;
    std::vector<int> held;
    for (std::size_t i = 0; i < daw::net::WebSocketServer::kMaxPendingPerAddress; ++i) {
        held.push_back(rawConnect(port, "127.0.0.1"));
        ASSERT_TRUE(eventually([&] { return server.openConnections() == i + 1; })) << i;
    }
    const int extra = rawConnect(port, "127.0.0.1");
    EXPECT_TRUE(qmtest::closedByPeer(extra)) << "closed at once";
    ::close(extra);
    for (int fd : held) ::close(fd);
    ASSERT_TRUE(eventually([&] { return server.openConnections() == 0; }));

    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < daw::net::WebSocketServer::kMaxConnections; ++i)
        clients.push_back(std::make_unique<Client>(port));
    EXPECT_THROW(Client refused(port), boost::system::system_error) << "the 129th client is refused";
    clients.pop_back();
    ASSERT_TRUE(eventually([&] { return server.openConnections() == clients.size(); }));
    Client admitted(port);
    EXPECT_TRUE(log.waitFor("client " + std::to_string(daw::net::WebSocketServer::kMaxConnections + 1) + " connected"));
}

TEST(WebSocketServer, AClientThatStopsReadingIsDroppedAndTheOthersKeepTheirFrames) {
    RunningServer running;
    auto& [log, port, server] = running;
    Client stalled(port);
    Client reading(port);
    ASSERT_TRUE(log.waitFor("client 2 connected"));
    const std::vector<std::uint8_t> big(1u << 20, 7);
    bool refused = false;
    // Far more than the socket buffers and the cap together; the loop ends at the first refusal.
    for (int i = 0; i < 256 && !refused; ++i) refused = !server.sendTo(1, big);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(log.waitFor("dropping the client at 127.0.0.1: "));
    EXPECT_TRUE(log.waitFor("[ws] client 1 disconnected"));
    EXPECT_FALSE(server.sendTo(1, big));
    server.broadcast(std::vector<std::uint8_t>{9});
    EXPECT_EQ(reading.read(), "\x09");
}

}  // namespace
