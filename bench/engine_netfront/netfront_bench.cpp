// The cost of the engine's network front against the libraries used bare, in one run:
//  - HTTP requests per second through the request gate (token, Host, lockout) against the same
//    route on a cpp-httplib server without a gate; one keep-alive client, sequential requests.
//  - WebSocket round trips per second of a 32-byte binary frame through the channel server
//    (upgrade gate, client table, write queue) against a bare Beast echo server.
// Ratios are ours over the baseline's rate (1.0 = as fast as the bare library).

#include "host/tests/ports.h"
#include "http/http_api.h"
#include "net/websocket_server.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kHttpRequests = 5000;
constexpr int kRoundTrips = 20000;
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
std::map<std::string, double> g_rate;

using qmtest::freePort;

double httpRate(std::uint16_t port, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kHttpRequests; ++i) {
        const auto r = client.Get("/api/stt/status", headers);
        if (!r || r->status != 200) std::abort();
    }
    return kHttpRequests / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HttpBare(benchmark::State& state) {
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100);
    server.Get("/api/stt/status", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"state":"idle"})", "application/json");
    });
    const auto port = freePort();
    server.bind_to_port("127.0.0.1", port);
    std::thread t([&] { server.listen_after_bind(); });
    for (auto _ : state) g_rate["http_bare"] = httpRate(port, {});
    state.counters["req_per_s"] = g_rate["http_bare"];
    server.stop();
    t.join();
}

void BM_HttpGate(benchmark::State& state) {
    http_api::HttpApi api;
    http_api::Options options;
    options.port = freePort();
    options.token = kToken;
    if (!http_api::start(api, options)) std::abort();
    for (auto _ : state) g_rate["http_gate"] = httpRate(api.port, {{"X-Daw-Token", kToken}});
    state.counters["req_per_s"] = g_rate["http_gate"];
    http_api::stop(api);
}

double roundTrips(std::uint16_t port, const std::string& target) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws.handshake("127.0.0.1", target);
    ws.binary(true);
    beast::flat_buffer buffer;
    const std::string frame(32, 'x');
    // The channel server greets nobody here, so every read is the echo of the last write.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        ws.write(asio::buffer(frame));
        ws.read(buffer);
        buffer.consume(buffer.size());
    }
    const double rate = kRoundTrips / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ws.close(websocket::close_code::normal);
    return rate;
}

// The plainest Beast echo server: one network thread, one read and one write at a time.
class BareEcho {
public:
    BareEcho() : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            ws_.emplace(std::move(socket));
            ws_->async_accept([this](beast::error_code e) {
                if (!e) read();
            });
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BareEcho() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void read() {
        ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            ws_->binary(true);
            ws_->async_write(buffer_.data(), [this](beast::error_code e, std::size_t) {
                if (e) return;
                buffer_.consume(buffer_.size());
                read();
            });
        });
    }
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::optional<websocket::stream<tcp::socket>> ws_;
    beast::flat_buffer buffer_;
    std::thread thread_;
};

void BM_WsBare(benchmark::State& state) {
    BareEcho echo;
    for (auto _ : state) g_rate["ws_bare"] = roundTrips(echo.port(), "/");
    state.counters["rt_per_s"] = g_rate["ws_bare"];
}

void BM_WsChannel(benchmark::State& state) {
    daw::net::WebSocketServer server;
    server.setMessageHandler([&server](std::uint64_t id, bool, std::vector<std::uint8_t> frame) { server.sendTo(id, frame); });
    const auto port = freePort();
    if (!server.start(port, "127.0.0.1", "bench", {kToken, {}})) std::abort();
    for (auto _ : state) g_rate["ws_channel"] = roundTrips(port, "/?token=" + kToken);
    state.counters["rt_per_s"] = g_rate["ws_channel"];
    server.stop();
}

BENCHMARK(BM_HttpBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpGate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WsBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WsChannel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rate.count("http_gate") && g_rate.count("http_bare"))
        std::printf("ratio http_gate_vs_bare_httplib: %.3f\n", g_rate["http_gate"] / g_rate["http_bare"]);
    if (g_rate.count("ws_channel") && g_rate.count("ws_bare"))
        std::printf("ratio ws_roundtrip_vs_bare_beast: %.3f\n", g_rate["ws_channel"] / g_rate["ws_bare"]);
    return 0;
}
