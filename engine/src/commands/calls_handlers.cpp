// Command handlers: the call owner's recording grant.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

bool ControlSession::handleCallRecordingGrant(const std::uint8_t* p, std::size_t n) {
    wire::C2S_CallRecordingGrant m;
    if (!wire::decodeCallRecordingGrant(p, n, m)) return false;
    engine_.callRecordingGrant(m.ttlMs);
    return true;
}

void registerCallsHandlers(HandlerTable& table) {
    table.add(MT::C2S_CallRecordingGrant, &ControlSession::handleCallRecordingGrant);
}

}  // namespace daw::commands
