// Command handlers: transport values: title, timeline, dropouts and the effect monitor.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

bool ControlSession::handleSetAudioTitle(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetAudioTitle m;
    if (!wire::decodeSetAudioTitle(p, n, m)) return false;
    engine_.setAudioTitle(m.title);
    broadcastTransport();
    return true;
}

bool ControlSession::handleSetTimelinePlaying(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTimelinePlaying m;
    if (!wire::decodeSetTimelinePlaying(p, n, m)) return false;
    timelinePlaying_ = m.value;
    engine_.setTimelinePlaying(m.value);
    broadcastTransport();
    return true;
}

bool ControlSession::handleSetTimelinePlayhead(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetTimelinePlayhead m;
    if (!wire::decodeSetTimelinePlayhead(p, n, m) || !std::isfinite(m.value)) return false;
    engine_.setTimelinePlayhead(m.value);
    broadcastTransport();
    return true;
}

bool ControlSession::handleClearAudioDropouts(const std::uint8_t*, std::size_t) {
    engine_.clearDropouts();
    broadcastTransport();
    return true;
}

bool ControlSession::handleToggleFxMonitor(const std::uint8_t*, std::size_t) {
    engine_.setFxMonitorEnabled(!engine_.fxMonitorEnabled());
    broadcastTransport();
    broadcastFxChain(0xFFFFFFFFu);
    return true;
}

void registerTransportHandlers(HandlerTable& table) {
    table.add(MT::C2S_SetAudioTitle, &ControlSession::handleSetAudioTitle);
    table.add(MT::C2S_SetTimelinePlaying, &ControlSession::handleSetTimelinePlaying);
    table.add(MT::C2S_SetTimelinePlayhead, &ControlSession::handleSetTimelinePlayhead);
    table.add(MT::C2S_ClearAudioDropouts, &ControlSession::handleClearAudioDropouts);
    table.add(MT::C2S_ToggleFxMonitor, &ControlSession::handleToggleFxMonitor);
}

}  // namespace daw::commands
