// Until the WebSocket servers land, a channel holds its port with a plain listening TCP socket:
// start fails exactly when the address is taken, so the start order, the failure texts and the
// ready line already behave as they will. It accepts no clients and sends nothing.

#include "host/channel_server.h"

#include "base/qmlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace engine_host {
namespace {

class ListenOnlyServer final : public ChannelServer {
public:
    ~ListenOnlyServer() override { stop(); }

    bool start(std::uint16_t port, const std::string& bindHost, const std::string& tag,
               const ChannelAccess& access) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0) return true;
        const std::string prefix = tag.empty() ? "[ws] " : "[ws] [" + tag + "] ";
        if (access.token.empty()) {
            qmlog::LogStream(qmlog::Error) << prefix << "refusing to start without an auth token";
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (::inet_pton(AF_INET, bindHost.c_str(), &address.sin_addr) != 1) {
            qmlog::LogStream(qmlog::Error) << prefix << "listen failed on " << bindHost << ":" << port
                                           << " -- not an IPv4 address";
            return false;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 5) != 0) {
            const int err = errno;
            ::close(fd);
            qmlog::LogStream(qmlog::Error) << prefix << "listen failed on " << bindHost << ":" << port << " -- "
                                           << std::strerror(err);
            return false;
        }
        fd_ = fd;
        qmlog::LogStream(qmlog::Info) << prefix << "listening on ws://" << bindHost << ":" << port;
        return true;
    }

    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    bool isRunning() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return fd_ >= 0;
    }

    void setMessageHandler(MessageHandler) override {}
    void setConnectHandler(ConnectHandler) override {}
    bool isLocalClient(std::uint64_t) const override { return false; }
    bool broadcast(std::span<const std::uint8_t>) override { return false; }
    bool sendTo(std::uint64_t, std::span<const std::uint8_t>) override { return false; }

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<ChannelServer> makeChannelServer() { return std::make_unique<ListenOnlyServer>(); }

}  // namespace engine_host
