#include "http/network_info.h"

#include "base/engine_config.h"
#include "http/http_api.h"
#include "http/llm_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

NetworkInfo buildNetworkInfo(const EngineConfig& config, AdapterNaming naming) {
    AdapterListing listing = listAdapters(naming);
    NetworkInfo info;
    info.adapters = std::move(listing.adapters);
    info.preferredAddress = std::move(listing.preferredAddress);
    info.dawPort = config.port;
    info.telemetryPort = config.telemetry_port;
    const int llm = publishedLlmPort();
    info.llmPort = llm != 0 ? static_cast<std::uint32_t>(llm) : config.llm_port;
    if (config.bind == "127.0.0.1") info.preferredAddress = "127.0.0.1";
    info.webPort = static_cast<std::uint32_t>(publishedHttpPort());
    info.webUrl = "ws://" + info.preferredAddress + ":" + std::to_string(info.dawPort) + "/";
    return info;
}

namespace http_api {

void networkJson(const httplib::Request&, httplib::Response& response) {
    const NetworkInfo info = buildNetworkInfo(LlmServer::engineConfig());
    nlohmann::json adapters = nlohmann::json::array();
    for (const auto& a : info.adapters) {
        adapters.push_back({{"name", a.name},
                            {"address", a.address},
                            {"netmask", a.netmask},
                            {"isVirtual", a.isVirtual},
                            {"isPhysicalLan", a.isPhysicalLan},
                            {"isRecommended", a.isRecommended}});
    }
    sendJson(response, {{"adapters", adapters},
                        {"preferredAddress", info.preferredAddress},
                        {"webPort", info.webPort},
                        {"dawPort", info.dawPort},
                        {"telemetryPort", info.telemetryPort},
                        {"llmPort", info.llmPort},
                        {"webUrl", info.webUrl}});
}

}  // namespace http_api
