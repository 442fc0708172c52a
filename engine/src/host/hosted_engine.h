#pragma once
// The engine core, the command session and the plug-in editor host the host runs. The engine
// core is still the small stand-in of standin_engine.h; switching to the real one is a matter of
// the first name.

#include "commands/control_session.h"
#include "commands/plugin_editor_host.h"
#include "host/standin_engine.h"

namespace engine_host {
using HostedEngine = standin::Engine;
using HostedSession = daw::commands::ControlSession;
using HostedEditorHost = daw::commands::PluginEditorHost;
}  // namespace engine_host
