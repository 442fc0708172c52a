// The control and telemetry channels of the real engine program, reached over loopback (and over
// this machine's own LAN address for the lockout): the upgrade gate's answers, frames in both
// directions, text frames, client ids, and the lockout shared with the HTTP API.

#include "net/core_frames.h"
#include "net/message_types.h"
#include "net/tests/engine_process.h"
#include "net/wire.h"

#include <optional>
#include <cstring>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using qmtest::EngineProcess;
using qmtest::kTestToken;
using qmtest::rawExchange;

struct Ports {
    std::uint16_t control = qmtest::freePort();
    std::uint16_t telemetry = qmtest::freePort();
    std::uint16_t http = qmtest::freePort();
    std::vector<std::string> args(const std::string& bind = "127.0.0.1") const {
        return {"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry), "--http-port",
                std::to_string(http), "--bind", bind};
    }
};

class Client {
public:
    // Opens the channel with extra request headers; throws when the upgrade is refused.
    Client(std::uint16_t port, const std::string& target,
           const std::vector<std::pair<std::string, std::string>>& headers = {})
        : ws_(io_) {
        tcp::resolver resolver(io_);
        asio::connect(beast::get_lowest_layer(ws_), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers) request.set(name, value);
        }));
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
        ws_.binary(true);
        // A read that gets nothing for this long fails the test instead of hanging it.
        const timeval wait{10, 0};
        ::setsockopt(beast::get_lowest_layer(ws_).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    void send(const std::vector<std::uint8_t>& frame) { ws_.write(asio::buffer(frame)); }
    void sendText(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
        ws_.binary(true);
    }
    std::vector<std::uint8_t> receive() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
        return std::vector<std::uint8_t>(data, data + buffer.size());
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_;
};

std::uint8_t frameType(const std::vector<std::uint8_t>& frame) {
    std::uint8_t type = 0xFF;
    const std::uint8_t* payload = nullptr;
    std::size_t length = 0;
    EXPECT_TRUE(daw::wire::parseFrame(frame.data(), frame.size(), type, payload, length));
    return type;
}

std::string upgradeRequest(std::uint16_t port, const std::string& target, const std::string& extraHeaders,
                           bool upgrade = true) {
    std::string r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (upgrade) r += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    r += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
    return r;
}

TEST(ChannelServers, TokenedClientsExchangeFramesBothWays) {
    Ports ports;
    EngineProcess engine(ports.args());
    ASSERT_FALSE(engine.ready().empty()) << engine.log();

    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ways = {
        {"/?token=" + kTestToken, {}},
        {"/", {{"X-Daw-Token", kTestToken}}},
        {"/", {{"Authorization", "Bearer " + kTestToken}, {"Origin", "http://localhost:5173"}}},
    };
    const auto versionType = daw::wire::typeId(daw::wire::MessageType::ProtocolVersionMsg);
    int clientNumber = 0;
    for (const auto& [target, headers] : ways) {
        SCOPED_TRACE(target);
        Client client(ports.control, target, headers);
        ++clientNumber;
        // The greeting (the engine's full state) carries the protocol version.
        bool versionSeen = false;
        for (int i = 0; i < 200 && !versionSeen; ++i) versionSeen = frameType(client.receive()) == versionType;
        EXPECT_TRUE(versionSeen);
        EXPECT_TRUE(engine.waitForLog("[ws] [control] client " + std::to_string(clientNumber) +
                                      " connected from 127.0.0.1 (now 1 total)"));

        // Text is not part of the protocol: dropped with a line, the connection stays usable.
        client.sendText("hello");
        EXPECT_TRUE(engine.waitForLog("[ws] [control] ignoring text frame (5 bytes); protocol is binary-only"));
        client.send(daw::wire::encodeProtocolVersion(21));
        const auto errorType = daw::wire::typeId(daw::wire::MessageType::S2C_Error);
        bool errorSeen = false;
        for (int i = 0; i < 200 && !errorSeen; ++i) errorSeen = frameType(client.receive()) == errorType;
        EXPECT_TRUE(errorSeen) << "a wrong version is answered with an error";
    }
    EXPECT_TRUE(engine.waitForLog("[ws] [control] client 3 disconnected"));

    Client telemetry(ports.telemetry, "/?token=" + kTestToken);
    EXPECT_TRUE(engine.waitForLog("[ws] [telemetry] client 1 connected from 127.0.0.1 (now 1 total)"));
}

TEST(ChannelServers, RefusedUpgradesGetTheExactAnswer) {
    Ports ports;
    EngineProcess engine(ports.args());
    ASSERT_FALSE(engine.ready().empty()) << engine.log();

    struct Case {
        const char* name;
        std::string target, headers;
        bool upgrade;
        std::string status, body, logLine;
    };
    const std::vector<Case> cases = {
        {"no token", "/", "", true, "HTTP/1.1 401 Unauthorized", "Unauthorized\n", "missing token"},
        {"wrong token", "/?token=nope", "", true, "HTTP/1.1 401 Unauthorized", "Unauthorized\n", "invalid token"},
        {"bearer alone", "/", "Authorization: Bearer\r\n", true, "HTTP/1.1 401 Unauthorized", "Unauthorized\n",
         "missing token"},
        {"no upgrade", "/?token=" + kTestToken, "", false, "HTTP/1.1 426 Upgrade Required", "Upgrade Required\n", ""},
        {"foreign origin", "/?token=" + kTestToken, "Origin: http://evil.example\r\n", true,
         "HTTP/1.1 403 Forbidden", "Forbidden\n", "origin not allowed"},
        {"origin with path", "/?token=" + kTestToken, "Origin: http://localhost:5173/\r\n", true,
         "HTTP/1.1 403 Forbidden", "Forbidden\n", "origin not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint16_t port : {ports.control, ports.telemetry}) {
            const std::string reply = rawExchange("127.0.0.1", port, upgradeRequest(port, c.target, c.headers, c.upgrade));
            EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status);
            EXPECT_NE(reply.find("Content-Type: text/plain\r\n"), std::string::npos) << reply;
            EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
            EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.body);
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(engine.waitForLog("[ws] [control] rejected upgrade from 127.0.0.1: " + c.logLine));
        }
    }
    // Loopback peers are never locked out, however many bad tokens they send.
    Client stillAdmitted(ports.control, "/?token=" + kTestToken);
    EXPECT_EQ(engine.log().find("locked out"), std::string::npos);
    EXPECT_EQ(engine.log().find(kTestToken), std::string::npos) << "the token is never logged";
}

TEST(ChannelServers, BadTokensFromTheNetworkLockTheAddressOnEveryServer) {
    const std::string lan = qmtest::nonLoopbackAddress();
    if (lan.empty()) GTEST_SKIP() << "this machine has no address outside 127.0.0.0/8";
    Ports ports;
    EngineProcess engine(ports.args(lan));
    ASSERT_FALSE(engine.ready().empty()) << engine.log();

    auto status = [&](std::uint16_t port, const std::string& target, const std::string& headers) {
        const std::string reply = rawExchange(lan, port, upgradeRequest(port, target, headers), lan);
        return reply.substr(0, reply.find("\r\n"));
    };
    // A foreign origin is refused but never counts.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(status(ports.control, "/?token=" + kTestToken, "Origin: http://evil.example\r\n"),
                  "HTTP/1.1 403 Forbidden");
    }
    EXPECT_EQ(status(ports.control, "/?token=" + kTestToken, ""), "HTTP/1.1 101 Switching Protocols");
    // Five bad tokens (on either channel) lock the address, also against the right token.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(status(i % 2 ? ports.telemetry : ports.control, "/?token=bad", ""), "HTTP/1.1 401 Unauthorized");
    }
    const std::string locked = rawExchange(lan, ports.control, upgradeRequest(ports.control, "/?token=" + kTestToken, ""), lan);
    EXPECT_EQ(locked.substr(0, locked.find("\r\n")), "HTTP/1.1 429 Too Many Requests");
    EXPECT_EQ(locked.substr(locked.find("\r\n\r\n") + 4), "Too Many Requests\n");
    EXPECT_TRUE(engine.waitForLog("[ws] [control] rejected upgrade from " + lan + ": locked out (too many bad tokens)"));
}

// One OSC message with one float argument, sent over UDP from `source` to 127.0.0.1:port.
void sendOsc(std::uint16_t port, const std::string& source, const std::string& address, float value) {
    std::string packet = address;
    packet.append(4 - packet.size() % 4, '\0');
    packet.append(",f\0\0", 4);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<char>((bits >> shift) & 0xFF));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
    ::close(fd);
}

// The timeline-playing flag of the next transport snapshot on the control channel.
std::optional<bool> nextTimelinePlaying(Client& client) {
    const auto snapshotType = daw::wire::typeId(daw::wire::MessageType::S2C_TransportSnapshot);
    for (int i = 0; i < 2000; ++i) {
        std::vector<std::uint8_t> frame;
        try {
            frame = client.receive();
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::uint8_t type = 0;
        const std::uint8_t* payload = nullptr;
        std::size_t length = 0;
        if (!daw::wire::parseFrame(frame.data(), frame.size(), type, payload, length) || type != snapshotType) continue;
        // running, recording (bools), three u64, two u8, f64, u64, f64, then timelinePlaying.
        constexpr std::size_t kPlayingOffset = 2 + 24 + 2 + 8 + 8 + 8;
        if (length <= kPlayingOffset) return std::nullopt;
        return payload[kPlayingOffset] != 0;
    }
    return std::nullopt;
}

TEST(ControlSurface, OscFromThisMachineDrivesTheSessionAndOtherSendersAreIgnored) {
    Ports ports;
    const std::uint16_t osc = qmtest::freePort();
    auto args = ports.args();
    args.insert(args.end(), {"--osc-port", std::to_string(osc)});
    EngineProcess engine(args);
    ASSERT_FALSE(engine.ready().empty()) << engine.log();
    ASSERT_TRUE(engine.waitForLog("[control-surface] listening on UDP 127.0.0.1:" + std::to_string(osc)));
    Client client(ports.control, "/?token=" + kTestToken);

    sendOsc(osc, "127.0.0.1", "/transport/play", 1.0f);
    std::optional<bool> playing;
    for (int i = 0; i < 50 && playing != true; ++i) {
        playing = nextTimelinePlaying(client);
        if (!playing) break;
    }
    ASSERT_EQ(playing, true) << "the OSC message started the timeline\n" << engine.log();

    // The control channel carries a transport snapshot for each play command, in the order the
    // listener took them: an honoured stop would show before the second start.
    const std::string away = qmtest::nonLoopbackAddress();
    if (away.empty()) GTEST_SKIP() << "this machine has no address outside loopback to send from";
    sendOsc(osc, away, "/transport/play", 0.0f);
    sendOsc(osc, "127.0.0.1", "/transport/play", 1.0f);
    EXPECT_EQ(nextTimelinePlaying(client), true) << "the sender from the network was ignored";
}

TEST(ControlSurface, ANetworkSenderIsObeyedOnlyWhenListed) {
    const std::string away = qmtest::nonLoopbackAddress();
    if (away.empty()) GTEST_SKIP() << "this machine has no address outside loopback to send from";
    Ports ports;
    const std::uint16_t osc = qmtest::freePort();
    auto args = ports.args();
    args.insert(args.end(), {"--osc-port", std::to_string(osc), "--osc-allow-network", "--osc-allowed-senders", away});
    EngineProcess engine(args);
    ASSERT_FALSE(engine.ready().empty()) << engine.log();
    ASSERT_TRUE(engine.waitForLog("[control-surface] listening on UDP 0.0.0.0:" + std::to_string(osc)));
    Client client(ports.control, "/?token=" + kTestToken);

    sendOsc(osc, away, "/transport/play", 1.0f);
    std::optional<bool> playing;
    for (int i = 0; i < 50 && playing != true; ++i) {
        playing = nextTimelinePlaying(client);
        if (!playing) break;
    }
    EXPECT_EQ(playing, true) << "the listed sender started the timeline\n" << engine.log();
}

}  // namespace
