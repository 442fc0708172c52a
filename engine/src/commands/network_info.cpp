#include "commands/network_info.h"

#include "host/engine_config.h"
#include "http/http_api.h"
#include "http/llm_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace daw::commands {

namespace {

std::string dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
    return text;
}

// The source address the system would use towards the public internet. A UDP connect only
// chooses a route; nothing is sent.
bool bestRouteSource(in_addr& source) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(53);
    ::inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    if (ok) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0;
        if (ok) source = local.sin_addr;
    }
    ::close(fd);
    return ok;
}

unsigned prefixOfMask(in_addr mask) {
    return static_cast<unsigned>(__builtin_popcount(ntohl(mask.s_addr)));
}

std::string readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool pathExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

bool isVirtualAdapterName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* word : {"virtual", "vethernet", "hyper-v", "wsl", "vmware", "loopback"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

bool isPhysicalLanName(const std::string& name) {
    for (const char* word : {"Ethernet", "Wi-Fi", "Wireless", "LAN"}) {
        if (name.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string adapterLabel(const std::string& interfaceName, const std::filesystem::path& sysfsNet) {
    const auto dir = sysfsNet / interfaceName;
    const std::string type = readFirstLine(dir / "type");
    if (type == "772") return "Loopback (" + interfaceName + ")";
    if (pathExists(dir / "wireless") || pathExists(dir / "phy80211")) {
        return (pathExists(dir / "device") ? "Wi-Fi (" : "Virtual Wi-Fi (") + interfaceName + ")";
    }
    if (!pathExists(dir / "device")) {
        // No hardware behind it: bridges, tunnels, veth pairs, VPNs and the like.
        if (pathExists(dir / "bridge")) return "Virtual bridge (" + interfaceName + ")";
        if (pathExists(dir / "tun_flags") || type == "65534") return "Virtual tunnel (" + interfaceName + ")";
        if (type == "1") return "Virtual Ethernet (" + interfaceName + ")";
        return "Virtual adapter (" + interfaceName + ")";
    }
    if (type == "1") return "Ethernet (" + interfaceName + ")";
    return "Network adapter (" + interfaceName + ")";
}

std::string netmaskOfPrefix(unsigned prefixLength) {
    if (prefixLength > 32) return {};
    in_addr mask{};
    mask.s_addr = htonl(prefixLength == 0 ? 0u : 0xFFFFFFFFu << (32 - prefixLength));
    return dotted(mask);
}

NetworkInfo buildNetworkInfo() {
    NetworkInfo info;
    info.webPort = 9846;
    info.dawPort = 39999;
    info.telemetryPort = 40000;
    info.llmPort = 58080;

    in_addr source{};
    const bool haveRoute = bestRouteSource(source);

    std::vector<daw::wire::NetworkAdapterInfoDto> entries;
    std::string routeInterface;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        if (haveRoute) {
            for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
                if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
                if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == source.s_addr) {
                    routeInterface = a->ifa_name;
                    break;
                }
            }
        }
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
            const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
            if ((ntohl(address.s_addr) >> 24) == 127) continue;
            daw::wire::NetworkAdapterInfoDto e;
            e.name = adapterLabel(a->ifa_name);
            e.address = dotted(address);
            if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET) {
                e.netmask = netmaskOfPrefix(prefixOfMask(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr));
            }
            e.isVirtual = isVirtualAdapterName(e.name);
            e.isPhysicalLan = !e.isVirtual && isPhysicalLanName(e.name);
            e.isRecommended = !routeInterface.empty() && routeInterface == a->ifa_name;
            entries.push_back(std::move(e));
        }
        ::freeifaddrs(list);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
        if (x.isRecommended != y.isRecommended) return x.isRecommended;
        if (x.isVirtual != y.isVirtual) return !x.isVirtual;
        return x.name < y.name;
    });
    info.adapters = std::move(entries);

    if (haveRoute) info.preferredAddress = dotted(source);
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

}  // namespace daw::commands
