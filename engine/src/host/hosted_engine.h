#pragma once
// The engine core and command session the host runs. Until the real ones are built, the small
// stand-ins of standin_engine.h take their place; switching is a matter of these two names.

#include "host/standin_engine.h"

namespace engine_host {
using HostedEngine = standin::Engine;
using HostedSession = standin::ControlSession;
}  // namespace engine_host
