#pragma once
// Where clients on other machines can reach the engine, as the control session answers it: the
// HTTP API's listing of the machine's adapters (http/network_info.h), named with readable
// labels ("Ethernet (enp3s0)"), in the protocol's record. Keeps no state between calls; safe on
// any thread.

#include "http/network_info.h"
#include "net/messages.h"

namespace daw::commands {

using NetworkInfo = daw::wire::S2C_NetworkInfo;

NetworkInfo buildNetworkInfo();

// The adapter rules are the listing's own.
using ::adapterLabel;
using ::isPhysicalLanName;
using ::isVirtualAdapterName;

}  // namespace daw::commands
