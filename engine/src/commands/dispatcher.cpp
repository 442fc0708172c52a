// The command dispatcher: frame check, trace, call guard, local-client rule, and the hand-off to
// the handler the table names for the message (the handlers live in one file per domain).

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "base/qmlog.h"
#include "net/messages.h"
#include "net/trace.h"
#include "storage/audio_preferences.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

namespace {


}  // namespace

void ControlSession::dispatchFrame(const engine_host::InboundFrame& item) {
    if (!item.wellFormed) {
        sendError(kErrorMalformedInput, wire::kTextBadFrame);
        return;
    }
    const std::uint8_t type = item.type;
    const std::uint8_t* payload = item.frame.data() + wire::kFrameHeaderSize;
    const std::size_t payloadLength = item.frame.size() - wire::kFrameHeaderSize;
    const std::uint64_t clientId = item.clientId;
    const bool localClient = item.localClient;
    daw::traceMessage(type, item.frame.size());

    if (wire::isCallGuarded(type) && engine_.callBridgeActive() && !engine_.callStartedDuringLivestream() &&
        !engine_.consumeCallRecordingGrant()) {
        sendError(kErrorRefused, kCallGuardText);
        return;
    }
    if (wire::isLocalOnly(type) && !localClient) {
        controlSink_.sendTo(clientId, wire::encodeError(kErrorRefused, kLocalOnlyText));
        return;
    }
    if (wire::inboundPayloadRule(type) == wire::InboundPayload::NoHandler) {
        sendError(kErrorFailed, wire::kTextUnhandledType);
        return;
    }

    // A handler's failure is answered and logged here; it never ends the session.
    try {
        if (!handleMessage(type, payload, payloadLength, clientId, localClient)) sendMalformedPayload();
    } catch (const std::exception& e) {
        qmlog::LogStream(qmlog::Error) << "[daw] " << wire::messageTypeName(type) << " failed: " << e.what();
        sendError(kErrorFailed, e.what());
    } catch (...) {
        qmlog::LogStream(qmlog::Error) << "[daw] " << wire::messageTypeName(type) << " failed";
        sendError(kErrorFailed, "the command failed");
    }
}

// False when the payload is malformed; nothing of the command has happened then.
bool ControlSession::handleMessage(std::uint8_t type, const std::uint8_t* p, std::size_t n, std::uint64_t clientId,
                                   bool) {
    dispatchClientId_ = clientId;
    if (const auto handler = handlerTable().find(type)) return (this->*handler)(p, n);
    // A command this engine has no handler for: its payload is still checked, so a client
    // learns about a malformed message before it learns the rest.
    if (!wire::checkInboundPayload(type, p, n)) return false;
    sendError(kErrorFailed, wire::kTextUnhandledType);
    return true;
}

void ControlSession::onSetRecordingPreferences(const std::array<double, 8>& values) {
    if (!daw::AudioPreferences::validRecordingPreferences(values)) {
        sendError(kErrorFailed, "Invalid recording preferences.");
        return;
    }
    auto prefs = daw::AudioPreferences::load();
    prefs.RecordingPreference = values;
    std::string reason;
    if (!prefs.save(&reason)) {
        sendError(kErrorFailed, "Could not save preferences: " + reason);
        return;
    }
    engine_.setRecordingPreferences(values);
    sendRecordingPreferences();
}

}  // namespace daw::commands
