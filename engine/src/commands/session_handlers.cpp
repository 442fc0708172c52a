// Command handlers: the protocol version, the full state and the session reset.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

bool ControlSession::handleProtocolVersion(const std::uint8_t* p, std::size_t n) {
    wire::ProtocolVersionMsg m;
    if (!wire::decodeProtocolVersionMsg(p, n, m)) return false;
    if (m.version != wire::kProtocolVersion) sendError(kErrorRefused, wire::kTextVersionMismatch);
    return true;
}

bool ControlSession::handleRequestFullState(const std::uint8_t*, std::size_t) {
    sendFullState();
    return true;
}

bool ControlSession::handleResetSession(const std::uint8_t*, std::size_t) {
    // The fresh session is set up by the loop once every editor window has closed.
    engine_.endLiveActivity();
    engine_.stop();
    sessionReset_ = true;
    for (const auto key : openEditors_) {
        editorHost_.closeEditor(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key));
    }
    return true;
}

void registerSessionHandlers(HandlerTable& table) {
    table.add(MT::ProtocolVersionMsg, &ControlSession::handleProtocolVersion);
    table.add(MT::C2S_RequestFullState, &ControlSession::handleRequestFullState);
    table.add(MT::C2S_ResetSession, &ControlSession::handleResetSession);
}

}  // namespace daw::commands
