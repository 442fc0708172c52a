#pragma once
// This machine's network adapters: their IPv4 addresses (loopback left out) with readable flags,
// and the address another device should use. The one listing of the machine's adapters; the HTTP
// API's network report and the control session's network-info answer are both built from it.
// Keeps no state between calls; safe on any thread.

#include <filesystem>
#include <string>
#include <vector>

struct NetworkAdapterInfo {
    std::string name;
    std::string address;
    std::string netmask;
    bool isVirtual = false;
    bool isPhysicalLan = false;
    bool isRecommended = false;
};


// True when the lower-cased name contains one of the virtual-adapter words.
bool isVirtualAdapterName(const std::string& name);
// True when the name (case-sensitive) contains one of the physical-LAN words.
bool isPhysicalLanName(const std::string& name);

// One adapter's facts as the system gives them; the flags are derived from these.
struct AdapterFacts {
    std::string name;
    bool virtualDevice = false;   // the kernel lists it as a virtual device (bridge, veth, tun, ...)
    bool hardwareDevice = false;  // backed by a real bus device
};
// Virtual: a virtual-adapter word in the name or a virtual device. Physical LAN: not virtual,
// and a physical-LAN word in the name or a real device behind it.
void classifyAdapter(const AdapterFacts& facts, bool& isVirtual, bool& isPhysicalLan);
// Recommended first, then non-virtual, then by name.
void sortAdapters(std::vector<NetworkAdapterInfo>& adapters);
// Dotted netmask of an on-link prefix length; empty above 32.
std::string netmaskForPrefix(unsigned prefixLength);

// A readable label for a Linux interface, from the kernel's description of it under
// `sysfsNet` (normally /sys/class/net): "Ethernet (enp3s0)", "Wi-Fi (wlp2s0)",
// "Loopback (lo)", and for interfaces without a device behind them "Virtual ..." with their kind
// ("Virtual bridge (docker0)", "Virtual tunnel (tun0)", "Virtual Ethernet (veth12)").
std::string adapterLabel(const std::string& interfaceName,
                         const std::filesystem::path& sysfsNet = "/sys/class/net");

// How a listing names its adapters, and so what their flags are read from.
enum class AdapterNaming {
    // The kernel's interface name ("enp3s0"). Such names seldom hold the words, so the kernel's
    // facts (virtual device, device behind it) count too.
    InterfaceName,
    // adapterLabel's text. The label already spells the kernel's facts in words ("Virtual ...",
    // "Ethernet", "Wi-Fi"), so the words alone decide.
    ReadableLabel,
};

struct AdapterListing {
    std::vector<NetworkAdapterInfo> adapters;  // recommended first, then non-virtual, then by name
    std::string preferredAddress;              // the default route's source, else the first adapter
};
// Never fails: a failed system query only leaves parts empty.
AdapterListing listAdapters(AdapterNaming naming = AdapterNaming::InterfaceName);
// Every address (IPv4 and IPv6, loopback included) of this machine's interfaces, as text.
std::vector<std::string> localAddresses();
