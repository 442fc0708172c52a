#include "base/network_adapters.h"

#include "base/ascii_text.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

std::string dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
    return text;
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

// Dotted netmask of an interface's mask; empty when the system gives none.
std::string netmaskOf(const sockaddr* mask) {
    if (mask == nullptr || mask->sa_family != AF_INET) return {};
    const std::uint32_t bits = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    return netmaskForPrefix(static_cast<unsigned>(__builtin_popcount(bits)));
}

}  // namespace

bool isVirtualAdapterName(const std::string& name) {
    const std::string lower = qm::asciiLower(name);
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

void classifyAdapter(const AdapterFacts& facts, bool& isVirtual, bool& isPhysicalLan) {
    isVirtual = facts.virtualDevice || isVirtualAdapterName(facts.name);
    isPhysicalLan = !isVirtual && (isPhysicalLanName(facts.name) || facts.hardwareDevice);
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

AdapterListing listAdapters(AdapterNaming naming) {
    AdapterListing info;
    std::string routeSource;
    const bool routed = bestRoute(routeSource);
    std::string routeInterface;

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i != nullptr && routed; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const auto& address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            if (dotted(address) == routeSource) {
                routeInterface = i->ifa_name;
                break;
            }
        }
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const auto& address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
            if ((ntohl(address.s_addr) >> 24) == 127) continue;
            const std::string interfaceName = i->ifa_name;
            NetworkAdapterInfo entry;
            entry.address = dotted(address);
            entry.netmask = netmaskOf(i->ifa_netmask);
            AdapterFacts facts;
            if (naming == AdapterNaming::ReadableLabel) {
                facts.name = adapterLabel(interfaceName);
            } else {
                facts.name = interfaceName;
                facts.virtualDevice = pathExists("/sys/devices/virtual/net/" + interfaceName);
                facts.hardwareDevice = pathExists("/sys/class/net/" + interfaceName + "/device");
            }
            entry.name = facts.name;
            classifyAdapter(facts, entry.isVirtual, entry.isPhysicalLan);
            entry.isRecommended = !routeInterface.empty() && interfaceName == routeInterface;
            info.adapters.push_back(std::move(entry));
        }
        ::freeifaddrs(list);
    }
    sortAdapters(info.adapters);

    if (routed) info.preferredAddress = routeSource;
    else if (!info.adapters.empty()) info.preferredAddress = info.adapters.front().address;
    else info.preferredAddress = "127.0.0.1";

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

