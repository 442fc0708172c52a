#pragma once
// Where clients on other machines can reach the engine: the machine's IPv4 adapters with their
// addresses, the address a client should use and the engine's ports. Keeps no state between
// calls; the ports come from the local HTTP API and its language-model server, which publish
// the ports they bound. Safe on any thread.

#include "net/messages.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace daw::commands {

using NetworkInfo = daw::wire::S2C_NetworkInfo;

NetworkInfo buildNetworkInfo();

// True when the lower-cased name contains one of the virtual-adapter words.
bool isVirtualAdapterName(const std::string& name);
// True when the name (case-sensitive) contains one of the physical-LAN words.
bool isPhysicalLanName(const std::string& name);

// A readable label for a Linux interface, from the kernel's description of it under
// `sysfsNet` (normally /sys/class/net): "Ethernet (enp3s0)", "Wi-Fi (wlp2s0)",
// "Loopback (lo)", and for interfaces without a device behind them "Virtual ..." with their kind
// ("Virtual bridge (docker0)", "Virtual tunnel (tun0)", "Virtual Ethernet (veth12)").
std::string adapterLabel(const std::string& interfaceName,
                         const std::filesystem::path& sysfsNet = "/sys/class/net");

// Dotted netmask of an on-link prefix length; empty above 32.
std::string netmaskOfPrefix(unsigned prefixLength);

}  // namespace daw::commands
