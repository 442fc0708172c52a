#include "platform/channel_bus.h"

#include <exception>

namespace qm::platform {

namespace {
ChannelBus* adopted = nullptr;
}

ChannelBus& ChannelBus::instance() {
    if (adopted) return *adopted;
    static ChannelBus bus;
    return bus;
}

void ChannelBus::adopt(ChannelBus* shared) { adopted = shared; }

void ChannelBus::setHandler(const QString& channel, ChannelEnd end, MethodHandler handler) {
    if (handler) {
        handlers_[{channel, end}] = std::make_shared<MethodHandler>(std::move(handler));
    } else {
        handlers_.erase({channel, end});
    }
}

bool ChannelBus::hasHandler(const QString& channel, ChannelEnd end) const { return handlers_.count({channel, end}) > 0; }

MethodResult ChannelBus::invoke(const QString& channel, ChannelEnd to, const QString& method, const QVariant& arguments) {
    auto it = handlers_.find({channel, to});
    if (it == handlers_.end()) return MethodResult::notImplemented();
    // Held by value: the handler may replace itself while it runs.
    auto handler = it->second;
    try {
        return (*handler)(method, arguments);
    } catch (const std::exception& e) {
        return MethodResult::fail("exception", QString::fromUtf8(e.what()));
    } catch (...) {
        return MethodResult::fail("exception", "unknown error");
    }
}

}  // namespace qm::platform
