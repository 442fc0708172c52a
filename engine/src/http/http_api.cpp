#include "http/http_api.h"

#include "base/ascii_text.h"
#include "base/qmlog.h"
#include "http/llm_server.h"
#include "http/network_info.h"
#include "http/pairing.h"
#include "http/stt_status.h"
#include "net/auth.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

std::atomic<int> gHttpPort{http_api::kDefaultHttpPort};

using HandlerResponse = httplib::Server::HandlerResponse;

// What the gate keeps for the life of one server.
struct GateState {
    std::string token;
    std::vector<std::string> allowedOrigins;
    std::vector<std::string> hostNames;  // what a Host header may name: this machine only
};

// The host part of a Host header: "[v6]" keeps its brackets stripped, a port is dropped.
std::string hostPart(const std::string& header) {
    std::string host = qm::asciiLower(header);
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return close == std::string::npos ? host : host.substr(1, close - 1);
    }
    return host.substr(0, host.find(':'));
}

// A browser tricked by DNS rebinding sends the attacker's name as Host; only names of this
// machine are served.
bool hostAllowed(const GateState& gate, const httplib::Request& request) {
    if (!request.has_header("Host")) return true;
    const std::string host = hostPart(request.get_header_value("Host"));
    if (isLoopbackHostName(host)) return true;
    return std::find(gate.hostNames.begin(), gate.hostNames.end(), host) != gate.hostNames.end();
}

void refuse(httplib::Response& response, int status, const std::string& error) {
    response.status = status;
    http_api::sendJson(response, {{"error", error}, {"ok", false}});
}

HandlerResponse gate(const GateState& gate, const httplib::Request& request, httplib::Response& response) {
    if (request.method == "OPTIONS") {
        response.status = 204;
        return HandlerResponse::Handled;
    }
    const std::string& address = request.remote_addr;
    auto& lockout = AuthLockout::instance();
    if (lockout.isLockedOut(address, AuthLockout::Clock::now())) {
        response.status = 429;
        response.set_header("Retry-After",
                            std::to_string(lockout.retryAfterSeconds(address, AuthLockout::Clock::now())));
        http_api::sendJson(response, {{"error", "too many failed attempts; try again later"}, {"ok", false}});
        return HandlerResponse::Handled;
    }
    if (!hostAllowed(gate, request)) {
        refuse(response, 403, "host not allowed");
        return HandlerResponse::Handled;
    }
    const bool originPresent = request.has_header("Origin");
    if (request.method == "POST" && request.path == "/api/pair") {
        // The redemption needs no token, but a web page of another origin may not try codes.
        if (originPresent && !isOriginAllowed(request.get_header_value("Origin"), gate.allowedOrigins)) {
            refuse(response, 403, authResultName(AuthOriginNotAllowed));
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;  // its route reads the capped body and redeems
    }
    AccessRequest access;
    access.target = request.target;
    access.authorization = request.get_header_value("Authorization");
    access.dawToken = request.get_header_value("X-Daw-Token");
    access.origin = request.get_header_value("Origin");
    access.originPresent = originPresent;
    const AuthResult result = checkAccess(access, gate.token, gate.allowedOrigins);
    if (result != AuthOk) {
        if (result == AuthMissingToken || result == AuthInvalidToken)
            lockout.recordFailure(address, AuthLockout::Clock::now());
        refuse(response, result == AuthOriginNotAllowed ? 403 : 401, authResultName(result));
        return HandlerResponse::Handled;
    }
    lockout.clear(address);
    return HandlerResponse::Unhandled;
}

void sttStatus(const httplib::Request&, httplib::Response& response) {
    response.set_content(sttStatusJson(), "application/json");
}

}  // namespace

bool isPortFree(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Lingering closed connections do not make a port busy; a listener or a bound socket does.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

void publishHttpPort(int port) { gHttpPort.store(port); }
int publishedHttpPort() { return gHttpPort.load(); }

namespace http_api {

HttpApi::HttpApi() = default;
HttpApi::~HttpApi() { stop(*this); }

void sendJson(httplib::Response& response, const nlohmann::json& value) {
    response.set_content(value.dump(), "application/json");
}

bool start(HttpApi& api, const Options& options) {
    if (api.running) return true;
    if (options.token.empty()) {
        qmlog::LogStream(qmlog::Error) << "[http] refusing to start without an auth token";
        return false;
    }
    LlmServer::setStopping(false);
    api.server.reset();
    api.server = std::make_unique<httplib::Server>();
    httplib::Server& server = *api.server;

    auto state = std::make_shared<GateState>();
    state->token = options.token;
    state->allowedOrigins = options.allowedOrigins;
    state->hostNames = localAddresses();
    state->hostNames.push_back(qm::asciiLower(options.bind));

    // No port sharing (a second listener on the port must fail) and no inheritance by children.
    server.set_socket_options([](int fd) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
    server.set_payload_max_length(kMaxRequestBodyBytes);
    // Answers go out as header and body writes; without this each small answer waits for the
    // peer's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(100);
    server.set_pre_routing_handler(
        [state](const httplib::Request& request, httplib::Response& response) { return gate(*state, request, response); });

    server.Post("/api/pair", [state](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
        std::string body;
        const bool read = reader([&](const char* data, std::size_t length) {
            if (body.size() + length > kMaxPairingBodyBytes) return false;
            body.append(data, length);
            return true;
        });
        if (!read) {
            AuthLockout::instance().recordFailure(request.remote_addr, AuthLockout::Clock::now());
            refuse(response, 413, "pairing request too large");
            return;
        }
        redeemPairingCode(body, request.remote_addr, state->token, response);
    });
    server.Post("/api/pair/new", newPairingCode);
    server.Get("/api/network", networkJson);
    server.Get("/api/llm/hardware", hardwareJson);
    server.Get("/api/llm/models", modelsJson);
    server.Get("/api/stt/status", sttStatus);
    server.Get("/api/llm/status", llmStatusJson);
    server.Post("/api/llm/start", handleLlmStart);
    server.Post("/api/llm/((?:v1/.*)|health)", handleLlmProxy);
    server.Get("/api/llm/((?:v1/.*)|health)", handleLlmProxy);
    server.Post("/api/llm/stop", handleLlmStop);

    if (!isLoopbackHostName(options.bind)) {
        qmlog::LogStream(qmlog::Warning) << "[http] listening on " << options.bind
                                         << ", which other machines can reach: the access token crosses the "
                                            "network unencrypted";
    }

    std::uint16_t taken = 0;
    if (options.port != 0) {
        const std::uint32_t last = std::min<std::uint32_t>(options.port + kPortFallbackSpan, 65535u);
        for (std::uint32_t p = options.port; p <= last; ++p) {
            const auto candidate = static_cast<std::uint16_t>(p);
            if (isPortFree(candidate) && server.bind_to_port(options.bind, candidate)) {
                taken = candidate;
                break;
            }
            qmlog::LogStream(qmlog::Error) << "[http] port " << p << " is unavailable; trying " << (p + 1);
        }
    }
    if (taken == 0) {
        qmlog::LogStream(qmlog::Error) << "[http] could not bind " << options.bind << ":" << options.port;
        api.server.reset();
        return false;
    }
    api.port = taken;
    publishHttpPort(taken);
    auto listenEnded = std::make_shared<std::atomic<bool>>(false);
    api.listener = std::thread([&server, listenEnded] {
        server.listen_after_bind();
        *listenEnded = true;
    });
    // The server's stop interrupts only a listen that has begun; a stop that came first (a signal
    // right after the ready line) would leave the listener accepting for ever and the stop waiting
    // on it. The library says nothing when it begins, so the start looks until it has.
    while (!server.is_running() && !listenEnded->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    api.running = true;
    qmlog::LogStream(qmlog::Error) << "[http] API listening on http://" << options.bind << ":" << taken;
    return true;
}

void stop(HttpApi& api) {
    if (!api.server) return;
    // Nothing in flight may hold the stop up: readiness waits end and proxied requests are cut.
    LlmServer::setStopping(true);
    cancelProxiedRequests();
    api.server->stop();
    if (api.listener.joinable()) api.listener.join();
    if (api.running) LlmServer::shutdown();
    api.server.reset();
    api.running = false;
}

}  // namespace http_api
