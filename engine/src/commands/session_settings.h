#pragma once
// What the host thread hands the command session when it starts it.

#include "base/engine_config.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace engine_host {

// What the host thread hands the session thread.
struct SessionSettings {
    std::string projectsFolder;
    std::string importsFolder;
    std::int32_t tickIntervalMs = 8;
    std::int32_t pushIntervalMs = 50;
    bool autoStart = true;
    // The engine's configuration (the network answer reports its ports and bind address).
    EngineConfig config;
    // The clock of the deferred lists and the telemetry pushes (the steady clock when empty);
    // the loop itself always paces on the real clock.
    std::function<std::chrono::steady_clock::time_point()> now;

    // Defaults, then DAW_DEBUG_PUSH_INTERVAL_MS / DAW_DEBUG_TICK_INTERVAL_MS (each logged as a
    // warning; values below 1 ms are raised to 1 ms so the session never spins).
    static void init(SessionSettings& settings);
};

}  // namespace engine_host
