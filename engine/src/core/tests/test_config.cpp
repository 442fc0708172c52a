// Engines read the process's start configuration; tests give them the defaults instead of
// whatever engine.ini or DAW_* variables the machine has.

#include "base/engine_config.h"

namespace {

const bool configured = [] {
    EngineConfig config;
    config.setDefaults();
    setCurrentEngineConfig(config);
    return true;
}();

}  // namespace
