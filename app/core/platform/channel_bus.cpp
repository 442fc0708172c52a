#include "platform/channel_bus.h"

#include "platform/process_instance.h"

#include <exception>
#include <memory>

namespace qm::platform {

ChannelBus& ChannelBus::instance() { return ProcessInstance<ChannelBus>::get(); }

// The runner owns its bus for the process's life; the app only points at it.
void ChannelBus::adopt(ChannelBus* shared) { ProcessInstance<ChannelBus>::set(std::shared_ptr<ChannelBus>(shared, [](ChannelBus*) {})); }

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
