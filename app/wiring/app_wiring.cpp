#include "wiring/app_wiring.h"

#include "state/app_providers.h"
#include "wiring/app_services.h"

namespace qm::wiring {

std::shared_ptr<state::EngineStoreLink> wireApp(state::ProviderContainer& container,
                                                std::shared_ptr<connection::EngineConnection> connection,
                                                std::shared_ptr<connection::RecordingStartGate> gate) {
    container.overrideWith(state::engineConnectionProvider, std::move(connection));
    if (gate) container.overrideWith(state::recordingStartGateProvider, std::move(gate));
    bindProcessInstances(container);
    return state::wireEngineToStore(container);
}

}  // namespace qm::wiring
