#pragma once
// The engine's local HTTP API: pairing codes, network addresses, the speech-recognition status
// and the language-model server (management and proxy). Every request passes one gate before
// routing: OPTIONS is answered at once, a locked-out address gets 429, a Host that does not name
// this machine gets 403, the pairing redemption is let through without the token, and every other
// request needs the engine access token (and an allowed origin when it sends one).
//
// Threads: start and stop come from the host thread; one listener thread accepts and the HTTP
// library's worker pool serves requests, so the gate and the routes run concurrently.

#include "base/engine_config.h"
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace http_api {

inline constexpr std::uint16_t kDefaultHttpPort = 9846;
inline constexpr int kPortFallbackSpan = 50;
// Requests carry small JSON bodies or a chat request for the language model.
inline constexpr std::size_t kMaxRequestBodyBytes = 8u << 20;
inline constexpr std::size_t kMaxPairingBodyBytes = 4096;
// What a peer that abuses the server may hold: connections open at once per peer address (the
// rest are closed at once), the seconds from the start of a request to the end of its headers,
// and the worker pool the connections share.
inline constexpr std::size_t kMaxConnectionsPerPeer = 8;
inline constexpr int kHeaderDeadlineSeconds = 10;
inline constexpr std::size_t kWorkerThreads = 32;

struct Options {
    std::string bind = "127.0.0.1";
    std::uint16_t port = kDefaultHttpPort;
    std::string token;
    std::vector<std::string> allowedOrigins;
    // The engine's configuration, for the network report and the language-model service.
    EngineConfig config;
};

struct HttpApi {
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    bool running = false;
    std::uint16_t port = 0;

    HttpApi();
    ~HttpApi();
    HttpApi(const HttpApi&) = delete;
    HttpApi& operator=(const HttpApi&) = delete;
};

bool start(HttpApi& api, const Options& options);
void stop(HttpApi& api);

// Compact JSON, members in ascending key order, content type application/json; the status
// already on the response stays.
void sendJson(httplib::Response& response, const nlohmann::json& value);

}  // namespace http_api

// Whether a TCP port can be bound on every IPv4 interface right now.
bool isPortFree(std::uint16_t port);
void publishHttpPort(int port);
// The port the HTTP API bound last, 9846 before it bound one.
int publishedHttpPort();
