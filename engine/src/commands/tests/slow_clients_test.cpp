// The engine program under clients that stop reading: eight authenticated control clients never
// read while another floods full-state requests, whose answers go to every control client. The
// engine must drop the eight, keep its memory bounded and keep serving the clients that read.

#include "commands/tests/channel_client.h"
#include "net/tests/engine_process.h"
#include "net/messages.h"
#include "net/wire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>

namespace {

namespace wire = daw::wire;
using MT = wire::MessageType;
using namespace std::chrono_literals;

constexpr std::uint8_t id(MT t) { return wire::typeId(t); }

// Resident memory of a process in KiB, or -1.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// An authenticated control client that upgrades and then never reads a byte. Its receive buffer
// is made small so that the engine's unsent frames pile up on the engine's side quickly.
class NonReader {
public:
    explicit NonReader(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string request = "GET /?token=" + qmtest::kTestToken + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        // Reads the answer's head byte by byte, so that nothing of the greeting is taken.
        std::string head;
        const auto deadline = std::chrono::steady_clock::now() + qmtest::kDeadline;
        while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (::recv(fd_, &c, 1, 0) != 1) break;
            head.push_back(c);
        }
        upgraded_ = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~NonReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    NonReader(const NonReader&) = delete;
    NonReader& operator=(const NonReader&) = delete;
    bool upgraded() const { return upgraded_; }

private:
    int fd_ = -1;
    bool upgraded_ = false;
};

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(SlowClients, NonReadersAreDroppedWhileMemoryStaysBoundedAndReadersKeepTheirFrames) {
    const std::uint16_t control = qmtest::freePort();
    const std::uint16_t telemetry = qmtest::freePort();
    qmtest::EngineProcess engine({"--port", std::to_string(control), "--telemetry-port", std::to_string(telemetry),
                                  "--http-port", "0"});
    ASSERT_FALSE(engine.ready().empty()) << engine.log();

    qmtest::ChannelClient telemetryClient(telemetry, qmtest::kTestToken);
    qmtest::ChannelClient flooder(control, qmtest::kTestToken);
    ASSERT_FALSE(flooder.takeThrough(id(MT::S2C_LivestreamStateChanged), qmtest::kDeadline).empty());

    std::vector<std::unique_ptr<NonReader>> nonReaders;
    for (int i = 0; i < 8; ++i) {
        nonReaders.push_back(std::make_unique<NonReader>(control));
        ASSERT_TRUE(nonReaders.back()->upgraded()) << "non-reader " << i;
    }
    ASSERT_TRUE(engine.waitForLog("(now 9 total)")) << engine.log();
    // The baseline is taken once the audio has started, so the session's own graph is in it.
    ASSERT_TRUE(engine.waitForLog("engine started")) << engine.log();

    const long baseline = residentKiB(engine.pid());
    ASSERT_GT(baseline, 0);
    long peak = baseline;

    // Every full state goes to every control client. The flood runs in batches that the flooder
    // reads back whole, so the flooder itself never falls behind, for at least 20 s and until all
    // eight non-readers are gone.
    const auto request = wire::buildFrame(id(MT::C2S_RequestFullState), {});
    constexpr int kBatch = 16;
    const auto floodStart = std::chrono::steady_clock::now();
    const auto giveUp = floodStart + 4 * qmtest::kDeadline;
    std::size_t fullStates = 0;
    for (;;) {
        const bool allDropped = countOf(engine.log(), "dropping the client at") >= 8;
        if (allDropped && std::chrono::steady_clock::now() - floodStart >= 20s) break;
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << engine.log();
        for (int i = 0; i < kBatch; ++i) flooder.send(request);
        int answered = 0;
        flooder.takeUntil(
            [&](const qmtest::ReceivedFrame& f) {
                return f.type() == id(MT::S2C_LivestreamStateChanged) && ++answered == kBatch;
            },
            qmtest::kDeadline);
        ASSERT_EQ(answered, kBatch) << "the flooder's own answers stopped";
        fullStates += kBatch;
        peak = std::max(peak, residentKiB(engine.pid()));
    }

    const std::string log = engine.log();
    std::cout << "engine memory: baseline " << baseline << " KiB, peak " << peak << " KiB over " << fullStates
              << " full states\n";
    EXPECT_EQ(countOf(log, "dropping the client at 127.0.0.1"), 8u) << log;
    EXPECT_EQ(countOf(log, "it stopped reading"), 8u);
    // The eight could hold 4 MiB each; frames they share are counted once per client but held
    // once, so the engine's growth stays well under this bound (it was 64 MiB per client).
    EXPECT_LT(peak - baseline, 48L * 1024) << "baseline " << baseline << " KiB, peak " << peak << " KiB after "
                                           << fullStates << " full states";

    // The readers are still served: the flooder gets answers, the telemetry client its pushes.
    telemetryClient.takeAll();
    EXPECT_FALSE(telemetryClient.takeThrough(id(MT::S2C_TransportSnapshot), qmtest::kDeadline).empty());
    flooder.send(request);
    EXPECT_FALSE(flooder.takeThrough(id(MT::S2C_LivestreamStateChanged), qmtest::kDeadline).empty());
}

}  // namespace
