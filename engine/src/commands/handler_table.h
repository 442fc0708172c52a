#pragma once
// The command handlers by message id. Each domain's file registers its handlers here; the
// dispatcher looks the handler up after the frame check, the call guard and the local-client
// rule. A new command is a handler in its domain's file and one line in its register function.

#include "commands/control_session.h"
#include "net/message_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace daw::commands {

class HandlerTable {
public:
    using Handler = bool (ControlSession::*)(const std::uint8_t* payload, std::size_t length);

    // Registers the handler of a message; a message has at most one (a second one is a fault of
    // the registration and aborts at start-up).
    void add(daw::wire::MessageType type, Handler handler);
    Handler find(std::uint8_t type) const { return handlers_[type]; }

private:
    std::array<Handler, 256> handlers_{};
};

// The table every session uses, built once from all domains.
const HandlerTable& handlerTable();

void registerSessionHandlers(HandlerTable& table);
void registerDevicesHandlers(HandlerTable& table);
void registerTracksHandlers(HandlerTable& table);
void registerClipsHandlers(HandlerTable& table);
void registerTransportHandlers(HandlerTable& table);
void registerRecordingHandlers(HandlerTable& table);
void registerPluginsHandlers(HandlerTable& table);
void registerCallsHandlers(HandlerTable& table);
void registerPluginScanHandlers(HandlerTable& table);
void registerProjectsHandlers(HandlerTable& table);
void registerImportsHandlers(HandlerTable& table);
void registerAmbienceHandlers(HandlerTable& table);
void registerExportHandlers(HandlerTable& table);
void registerLiveSwitchHandlers(HandlerTable& table);
void registerFxSlotHandlers(HandlerTable& table);
void registerMidiHandlers(HandlerTable& table);

}  // namespace daw::commands
