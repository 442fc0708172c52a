#pragma once
// The engine hosted in the session benchmarks' own process, as the app's engine program hosts it:
// a private data folder, null audio, its frames, no HTTP API, and the control and telemetry
// channels on ports the system picks.

#include "host/engine_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qmbench {

inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

struct BenchEngine {
    engine_host::EngineHost host;
    std::uint16_t controlPort = 0;
    std::uint16_t telemetryPort = 0;
    std::filesystem::path dir;  // the benchmark's own folder, removed by the benchmark at its end

    // Starts the engine with its data under a folder named after the benchmark; false (said on
    // stderr) when it did not start.
    bool start(const std::string& name) {
        dir = std::filesystem::temp_directory_path() / ("qm-" + name + "-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("DAW_DATA_DIR", (dir / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("DAW_INSTANCE_NAME", (name + "bench" + std::to_string(::getpid())).c_str(), 1);
        ::setenv("DAW_LEGACY_DIR", (dir / "no-legacy").c_str(), 1);
        engine_host::EngineStartRequest request;
        request.http = false;
        request.frames = true;
        request.config.ws_token = kToken;
        request.config.null_audio = true;
        request.config.port = 0;
        request.config.telemetry_port = 0;
        std::string error;
        if (!host.start(request, error)) {
            std::fprintf(stderr, "engine did not start: %s\n", error.c_str());
            return false;
        }
        controlPort = host.controlPort();
        telemetryPort = host.telemetryPort();
        return true;
    }
};

}  // namespace qmbench
