#pragma once
// The engine program run as the app runs it, for tests that talk to its sockets: its output goes
// to files in a temporary folder (read at any time), it gets a private data folder, a known
// token and the given arguments, and it is killed when the test is done.

#include "host/tests/engine_api.h"
#include "host/tests/test_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qmtest {

inline const std::string kTestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// How long the helpers wait for what they expect: generous, for a loaded machine; what never
// comes fails the test at this deadline.
inline constexpr std::chrono::seconds kDeadline{60};

class EngineProcess {
public:
    // Starts the program and waits for its ready line; ready() says whether it came.
    explicit EngineProcess(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
        const std::string d = dir_.path().string();
        std::vector<std::string> env = {"HOME=" + d + "/home",
                                        "XDG_DATA_HOME=" + d + "/data-home",
                                        "XDG_CONFIG_HOME=" + d + "/config-home",
                                        "XDG_RUNTIME_DIR=" + d,
                                        "DAW_LEGACY_DIR=" + d + "/no-legacy",
                                        "DAW_INSTANCE_NAME=nettest" + std::to_string(::getpid()) + "x" +
                                            std::to_string(counter()++),
                                        "DAW_WS_TOKEN=" + kTestToken,
                                        "PATH=/usr/bin:/bin"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        args.insert(args.begin(), "--ready-json");
        args.push_back("--null-audio");
        std::string program = QM_ENGINE_PROGRAM;
        std::vector<char*> argv{program.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);

        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string out = this->out();
            if (const auto at = out.find("DAW_READY "); at != std::string::npos && out.find('\n', at) != std::string::npos) {
                ready_ = out.substr(at + 10, out.find('\n', at) - at - 10);
                break;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~EngineProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // The process's own descriptor becomes readable when it ends (or was reaped by the test).
            const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
            if (process >= 0) {
                pollfd p{process, POLLIN, 0};
                const bool ended = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) > 0;
                ::close(process);
                if (!ended) ::kill(pid_, SIGKILL);
            }
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The JSON text after DAW_READY, empty when the program never got ready.
    const std::string& ready() const { return ready_; }
    std::string out() const { return readFile(dir_ / "out.txt"); }
    std::string err() const { return readFile(dir_ / "err.txt"); }
    std::string log() const { return out() + err(); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    pid_t pid() const { return pid_; }

    // Waits until the log holds the text (by default as long as a loaded machine may need).
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = kDeadline) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    TempDir dir_;
    pid_t pid_ = -1;
    std::string ready_;
};

// A TCP socket connected from `source` (an IPv4 address of this machine; every 127.x address
// is loopback) to host:port, or -1.
inline int rawConnect(const std::string& host, std::uint16_t port, const std::string& source = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// Whether the peer closed the socket (end of stream or reset) within the wait; whatever it sent
// before is read and dropped.
inline bool closedByPeer(int fd, int waitMs = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return false;
    char buffer[4096];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    return false;
}

// Sends the bytes from `source` to host:port and returns all it gets back until the peer closes,
// or two seconds pass without more once the answer began (the answer itself may take as long as
// a loaded machine needs).
inline std::string rawExchange(const std::string& host, std::uint16_t port, const std::string& bytes,
                               const std::string& source = "") {
    const int fd = rawConnect(host, port, source);
    std::string reply;
    if (fd >= 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (reply.empty()) deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            reply.append(buffer, static_cast<std::size_t>(n));
            // An accepted upgrade keeps the connection open: its head is all there is to read.
            if (reply.rfind("HTTP/1.1 101", 0) == 0 && reply.find("\r\n\r\n") != std::string::npos) break;
        }
        ::close(fd);
    }
    return reply;
}

// The first IPv4 address of this machine outside 127.0.0.0/8, or empty.
inline std::string nonLoopbackAddress() {
    ifaddrs* list = nullptr;
    std::string found;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace qmtest
