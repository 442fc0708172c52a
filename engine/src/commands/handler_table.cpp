#include "commands/handler_table.h"

#include "base/qmlog.h"

#include <cstdlib>

namespace daw::commands {

void HandlerTable::add(daw::wire::MessageType type, Handler handler) {
    const auto id = daw::wire::typeId(type);
    if (handlers_[id] != nullptr) {
        qmlog::LogStream(qmlog::Error) << "[daw] two handlers for " << daw::wire::messageTypeName(id);
        std::abort();
    }
    handlers_[id] = handler;
}

const HandlerTable& handlerTable() {
    static const HandlerTable table = [] {
        HandlerTable t;
        registerSessionHandlers(t);
        registerDevicesHandlers(t);
        registerTracksHandlers(t);
        registerClipsHandlers(t);
        registerTransportHandlers(t);
        registerRecordingHandlers(t);
        registerPluginsHandlers(t);
        registerCallsHandlers(t);
        registerPluginScanHandlers(t);
        registerProjectsHandlers(t);
        registerImportsHandlers(t);
        registerAmbienceHandlers(t);
        registerExportHandlers(t);
        registerLiveSwitchHandlers(t);
        registerFxSlotHandlers(t);
        registerMidiHandlers(t);
        return t;
    }();
    return table;
}

}  // namespace daw::commands
