// The adapter rules of the machine's network listing: labels from the kernel's description of an
// interface, and the virtual and physical-LAN flags read from them.

#include "base/network_adapters.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(NetworkInfo, AdapterLabelsFromTheKernelDescription) {
    const fs::path net = fs::temp_directory_path() / ("qm-net-" + std::to_string(::getpid()));
    fs::remove_all(net);
    auto iface = [&](const char* name, const char* type, std::initializer_list<const char*> entries) {
        fs::create_directories(net / name);
        std::ofstream(net / name / "type") << type << "\n";
        for (const char* e : entries) fs::create_directories(net / name / e);
    };
    iface("enp3s0", "1", {"device"});
    iface("wlp2s0", "1", {"device", "wireless"});
    iface("lo", "772", {});
    iface("docker0", "1", {"bridge"});
    iface("veth12", "1", {});
    iface("tun0", "65534", {});
    iface("wwan0", "519", {"device"});
    struct Case {
        const char* name;
        const char* label;
        bool isVirtual;
        bool physicalLan;
    };
    const Case cases[] = {
        {"enp3s0", "Ethernet (enp3s0)", false, true},       {"wlp2s0", "Wi-Fi (wlp2s0)", false, true},
        {"lo", "Loopback (lo)", true, false},               {"docker0", "Virtual bridge (docker0)", true, false},
        {"veth12", "Virtual Ethernet (veth12)", true, false}, {"tun0", "Virtual tunnel (tun0)", true, false},
        {"wwan0", "Network adapter (wwan0)", false, false},
    };
    for (const auto& c : cases) {
        const std::string label = adapterLabel(c.name, net);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(isVirtualAdapterName(label), c.isVirtual) << label;
        EXPECT_EQ(!c.isVirtual && isPhysicalLanName(label), c.physicalLan) << label;
    }
    EXPECT_TRUE(isVirtualAdapterName("vEthernet (WSL)"));
    EXPECT_TRUE(isPhysicalLanName("WLAN"));
    EXPECT_FALSE(isPhysicalLanName("ethernet 2"));
    EXPECT_EQ(netmaskForPrefix(24), "255.255.255.0");
    EXPECT_EQ(netmaskForPrefix(32), "255.255.255.255");
    EXPECT_EQ(netmaskForPrefix(0), "0.0.0.0");
    EXPECT_EQ(netmaskForPrefix(33), "");
    fs::remove_all(net);
}

}  // namespace
