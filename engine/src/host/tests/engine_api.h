#pragma once
// The engine library opened the way the app opens it: dlopen by absolute path, functions found
// by name. Tests talk to the real shared library through this table only.

#include "host/qm_engine.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qmtest {

// Every export the tests call, listed once and expanded into the members and into the loading.
#define QM_ENGINE_API(X) \
    X(qm_engine_abi_version) \
    X(qm_engine_protocol_version) \
    X(qm_engine_capabilities) \
    X(qm_engine_platform) \
    X(qm_engine_project_dir) \
    X(qm_engine_options_default) \
    X(qm_engine_create) \
    X(qm_engine_start) \
    X(qm_engine_stop) \
    X(qm_engine_destroy) \
    X(qm_engine_is_running) \
    X(qm_engine_last_error) \
    X(qm_engine_bind_address) \
    X(qm_engine_control_port) \
    X(qm_engine_telemetry_port) \
    X(qm_engine_http_port) \
    X(qm_engine_ws_token) \
    X(qm_engine_token_was_generated) \
    X(qm_engine_submit_frame) \
    X(qm_engine_poll_frame) \
    X(qm_engine_wait_frame) \
    X(qm_engine_set_frame_callback) \
    X(qm_engine_dropped_frames)

struct EngineApi {
#define QM_API_MEMBER(name) decltype(&::name) name = nullptr;
    QM_ENGINE_API(QM_API_MEMBER)
#undef QM_API_MEMBER

    static const EngineApi& get() {
        static const EngineApi api = load();
        return api;
    }

private:
    static EngineApi load() {
        void* lib = ::dlopen(QM_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        EngineApi api;
#define QM_API_LOAD(name)                                                                \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));                \
    if (api.name == nullptr) throw std::runtime_error("missing export " #name);
        QM_ENGINE_API(QM_API_LOAD)
#undef QM_API_LOAD
        return api;
    }
};

// A loopback TCP port that nobody listened on a moment ago.
inline std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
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
