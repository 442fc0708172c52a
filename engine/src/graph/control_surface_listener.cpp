#include "graph/control_surface_listener.h"

#include "base/qmlog.h"

#include <arpa/inet.h>
#include <ip/UdpSocket.h>
#include <osc/OscPacketListener.h>
#include <osc/OscReceivedElements.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace daw {

class ControlSurfaceListener::Listener : public osc::OscPacketListener {
public:
    explicit Listener(ControlSurfaceListener* owner) : owner_(owner) {}

    // Every datagram passes here; oscpack throws on malformed packets, bundles and headers, and
    // nothing may escape into the receive loop, which would end it.
    void ProcessPacket(const char* data, int size, const IpEndpointName& remote) override {
        const SenderKind kind = owner_->classify(remote.address);
        if (kind == SenderKind::Refused) {
            owner_->refusedSenders_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        senderIsLocal_ = kind == SenderKind::Local;
        try {
            osc::OscPacketListener::ProcessPacket(data, size, remote);
        } catch (const std::exception& e) {
            owner_->malformed_.fetch_add(1, std::memory_order_relaxed);
            qmlog::LogStream(qmlog::Error) << "[control-surface] malformed OSC message: " << e.what();
        } catch (...) {
            owner_->malformed_.fetch_add(1, std::memory_order_relaxed);
            qmlog::write(qmlog::Error, "[control-surface] malformed OSC message: unknown error");
        }
    }

protected:
    void ProcessMessage(const osc::ReceivedMessage& m, const IpEndpointName&) override {
        std::vector<float> args;
        try {
            for (auto it = m.ArgumentsBegin(); it != m.ArgumentsEnd(); ++it) {
                switch (it->TypeTag()) {
                    case osc::FLOAT_TYPE_TAG: args.push_back(it->AsFloat()); break;
                    case osc::INT32_TYPE_TAG: args.push_back(static_cast<float>(it->AsInt32())); break;
                    case osc::TRUE_TYPE_TAG: args.push_back(1.0f); break;
                    case osc::FALSE_TYPE_TAG: args.push_back(0.0f); break;
                    default: break;
                }
            }
        } catch (const osc::Exception& e) {
            owner_->malformed_.fetch_add(1, std::memory_order_relaxed);
            qmlog::LogStream(qmlog::Error) << "[control-surface] malformed OSC message: " << e.what();
            return;
        }
        owner_->deliver(m.AddressPattern(), args, senderIsLocal_);
    }

private:
    ControlSurfaceListener* owner_;
    bool senderIsLocal_ = true;  // only the listener thread touches it
};

ControlSurfaceListener::ControlSurfaceListener() : listener_(std::make_unique<Listener>(this)) {}

ControlSurfaceListener::~ControlSurfaceListener() { stop(); }

void ControlSurfaceListener::addRoute(const std::string& address, Route route) { routes_[address] = std::move(route); }

void ControlSurfaceListener::setAllowedSenders(const std::vector<std::string>& addresses) {
    allowedSenders_.clear();
    for (const auto& text : addresses) {
        in_addr addr{};
        if (inet_pton(AF_INET, text.c_str(), &addr) == 1)
            allowedSenders_.push_back(ntohl(addr.s_addr));
        else
            qmlog::LogStream(qmlog::Warning) << "[control-surface] ignoring allowed sender \"" << text
                                             << "\": not an IPv4 address";
    }
}

ControlSurfaceListener::SenderKind ControlSurfaceListener::classify(unsigned long address) const {
    if ((address >> 24) == 127) return SenderKind::Local;
    if (localOnly_) return SenderKind::Refused;
    return std::find(allowedSenders_.begin(), allowedSenders_.end(), address) != allowedSenders_.end()
               ? SenderKind::AllowedNetwork
               : SenderKind::Refused;
}

void ControlSurfaceListener::deliver(const std::string& address, const std::vector<float>& args, bool senderIsLocal) {
    const auto it = routes_.find(address);
    if (it == routes_.end() || !it->second) return;
    try {
        it->second(args, senderIsLocal);
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "[control-surface] route " << address << " failed: " << e.what();
    } catch (...) {
        qmlog::LogStream(qmlog::Error) << "[control-surface] route " << address << " failed: unknown error";
    }
}

bool ControlSurfaceListener::bind(std::uint16_t port, bool localOnly) {
    stop();  // one socket and one thread at a time
    const IpEndpointName endpoint = localOnly ? IpEndpointName(127, 0, 0, 1, port)
                                              : IpEndpointName(IpEndpointName::ANY_ADDRESS, port);
    std::unique_ptr<UdpListeningReceiveSocket> socket;
    try {
        socket = std::make_unique<UdpListeningReceiveSocket>(endpoint, listener_.get());
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "[control-surface] failed to bind UDP " << port << ": " << e.what();
        return false;
    }
    localOnly_ = localOnly;
    socket_ = std::move(socket);
    UdpListeningReceiveSocket* s = socket_.get();
    loopEnded_.store(false, std::memory_order_release);
    try {
        listenerThread_ = std::thread([this, s] {
            try {
                s->Run();
            } catch (const std::exception& e) {
                qmlog::LogStream(qmlog::Error) << "[control-surface] receive loop ended: " << e.what();
            }
            loopEnded_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error& e) {
        socket_.reset();
        qmlog::LogStream(qmlog::Error) << "[control-surface] failed to start the OSC listener thread: " << e.what();
        return false;
    }
    return true;
}

void ControlSurfaceListener::stop() {
    if (!socket_) return;
    if (listenerThread_.joinable()) {
        if (listenerThread_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        // The receive loop clears its break flag when it starts, so a break sent before it got there
        // is lost: repeat it until the loop has ended.
        for (int i = 0; !loopEnded_.load(std::memory_order_acquire); ++i) {
            if (i % 50 == 0) socket_->AsynchronousBreak();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        listenerThread_.join();
    }
    socket_.reset();
}

bool startControlSurface(ControlSurfaceListener& listener, std::uint16_t port, bool allowNetwork) {
    if (port == 0) return false;
    if (!listener.bind(port, !allowNetwork)) {
        qmlog::LogStream(qmlog::Info) << "[control-surface] failed to bind UDP " << port << " (continuing without it)";
        return false;
    }
    qmlog::LogStream(qmlog::Info) << "[control-surface] listening on UDP " << (allowNetwork ? "0.0.0.0:" : "127.0.0.1:")
                                  << port;
    if (allowNetwork)
        qmlog::write(qmlog::Warning,
                     "[control-surface] warning: network access is on; the control surface accepts unauthenticated "
                     "OSC commands from the allowed network senders");
    return true;
}

}  // namespace daw
