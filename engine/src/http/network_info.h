#pragma once
// Where the engine can be reached: this machine's IPv4 addresses (loopback left out), the
// address another device should use, and the engine's ports.

#include <cstdint>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

struct NetworkAdapterInfo {
    std::string name;
    std::string address;
    std::string netmask;
    bool isVirtual = false;
    bool isPhysicalLan = false;
    bool isRecommended = false;
};

struct NetworkInfo {
    std::vector<NetworkAdapterInfo> adapters;
    std::string preferredAddress;
    std::uint32_t webPort = 0;
    std::uint32_t dawPort = 0;
    std::uint32_t telemetryPort = 0;
    std::uint32_t llmPort = 0;
    std::string webUrl;
};

// One adapter's facts as the system gives them; the flags are derived from these.
struct AdapterFacts {
    std::string name;
    bool virtualDevice = false;   // the kernel lists it as a virtual device (bridge, veth, tun, ...)
    bool hardwareDevice = false;  // backed by a real bus device
};
void classifyAdapter(const AdapterFacts& facts, bool& isVirtual, bool& isPhysicalLan);
// Recommended first, then non-virtual, then by name.
void sortAdapters(std::vector<NetworkAdapterInfo>& adapters);
std::string netmaskForPrefix(unsigned prefixLength);

NetworkInfo buildNetworkInfo();
// Every address (IPv4 and IPv6, loopback included) of this machine's interfaces, as text.
std::vector<std::string> localAddresses();

namespace http_api {
void networkJson(const httplib::Request& request, httplib::Response& response);
}  // namespace http_api
