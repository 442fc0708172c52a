#pragma once
// Loopback ports for tests: a free one, whether one listens, and one held busy.

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace qmtest {

// A loopback TCP port that nobody listened on a moment ago, and that this process has not been
// given before (the system may hand the same free port to two binds in a row).
inline std::uint16_t freePort() {
    static std::mutex mutex;
    static std::set<std::uint16_t> given;
    std::lock_guard<std::mutex> lock(mutex);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        const std::uint16_t port = ntohs(a.sin_port);
        if (given.insert(port).second) return port;
    }
}

// True when something accepts TCP connections on the loopback port.
inline bool portListening(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Holds a loopback port with a listening socket for as long as it lives.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
            throw std::runtime_error("could not hold port " + std::to_string(port));
        }
    }
    ~PortHolder() { ::close(fd_); }

private:
    int fd_;
};

}  // namespace qmtest
