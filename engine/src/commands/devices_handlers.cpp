// Command handlers: audio start and stop, the device list and the network information.

#include "commands/control_session.h"
#include "commands/handler_table.h"

#include "net/messages.h"

#include <algorithm>
#include <cmath>

namespace daw::commands {

namespace wire = daw::wire;
using MT = wire::MessageType;

bool ControlSession::handleStartEngine(const std::uint8_t* p, std::size_t n) {
    wire::C2S_StartEngine m;
    if (!wire::decodeStartEngine(p, n, m)) return false;
    onStartEngine({m.inputDeviceName, m.inputChannel, m.outputDeviceName, m.outputChannel, m.bufferFrames,
                   m.sampleRate});
    return true;
}

bool ControlSession::handleStopEngine(const std::uint8_t*, std::size_t) {
    onStopEngine();
    return true;
}

bool ControlSession::handleRequestDeviceList(const std::uint8_t*, std::size_t) {
    onRequestDeviceList();
    return true;
}

bool ControlSession::handleRequestNetworkInfo(const std::uint8_t* p, std::size_t n) {
    if (!wire::decodeEmpty(p, n)) return false;
    onRequestNetworkInfo();
    return true;
}

void registerDevicesHandlers(HandlerTable& table) {
    table.add(MT::C2S_StartEngine, &ControlSession::handleStartEngine);
    table.add(MT::C2S_StopEngine, &ControlSession::handleStopEngine);
    table.add(MT::C2S_RequestDeviceList, &ControlSession::handleRequestDeviceList);
    table.add(MT::C2S_RequestNetworkInfo, &ControlSession::handleRequestNetworkInfo);
}

}  // namespace daw::commands
