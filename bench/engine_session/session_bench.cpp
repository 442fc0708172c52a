// Command session benchmarks over the engine's real control and telemetry WebSockets (null
// audio, loopback), each against a baseline measured in the same run:
//  - round-trip latency of 10000 C2S_RequestClipList sent at 2 kHz, p50 and p99, against a
//    minimal WebSocket echo server answering the same frames;
//  - the telemetry push period (50 ms plus at most one 8 ms tick) against its nominal value;
//  - a burst of 10000 frames handed in through the in-process frame queue: the time from the
//    first to the last answer, in session ticks (the session drains its whole queue each tick);
//    the same burst over the WebSocket against the echo server's time for it.

#include "bench_engine.h"
#include "commands/tests/channel_client.h"
#include "host/engine_host.h"
#include "net/messages.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = daw::wire;
using Clock = std::chrono::steady_clock;
using qmtest::ChannelClient;
using qmtest::ReceivedFrame;

using qmbench::kToken;
constexpr std::uint8_t kRequest = wire::typeId(wire::MessageType::C2S_RequestClipList);
constexpr std::uint8_t kClipList = wire::typeId(wire::MessageType::S2C_ClipListSnapshot);
constexpr std::uint8_t kMeters = wire::typeId(wire::MessageType::S2C_MeterUpdate);

// The smallest WebSocket server that answers every frame with itself, one client at a time.
class EchoServer {
public:
    EchoServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] {
            try {
                asio::ip::tcp::socket socket = acceptor_.accept();
                socket.set_option(asio::ip::tcp::no_delay(true));
                beast::websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
                ws.accept();
                ws.binary(true);
                for (;;) {
                    beast::flat_buffer buffer;
                    ws.read(buffer);
                    ws.write(buffer.data());
                }
            } catch (const std::exception&) {
                // The client went away: the run is over.
            }
        });
    }
    ~EchoServer() { thread_.join(); }
    std::uint16_t port() const { return port_; }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

std::vector<std::uint8_t> request(std::uint32_t track) {
    return wire::writeRequestClipListPayload(kRequest, {track});
}

// Paced round trips: request i is answered by the i-th frame of `answer` type.
std::vector<double> roundTrips(ChannelClient& client, std::uint8_t answer, int count) {
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(500) * i);
        sent[static_cast<std::size_t>(i)] = Clock::now();
        client.send(request(0));
    }
    std::vector<double> latencies;
    while (static_cast<int>(latencies.size()) < count) {
        const auto frames = client.takeThrough(answer, std::chrono::seconds(10));
        if (frames.empty() || frames.back().type() != answer) break;
        latencies.push_back(ms(frames.back().at - sent[latencies.size()]));
    }
    return latencies;
}

// A burst of `count` requests: the time from the first answer to the last.
double burstDrainMs(ChannelClient& client, std::uint8_t answer, int count) {
    for (int i = 0; i < count; ++i) client.send(request(0));
    Clock::time_point first{}, last{};
    for (int got = 0; got < count; ++got) {
        const auto frames = client.takeThrough(answer, std::chrono::seconds(20));
        if (frames.empty() || frames.back().type() != answer) return -1.0;
        if (got == 0) first = frames.back().at;
        last = frames.back().at;
    }
    return ms(last - first);
}

}  // namespace

int main() {
    qmbench::BenchEngine bench;
    if (!bench.start("session")) return 1;
    engine_host::EngineHost& host = bench.host;
    constexpr int kCount = 10000;
    {
        ChannelClient control(bench.controlPort, kToken);
        control.takeThrough(wire::typeId(wire::MessageType::S2C_LivestreamStateChanged));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control.takeAll();

        EchoServer echo;
        ChannelClient echoClient(echo.port(), kToken);

        const auto engineTrips = roundTrips(control, kClipList, kCount);
        const auto echoTrips = roundTrips(echoClient, kRequest, kCount);
        const double p50 = percentile(engineTrips, 0.50), p99 = percentile(engineTrips, 0.99);
        const double e50 = percentile(echoTrips, 0.50), e99 = percentile(echoTrips, 0.99);
        std::printf("round trip C2S_RequestClipList (%zu answers): p50 %.3f ms, p99 %.3f ms\n", engineTrips.size(), p50, p99);
        std::printf("round trip echo baseline (%zu answers): p50 %.3f ms, p99 %.3f ms\n", echoTrips.size(), e50, e99);
        std::printf("\nratio engine_session_round_trip_p50_vs_echo: %.2f\n", p50 / e50);
        std::printf("ratio engine_session_round_trip_p99_vs_echo: %.2f\n", p99 / e99);

        control.takeAll();
        const double drain = burstDrainMs(control, kClipList, kCount);
        const double echoDrain = burstDrainMs(echoClient, kRequest, kCount);
        std::printf("burst of %d frames: answers spread over %.2f ms (%.2f ticks of 8 ms); echo %.2f ms\n", kCount,
                    drain, drain / 8.0, echoDrain);
        std::printf("ratio engine_session_ws_burst_drain_vs_echo: %.2f\n", drain / echoDrain);
    }
    {
        // In process: nothing but the session between the burst and its answers.
        std::vector<std::uint8_t> buffer(1 << 20);
        std::size_t length = 0;
        std::uint32_t channel = 0;
        while (host.pollFrame(buffer.data(), buffer.size(), length, &channel, nullptr) == 1) {
        }
        const auto frame = request(0);
        const auto t0 = Clock::now();
        for (int i = 0; i < kCount; ++i) host.submitFrame(frame.data(), frame.size());
        const auto submitted = Clock::now();
        Clock::time_point first{}, last{};
        int answers = 0;
        while (answers < kCount && host.waitFrame(5000)) {
            while (host.pollFrame(buffer.data(), buffer.size(), length, &channel, nullptr) == 1) {
                if (channel != 0 || buffer[0] != kClipList) continue;
                const auto now = Clock::now();
                if (answers++ == 0) first = now;
                last = now;
            }
        }
        const double drain = ms(last - first);
        std::printf("in-process burst of %d frames: handed in in %.2f ms, %d answers spread over %.2f ms, last %.2f ms "
                    "after the first was handed in\n",
                    kCount, ms(submitted - t0), answers, drain, ms(last - t0));
        std::printf("ratio engine_session_burst_drain_ticks: %.2f\n", drain / 8.0);
    }
    {
        ChannelClient telemetry(bench.telemetryPort, kToken);
        std::this_thread::sleep_for(std::chrono::milliseconds(3050));
        std::vector<double> periods;
        Clock::time_point previous{};
        for (const auto& f : telemetry.takeAll()) {
            if (f.type() != kMeters) continue;
            if (previous != Clock::time_point{}) periods.push_back(ms(f.at - previous));
            previous = f.at;
        }
        double sum = 0.0;
        int within = 0;
        for (double p : periods) {
            sum += p;
            if (p >= 50.0 - 1.0 && p <= 58.0 + 1.0) ++within;
        }
        const double mean = periods.empty() ? 0.0 : sum / static_cast<double>(periods.size());
        std::printf("telemetry period over %zu pushes: mean %.2f ms, p1 %.2f ms, p99 %.2f ms, %d within 50..58 ms\n",
                    periods.size(), mean, percentile(periods, 0.01), percentile(periods, 0.99), within);
        std::printf("ratio engine_session_push_period_vs_nominal: %.3f\n", mean / 50.0);
        std::printf("ratio engine_session_push_periods_within_one_tick: %.3f\n",
                    periods.empty() ? 0.0 : within / static_cast<double>(periods.size()));
    }
    host.stop();
    std::filesystem::remove_all(bench.dir);
    return 0;
}
