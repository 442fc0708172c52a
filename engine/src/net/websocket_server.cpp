// The Beast side of the channel servers. Everything of Asio and Beast stays in this one
// translation unit: it is the slowest file of the engine to compile.

#include "net/websocket_server.h"

#include "base/ascii_text.h"
#include "base/qmlog.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace daw::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Message = std::shared_ptr<const std::string>;

namespace {

std::string headerValue(const http::request<http::empty_body>& request, http::field field) {
    const auto it = request.find(field);
    return it == request.end() ? std::string() : std::string(it->value());
}

std::string headerValue(const http::request<http::empty_body>& request, const char* name) {
    const auto it = request.find(name);
    return it == request.end() ? std::string() : std::string(it->value());
}

}  // namespace

// What connections share with their server beyond its life: the network context (a connection
// can outlive the server in a caller's broadcast snapshot) and the gate that stops new sends
// once the server is going away.
struct NetworkContext {
    asio::io_context io{1};
    std::mutex sendMutex;
    bool accepting = true;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> upgraded{0};
    std::atomic<std::uint64_t> accepted{0};
    // Sockets still on their upgrade request, in all and by peer address.
    std::mutex pendingMutex;
    std::size_t pending = 0;
    std::unordered_map<std::string, std::size_t> pendingByPeer;

    std::size_t pendingFrom(const std::string& peer) {
        std::lock_guard<std::mutex> lock(pendingMutex);
        const auto it = pendingByPeer.find(peer);
        return it == pendingByPeer.end() ? 0 : it->second;
    }
    std::size_t pendingTotal() {
        std::lock_guard<std::mutex> lock(pendingMutex);
        return pending;
    }
};

class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
public:
    WebSocketConnection(std::shared_ptr<NetworkContext> context, WebSocketServer& owner, const AuthConfig& access,
                        tcp::socket socket, std::string peer)
        : context_(std::move(context)), owner_(owner), access_(access), peer_(std::move(peer)),
          stream_(std::move(socket)) {
        context_->connections.fetch_add(1);
        std::lock_guard<std::mutex> lock(context_->pendingMutex);
        ++context_->pending;
        ++context_->pendingByPeer[peer_];
    }
    ~WebSocketConnection() {
        leavePending();
        if (upgraded_) context_->upgraded.fetch_sub(1);
        context_->connections.fetch_sub(1);
    }

    bool isPending() const { return pending_.load(); }

    void run() {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(0);
        stream_.expires_after(std::chrono::seconds(WebSocketServer::kRequestTimeoutSeconds));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
    }

    // From any thread: queues one binary message. A client that lets more than the cap wait
    // unsent is dropped rather than given more memory.
    bool send(const Message& message) {
        if (!open_.load(std::memory_order_acquire)) return false;
        const std::size_t waiting = queuedBytes_.fetch_add(message->size(), std::memory_order_relaxed);
        if (waiting + message->size() > WebSocketServer::kMaxQueuedBytes) {
            queuedBytes_.fetch_sub(message->size(), std::memory_order_relaxed);
            drop(waiting);
            return false;
        }
        // A reply from a handler is already on the network thread: queue it without a hop.
        if (context_->io.get_executor().running_in_this_thread()) {
            enqueue(message);
            return true;
        }
        std::lock_guard<std::mutex> lock(context_->sendMutex);
        if (!context_->accepting) {
            queuedBytes_.fetch_sub(message->size(), std::memory_order_relaxed);
            return false;
        }
        asio::post(context_->io, [self = shared_from_this(), message] { self->enqueue(message); });
        return true;
    }

    // Network thread: ends the connection without a closing handshake.
    void close() {
        open_ = false;
        leavePending();
        boost::system::error_code ignored;
        if (ws_) beast::get_lowest_layer(*ws_).socket().close(ignored);
        else stream_.socket().close(ignored);
    }

private:
    void leavePending() {
        if (!pending_.exchange(false)) return;
        std::lock_guard<std::mutex> lock(context_->pendingMutex);
        --context_->pending;
        const auto it = context_->pendingByPeer.find(peer_);
        if (it != context_->pendingByPeer.end() && --it->second == 0) context_->pendingByPeer.erase(it);
    }

    // Network thread: the queued frame goes behind the others, or on the telemetry channel takes
    // the place of a waiting frame of its type. The frame being written stays where it is.
    void enqueue(const Message& message) {
        if (!open_.load(std::memory_order_acquire)) {
            queuedBytes_.fetch_sub(message->size(), std::memory_order_relaxed);
            return;
        }
        if (owner_.coalescesFrames() && !message->empty()) {
            for (std::size_t i = 1; i < queue_.size(); ++i) {
                if (!queue_[i]->empty() && queue_[i]->front() == message->front()) {
                    queuedBytes_.fetch_sub(queue_[i]->size(), std::memory_order_relaxed);
                    queue_[i] = message;
                    return;
                }
            }
        }
        queue_.push_back(message);
        if (queue_.size() == 1) writeNext();
    }

    // From any thread, once: the client stopped reading; it is closed and its frames freed.
    void drop(std::size_t waiting) {
        if (dropping_.exchange(true)) return;
        qmlog::LogStream(qmlog::Warning) << owner_.logPrefix() << "dropping the client at " << peer_ << ": "
                                         << waiting << " bytes wait unsent (limit "
                                         << WebSocketServer::kMaxQueuedBytes << "); it stopped reading";
        std::lock_guard<std::mutex> lock(context_->sendMutex);
        if (!context_->accepting) return;
        asio::post(context_->io, [self = shared_from_this()] {
            self->close();
            // The frame being written stays until its write ends with the closed socket.
            while (self->queue_.size() > 1) {
                self->queuedBytes_.fetch_sub(self->queue_.back()->size(), std::memory_order_relaxed);
                self->queue_.pop_back();
            }
            self->owner_.onClose(self.get());
        });
    }

    void onRequest(beast::error_code ec) {
        leavePending();
        if (ec) return;  // nothing complete within the time-out, or not HTTP: closed without an answer
        const auto& request = parser_->get();
        const std::string& prefix = owner_.logPrefix();

        const std::string upgrade = qm::asciiLower(headerValue(request, http::field::upgrade));
        if (upgrade != "websocket") return refuse(http::status::upgrade_required);

        AccessRequest access;
        access.target = std::string(request.target());
        access.authorization = headerValue(request, http::field::authorization);
        access.dawToken = headerValue(request, "X-Daw-Token");
        access.originPresent = request.find(http::field::origin) != request.end();
        access.origin = headerValue(request, http::field::origin);

        auto& lockout = AuthLockout::instance();
        if (lockout.isLockedOut(peer_, AuthLockout::Clock::now())) {
            qmlog::LogStream(qmlog::Warning) << prefix << "rejected upgrade from " << peer_
                                             << ": locked out (too many bad tokens)";
            return refuse(http::status::too_many_requests);
        }
        const AuthResult result = checkAccess(access, access_.token, access_.allowedOrigins);
        if (result != AuthOk) {
            qmlog::LogStream(qmlog::Warning) << prefix << "rejected upgrade from " << peer_ << ": "
                                             << authResultName(result);
            if (result == AuthMissingToken || result == AuthInvalidToken)
                lockout.recordFailure(peer_, AuthLockout::Clock::now());
            return refuse(result == AuthOriginNotAllowed ? http::status::forbidden : http::status::unauthorized);
        }
        lockout.clear(peer_);
        if (context_->upgraded.load() >= WebSocketServer::kMaxConnections)
            return refuse(http::status::service_unavailable);
        upgraded_ = true;
        context_->upgraded.fetch_add(1);

        stream_.expires_never();  // the WebSocket stream keeps its own time-outs from here on
        // Replies and meters are small frames that should leave at once, not wait for an ACK.
        boost::system::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
        ws_.emplace(std::move(stream_));
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(WebSocketServer::kHandshakeTimeoutSeconds);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_->set_option(timeouts);
        websocket::permessage_deflate deflate;
        deflate.server_enable = true;
        ws_->set_option(deflate);
        ws_->binary(true);
        ws_->async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccepted(ec); });
    }

    void refuse(http::status status) {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::content_type, "text/plain");
        response->set(http::field::connection, "close");
        response->body() = std::string(http::obsolete_reason(status)) + "\n";
        response->prepare_payload();
        stream_.expires_after(std::chrono::seconds(WebSocketServer::kRequestTimeoutSeconds));
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code, std::size_t) {
            boost::system::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->stream_.socket().close(ignored);
        });
    }

    void onAccepted(beast::error_code ec) {
        if (ec) return;
        buffer_.clear();
        open_ = true;
        owner_.onOpen(shared_from_this(), peer_);
        readNext();
    }

    void readNext() {
        ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) return ended();
        const auto data = buffer_.cdata();
        if (ws_->got_text()) owner_.onText(data.size());
        else owner_.onBinary(this, data.data(), data.size());
        buffer_.consume(buffer_.size());
        readNext();
    }

    void writeNext() {
        ws_->async_write(asio::buffer(*queue_.front()),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWritten(ec); });
    }

    void onWritten(beast::error_code ec) {
        queuedBytes_.fetch_sub(queue_.front()->size(), std::memory_order_relaxed);
        queue_.pop_front();
        if (ec) {
            open_ = false;
            for (const auto& m : queue_) queuedBytes_.fetch_sub(m->size(), std::memory_order_relaxed);
            queue_.clear();
            boost::system::error_code ignored;
            beast::get_lowest_layer(*ws_).socket().close(ignored);
            return;
        }
        if (!queue_.empty()) writeNext();
    }

    void ended() {
        open_ = false;
        owner_.onClose(this);
    }

    std::shared_ptr<NetworkContext> context_;
    WebSocketServer& owner_;
    const AuthConfig& access_;
    std::string peer_;
    beast::tcp_stream stream_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    beast::flat_buffer buffer_;
    std::deque<Message> queue_;
    std::atomic<std::size_t> queuedBytes_{0};
    std::atomic<bool> open_{false};
    std::atomic<bool> pending_{true};
    std::atomic<bool> dropping_{false};
    bool upgraded_ = false;
};

// The listening half of one running channel: the acceptor and the network thread.
class AuthWebSocketServer {
public:
    AuthWebSocketServer(WebSocketServer& owner, AuthConfig access)
        : owner_(owner), access_(std::move(access)), context_(std::make_shared<NetworkContext>()),
          acceptor_(context_->io) {}

    ~AuthWebSocketServer() { stop(); }

    std::size_t openConnections() const { return context_->connections.load(); }
    std::uint64_t acceptedSockets() const { return context_->accepted.load(); }

    bool listen(const std::string& bindHost, std::uint16_t port, std::string& error) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address_v4(bindHost, ec);
        if (!ec) acceptor_.open(tcp::v4(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(tcp::endpoint(address, port), ec);
        if (!ec) acceptor_.listen(WebSocketServer::kListenBacklog, ec);
        if (!ec) port_ = acceptor_.local_endpoint(ec).port();
        if (ec) {
            error = ec.message();
            return false;
        }
        return true;
    }
    // The port listened on (the system's choice when 0 was asked for).
    std::uint16_t port() const { return port_; }

    void run() {
        accept();
        thread_ = std::thread([this] { context_->io.run(); });
    }

    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(context_->sendMutex);
            context_->accepting = false;
        }
        // Closing every socket ends every pending operation; the network thread then runs out
        // of work and returns, so nothing is left half-done when it is joined.
        asio::post(context_->io, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& weak : connections_) {
                if (auto c = weak.lock()) c->close();
            }
            connections_.clear();
        });
        thread_.join();
    }

private:
    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
                return accept();
            }
            context_->accepted.fetch_add(1);
            boost::system::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            const std::string peer = ignored ? std::string() : remote.address().to_string();
            if (context_->upgraded.load() >= WebSocketServer::kMaxConnections) {
                socket.close(ignored);
            } else if (context_->pendingFrom(peer) >= WebSocketServer::kMaxPendingPerAddress) {
                // Holding many sockets open without upgrading them is no client's way.
                socket.close(ignored);
                AuthLockout::instance().recordFailure(peer, AuthLockout::Clock::now());
            } else {
                std::erase_if(connections_, [](const auto& w) { return w.expired(); });
                if (context_->pendingTotal() >= WebSocketServer::kMaxPendingUpgrades) closeOldestPending();
                auto connection =
                    std::make_shared<WebSocketConnection>(context_, owner_, access_, std::move(socket), peer);
                connections_.push_back(connection);
                connection->run();
            }
            accept();
        });
    }

    // The list is in accept order, so the first waiting socket is the one waiting longest.
    void closeOldestPending() {
        for (const auto& weak : connections_) {
            const auto connection = weak.lock();
            if (connection && connection->isPending()) {
                connection->close();
                return;
            }
        }
    }

    WebSocketServer& owner_;
    const AuthConfig access_;
    std::shared_ptr<NetworkContext> context_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::vector<std::weak_ptr<WebSocketConnection>> connections_;  // network thread only
    std::thread thread_;
};

WebSocketServer::WebSocketServer() = default;

WebSocketServer::~WebSocketServer() { stop(); }

bool WebSocketServer::start(std::uint16_t port, const std::string& bindHost, const std::string& tag,
                            const engine_host::ChannelAccess& access) {
    if (running_) return true;
    tag_ = tag;
    coalesce_ = tag == "telemetry";
    prefix_ = tag.empty() ? "[ws] " : "[ws] [" + tag + "] ";
    access_ = AuthConfig{access.token, access.allowedOrigins};
    if (access_.token.empty()) {
        qmlog::LogStream(qmlog::Error) << prefix_ << "refusing to start without an auth token";
        return false;
    }
    server_.reset();
    server_ = std::make_unique<AuthWebSocketServer>(*this, access_);
    std::string error;
    if (!server_->listen(bindHost, port, error)) {
        qmlog::LogStream(qmlog::Error) << prefix_ << "listen failed on " << bindHost << ":" << port << " -- " << error;
        server_.reset();
        return false;
    }
    server_->run();
    boundPort_ = server_->port();
    running_ = true;
    qmlog::LogStream(qmlog::Info) << prefix_ << "listening on ws://" << bindHost << ":" << boundPort_.load();
    if (!isLoopbackHostName(bindHost)) {
        qmlog::LogStream(qmlog::Warning) << prefix_ << "listening on " << bindHost
                                         << ", which other machines can reach: the access token crosses the "
                                            "network unencrypted";
    }
    return true;
}

void WebSocketServer::stop() {
    if (running_.exchange(false)) {
        std::lock_guard<std::mutex> lock(clientMutex_);
        clients_.clear();
        localFlags_.clear();
        idsByConnection_.clear();
    }
    server_.reset();
    boundPort_ = 0;
}

std::size_t WebSocketServer::openConnections() const { return server_ ? server_->openConnections() : 0; }

std::uint64_t WebSocketServer::acceptedSockets() const { return server_ ? server_->acceptedSockets() : 0; }

bool WebSocketServer::isRunning() const { return running_; }

void WebSocketServer::setMessageHandler(MessageHandler handler) { messageHandler_ = std::move(handler); }

void WebSocketServer::setConnectHandler(ConnectHandler handler) { connectHandler_ = std::move(handler); }

bool WebSocketServer::isLocalClient(std::uint64_t clientId) const {
    std::lock_guard<std::mutex> lock(clientMutex_);
    const auto it = localFlags_.find(clientId);
    return it != localFlags_.end() && it->second;
}

bool WebSocketServer::broadcast(std::span<const std::uint8_t> frame) {
    std::vector<std::shared_ptr<WebSocketConnection>> snapshot;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        snapshot.reserve(clients_.size());
        for (const auto& [id, connection] : clients_) snapshot.push_back(connection);
    }
    if (snapshot.empty()) return false;
    const auto message = std::make_shared<const std::string>(frame.begin(), frame.end());
    bool any = false;
    for (const auto& connection : snapshot) any |= connection->send(message);
    return any;
}

bool WebSocketServer::sendTo(std::uint64_t clientId, std::span<const std::uint8_t> frame) {
    std::shared_ptr<WebSocketConnection> connection;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        const auto it = clients_.find(clientId);
        if (it == clients_.end()) return false;
        connection = it->second;
    }
    return connection->send(std::make_shared<const std::string>(frame.begin(), frame.end()));
}

void WebSocketServer::onOpen(const std::shared_ptr<WebSocketConnection>& connection, const std::string& peer) {
    std::uint64_t id = 0;
    std::size_t total = 0;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        id = nextClientId_++;
        clients_[id] = connection;
        localFlags_[id] = isLoopbackAddress(peer);
        idsByConnection_[connection.get()] = id;
        total = clients_.size();
    }
    qmlog::LogStream(qmlog::Info) << prefix_ << "client " << id << " connected from " << peer << " (now " << total
                                  << " total)";
    if (connectHandler_) connectHandler_(id);
}

void WebSocketServer::onBinary(const WebSocketConnection* connection, const void* data, std::size_t size) {
    std::uint64_t id = 0;
    bool local = false;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        const auto it = idsByConnection_.find(connection);
        if (it == idsByConnection_.end()) return;
        id = it->second;
        const auto flag = localFlags_.find(id);
        local = flag != localFlags_.end() && flag->second;
    }
    if (!messageHandler_) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    messageHandler_(id, local, std::vector<std::uint8_t>(bytes, bytes + size));
}

void WebSocketServer::onText(std::size_t size) {
    qmlog::LogStream(qmlog::Warning) << prefix_ << "ignoring text frame (" << size
                                     << " bytes); protocol is binary-only";
}

void WebSocketServer::onClose(const WebSocketConnection* connection) {
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        const auto it = idsByConnection_.find(connection);
        if (it == idsByConnection_.end()) return;
        id = it->second;
        idsByConnection_.erase(it);
        clients_.erase(id);
        localFlags_.erase(id);
    }
    qmlog::LogStream(qmlog::Info) << prefix_ << "client " << id << " disconnected";
}

}  // namespace daw::net
