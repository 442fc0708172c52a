#pragma once
// Where clients on other machines can reach the engine, as the control session answers it: the
// engine's network information (http/network_info.h) with the adapters named by readable labels
// ("Ethernet (enp3s0)"), in the protocol's record. Keeps no state between calls; safe on any thread.

#include "base/engine_config.h"
#include "net/messages.h"

namespace daw::commands {

daw::wire::S2C_NetworkInfo networkInfoMessage(const EngineConfig& config);

}  // namespace daw::commands
