// The engine's ambient instrument track through the exported interface: read and replaced as
// JSON on the running engine, under the engine mutex.

#include "base/qm_export.h"
#include "core/daw_engine.h"
#include "host/engine_handle.h"

#include <exception>
#include <mutex>
#include <string>

QM_EXPORT const char* qm_engine_instrument_track_json(qm_engine* engine) {
    if (engine == nullptr) return "";
    try {
        std::string text;
        if (!engine->host.withEngine([&](daw::DawEngine& e) { text = e.instrumentTrackJson(); })) text.clear();
        std::lock_guard<std::mutex> lock(engine->instrumentTrackMutex);
        engine->instrumentTrackJson = std::move(text);
        return engine->instrumentTrackJson.c_str();
    } catch (const std::exception& e) {
        engine_host::setLastError(engine, e.what());
    } catch (...) {
        engine_host::setLastError(engine, "unknown error");
    }
    return "";
}

QM_EXPORT int32_t qm_engine_instrument_track_set_json(qm_engine* engine, const char* json) {
    if (engine == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    try {
        const std::string text = json != nullptr ? json : "";
        bool applied = false;
        std::string error;
        if (!engine->host.withEngine([&](daw::DawEngine& e) { applied = e.setInstrumentTrackJson(text, error); })) {
            engine_host::setLastError(engine, "the engine is not running");
            return QM_ENGINE_NOT_RUNNING;
        }
        if (!applied) {
            engine_host::setLastError(engine, error);
            return QM_ENGINE_BAD_ARGUMENT;
        }
        return QM_ENGINE_OK;
    } catch (const std::exception& e) {
        engine_host::setLastError(engine, e.what());
    } catch (...) {
        engine_host::setLastError(engine, "unknown error");
    }
    return QM_ENGINE_CAUGHT_FAILURE;
}
