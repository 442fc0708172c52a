#include "commands/session_settings.h"

#include "base/data_paths.h"
#include "base/qmlog.h"

#include <climits>
#include <cstdlib>

namespace engine_host {

void SessionSettings::init(SessionSettings& settings) {
    settings.projectsFolder = projectsDir().string();
    settings.importsFolder = importsDir().string();
    settings.tickIntervalMs = 8;
    settings.pushIntervalMs = 50;
    settings.autoStart = true;
    auto debugInterval = [](const char* name, std::int32_t& field, const char* label) {
        const char* raw = std::getenv(name);
        if (raw == nullptr) return;
        // Text that is not a number reads as 0; anything below 1 ms would make the session spin.
        const long long value = std::strtoll(raw, nullptr, 10);
        field = static_cast<std::int32_t>(value < 1 ? 1 : (value > INT32_MAX ? INT32_MAX : value));
        qmlog::LogStream(qmlog::Warning) << "[daw] DEBUG: " << label << " overridden to " << field << "ms";
    };
    debugInterval("DAW_DEBUG_PUSH_INTERVAL_MS", settings.pushIntervalMs, "pushIntervalMs");
    debugInterval("DAW_DEBUG_TICK_INTERVAL_MS", settings.tickIntervalMs, "tickIntervalMs");
}

}  // namespace engine_host
