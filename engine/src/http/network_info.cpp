#include "http/network_info.h"

#include "host/engine_config.h"
#include "http/http_api.h"
#include "http/llm_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

unsigned prefixLength(const sockaddr* mask) {
    if (mask == nullptr || mask->sa_family != AF_INET) return 0;
    const std::uint32_t bits = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    return static_cast<unsigned>(__builtin_popcount(bits));
}

// The system's choice of route toward the internet: a UDP socket connected to a public address
// (nothing is sent) tells the source address; its interface is the one carrying that address.
bool bestRoute(std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(53);
    ::inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    if (ok) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0;
        if (ok) source = dotted(local.sin_addr);
    }
    ::close(fd);
    return ok;
}

}  // namespace

void classifyAdapter(const AdapterFacts& facts, bool& isVirtual, bool& isPhysicalLan) {
    const std::string lower = lowerAscii(facts.name);
    isVirtual = facts.virtualDevice;
    for (const char* word : {"virtual", "vethernet", "hyper-v", "wsl", "vmware", "loopback"}) {
        if (lower.find(word) != std::string::npos) isVirtual = true;
    }
    bool lanName = false;
    for (const char* word : {"Ethernet", "Wi-Fi", "Wireless", "LAN"}) {
        if (facts.name.find(word) != std::string::npos) lanName = true;
    }
    isPhysicalLan = !isVirtual && (lanName || facts.hardwareDevice);
}

void sortAdapters(std::vector<NetworkAdapterInfo>& adapters) {
    std::stable_sort(adapters.begin(), adapters.end(), [](const NetworkAdapterInfo& a, const NetworkAdapterInfo& b) {
        if (a.isRecommended != b.isRecommended) return a.isRecommended;
        if (a.isVirtual != b.isVirtual) return !a.isVirtual;
        return a.name < b.name;
    });
}

std::string netmaskForPrefix(unsigned length) {
    if (length > 32) return {};
    in_addr mask{};
    mask.s_addr = htonl(length == 0 ? 0u : ~0u << (32 - length));
    return dotted(mask);
}

NetworkInfo buildNetworkInfo() {
    NetworkInfo info;
    std::string routeSource;
    const bool routed = bestRoute(routeSource);
    std::string routeInterface;

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const auto& address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            if (routed && dotted(address) == routeSource) routeInterface = i->ifa_name;
        }
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const auto& address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            if ((ntohl(address.s_addr) >> 24) == 127) continue;
            NetworkAdapterInfo entry;
            entry.name = i->ifa_name;
            entry.address = dotted(address);
            entry.netmask = netmaskForPrefix(prefixLength(i->ifa_netmask));
            AdapterFacts facts{entry.name, false, false};
            std::error_code ec;
            facts.virtualDevice = std::filesystem::exists("/sys/devices/virtual/net/" + entry.name, ec);
            facts.hardwareDevice = std::filesystem::exists("/sys/class/net/" + entry.name + "/device", ec);
            classifyAdapter(facts, entry.isVirtual, entry.isPhysicalLan);
            entry.isRecommended = !routeInterface.empty() && entry.name == routeInterface;
            info.adapters.push_back(std::move(entry));
        }
        ::freeifaddrs(list);
    }
    sortAdapters(info.adapters);

    if (routed) info.preferredAddress = routeSource;
    else if (!info.adapters.empty()) info.preferredAddress = info.adapters.front().address;
    else info.preferredAddress = "127.0.0.1";

    const EngineConfig config = currentEngineConfig();
    info.dawPort = config.port;
    info.telemetryPort = config.telemetry_port;
    const int llm = publishedLlmPort();
    info.llmPort = llm != 0 ? static_cast<std::uint32_t>(llm) : config.llm_port;
    if (config.bind == "127.0.0.1") info.preferredAddress = "127.0.0.1";
    info.webPort = static_cast<std::uint32_t>(publishedHttpPort());
    info.webUrl = "ws://" + info.preferredAddress + ":" + std::to_string(info.dawPort) + "/";
    return info;
}

std::vector<std::string> localAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

namespace http_api {

void networkJson(const httplib::Request&, httplib::Response& response) {
    const NetworkInfo info = buildNetworkInfo();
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
