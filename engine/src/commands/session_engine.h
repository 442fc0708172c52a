#pragma once
// The engine core type the command session drives. It names the host's stand-in until the
// engine core itself is built; the session uses only operations the engine core offers under
// the same names.

#include "host/standin_engine.h"

namespace daw::commands {
using SessionEngine = engine_host::standin::Engine;
}  // namespace daw::commands
