// Command handlers: the recording start and the recording preferences.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"
#include "storage/audio_preferences.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

bool ControlSession::handleStartRecording(const std::uint8_t*, std::size_t) {
    std::string reason;
    wire::S2C_StartRecordingResult r;
    r.ok = engine_.startRecording(reason);
    r.error = reason;
    controlSink_.broadcast(wire::encodeStartRecordingResult(r));
    broadcastTransport();
    return true;
}

bool ControlSession::handleSetRecordingPreferences(const std::uint8_t* p, std::size_t n) {
    wire::C2S_SetRecordingPreferences m;
    if (!wire::decodeSetRecordingPreferences(p, n, m)) return false;
    onSetRecordingPreferences(m.values);
    return true;
}

void registerRecordingHandlers(HandlerTable& table) {
    table.add(MT::C2S_StartRecording, &ControlSession::handleStartRecording);
    table.add(MT::C2S_SetRecordingPreferences, &ControlSession::handleSetRecordingPreferences);
}

}  // namespace daw::commands
