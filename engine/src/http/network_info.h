#pragma once
// Where the engine can be reached: this machine's adapters (base/network_adapters.h), the address
// another device should use, and the engine's ports.

#include "base/engine_config.h"
#include "base/network_adapters.h"

#include <cstdint>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

struct NetworkInfo {
    std::vector<NetworkAdapterInfo> adapters;
    std::string preferredAddress;
    std::uint32_t webPort = 0;
    std::uint32_t dawPort = 0;
    std::uint32_t telemetryPort = 0;
    std::uint32_t llmPort = 0;
    std::string webUrl;
};

// Never fails: a failed system query only leaves parts empty. The ports and the bind address come
// from the engine's configuration.
NetworkInfo buildNetworkInfo(const EngineConfig& config, AdapterNaming naming = AdapterNaming::InterfaceName);

namespace http_api {
void networkJson(const httplib::Request& request, httplib::Response& response);
}  // namespace http_api
