#pragma once
// The plug-in's hold on the call audio core it links: creation, publication and shutdown.
#include "call_core_internal.h"

namespace qm::audio_plugin {

using qm::callcore::CallCore;

// Builds a core, publishes it as the process-wide core and reports whether both Opus codecs
// could be created. Null when memory ran out.
CallCore* createPublishedCallCore(bool& codecReady);
// Uninstalls the core when it is the process-wide one (waiting until no export is inside it),
// stops and joins its threads, resets its sources, frees its codecs and frees the memory.
void shutdownCallCore(CallCore* core);

}  // namespace qm::audio_plugin
