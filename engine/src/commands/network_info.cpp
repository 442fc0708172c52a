#include "commands/network_info.h"

#include "http/network_info.h"

#include <utility>

namespace daw::commands {

daw::wire::S2C_NetworkInfo networkInfoMessage(const EngineConfig& config) {
    NetworkInfo listing = buildNetworkInfo(config, AdapterNaming::ReadableLabel);
    daw::wire::S2C_NetworkInfo info;
    info.adapters.reserve(listing.adapters.size());
    for (auto& a : listing.adapters) {
        daw::wire::NetworkAdapterInfoDto entry;
        entry.name = std::move(a.name);
        entry.address = std::move(a.address);
        entry.netmask = std::move(a.netmask);
        entry.isVirtual = a.isVirtual;
        entry.isPhysicalLan = a.isPhysicalLan;
        entry.isRecommended = a.isRecommended;
        info.adapters.push_back(std::move(entry));
    }
    info.preferredAddress = std::move(listing.preferredAddress);
    info.webPort = listing.webPort;
    info.dawPort = listing.dawPort;
    info.telemetryPort = listing.telemetryPort;
    info.llmPort = listing.llmPort;
    info.webUrl = std::move(listing.webUrl);
    return info;
}

}  // namespace daw::commands
