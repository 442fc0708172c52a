// The exported qm_engine_* functions: a thin layer over EngineHost that checks its arguments
// first and never lets an exception out.

#include "base/qm_export.h"
#include "base/data_paths.h"
#include "host/engine_handle.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace engine_host {

void setLastError(qm_engine* engine, const std::string& text) {
    std::lock_guard<std::mutex> lock(engine->lastErrorMutex);
    engine->lastError = text;
}

}  // namespace engine_host

namespace {

using engine_host::setLastError;

// Before the first start the address and ports read the built-in defaults.
void refreshServedValues(qm_engine* engine) {
    const EngineConfig config = engine->host.config();
    engine->bindAddress = config.bind;
    engine->token = engine->host.accessToken();
}

}  // namespace

QM_EXPORT uint32_t qm_engine_abi_version(void) { return 1; }
QM_EXPORT uint32_t qm_engine_protocol_version(void) { return 22; }
QM_EXPORT uint32_t qm_engine_capabilities(void) { return 0x3BFDBF; }
QM_EXPORT const char* qm_engine_platform(void) { return "linux"; }

QM_EXPORT const char* qm_engine_project_dir(void) {
    thread_local std::string text;
    try {
        text = engine_host::projectsDir().string();
    } catch (...) {
        text.clear();
    }
    return text.c_str();
}

QM_EXPORT void qm_engine_options_default(qm_engine_options* options) {
    if (options == nullptr) return;
    *options = qm_engine_options{20, 1, 1, 0, 0};
}

QM_EXPORT qm_engine* qm_engine_create(const qm_engine_options* options, int32_t argc, const char* const* argv) {
    try {
        engine_host::EngineHost::initProcessOnce();
        auto* engine = new qm_engine();
        if (options != nullptr && options->struct_size >= 16) {
            const std::size_t n = options->struct_size < 20 ? options->struct_size : 20;
            std::memcpy(&engine->options, options, n);
            engine->options.struct_size = 20;
        }
        for (int32_t i = 0; argv != nullptr && i < argc; ++i) {
            if (argv[i] != nullptr) engine->arguments.emplace_back(argv[i]);
        }
        refreshServedValues(engine);
        return engine;
    } catch (...) {
        return nullptr;
    }
}

QM_EXPORT int32_t qm_engine_start(qm_engine* engine) {
    if (engine == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    try {
        if (engine->host.isRunning()) return QM_ENGINE_ALREADY_RUNNING;
        engine_host::EngineStartRequest request;
        request.controlServers = engine->options.control_servers != 0;
        request.frames = engine->options.frame_api != 0;
        EngineConfig::reload(engine->arguments);
        request.config = currentEngineConfig();
        request.http = engine->options.http_server != 0 && request.config.enable_http;
        std::string error;
        const bool ok = engine->host.start(request, error);
        refreshServedValues(engine);
        if (ok) {
            setLastError(engine, std::string());
            return QM_ENGINE_OK;
        }
        setLastError(engine, error);
        return QM_ENGINE_START_FAILED;
    } catch (const std::exception& e) {
        setLastError(engine, e.what());
        return QM_ENGINE_CAUGHT_FAILURE;
    } catch (...) {
        setLastError(engine, "unknown error");
        return QM_ENGINE_CAUGHT_FAILURE;
    }
}

QM_EXPORT void qm_engine_stop(qm_engine* engine) {
    if (engine == nullptr) return;
    try {
        engine->host.stop();
    } catch (...) {
    }
}

QM_EXPORT void qm_engine_destroy(qm_engine* engine) {
    if (engine == nullptr) return;
    try {
        engine->host.stop();
    } catch (...) {
    }
    try {
        delete engine;
    } catch (...) {
    }
}

QM_EXPORT int32_t qm_engine_is_running(qm_engine* engine) {
    return engine != nullptr && engine->host.isRunning() ? 1 : 0;
}

QM_EXPORT const char* qm_engine_last_error(qm_engine* engine) {
    thread_local std::string text;
    try {
        if (engine == nullptr) {
            text.clear();
        } else {
            std::lock_guard<std::mutex> lock(engine->lastErrorMutex);
            text = engine->lastError;
        }
    } catch (...) {
        text.clear();
    }
    return text.c_str();
}

QM_EXPORT const char* qm_engine_bind_address(qm_engine* engine) {
    return engine == nullptr ? "" : engine->bindAddress.c_str();
}

QM_EXPORT uint16_t qm_engine_control_port(qm_engine* engine) {
    try {
        return engine == nullptr ? 0 : engine->host.controlPort();
    } catch (...) {
        return 0;
    }
}

QM_EXPORT uint16_t qm_engine_telemetry_port(qm_engine* engine) {
    try {
        return engine == nullptr ? 0 : engine->host.telemetryPort();
    } catch (...) {
        return 0;
    }
}

QM_EXPORT uint16_t qm_engine_http_port(qm_engine* engine) {
    return engine == nullptr ? 0 : engine->host.httpPort();
}

QM_EXPORT const char* qm_engine_ws_token(qm_engine* engine) {
    return engine == nullptr ? "" : engine->token.c_str();
}

QM_EXPORT int32_t qm_engine_token_was_generated(qm_engine* engine) {
    return engine != nullptr && engine->host.tokenWasGenerated() ? 1 : 0;
}

QM_EXPORT int32_t qm_engine_submit_frame(qm_engine* engine, const uint8_t* data, size_t length) {
    if (engine == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    if (engine->options.frame_api == 0) return QM_ENGINE_FRAMES_OFF;
    if (data == nullptr || length < 5) return QM_ENGINE_BAD_ARGUMENT;
    try {
        if (!engine->host.isRunning()) return QM_ENGINE_NOT_RUNNING;
        return engine->host.submitFrame(data, length) ? QM_ENGINE_OK : QM_ENGINE_BAD_ARGUMENT;
    } catch (...) {
        return QM_ENGINE_BAD_ARGUMENT;
    }
}

QM_EXPORT int32_t qm_engine_poll_frame(qm_engine* engine, uint32_t* channel, uint64_t* client_id, uint8_t* buffer,
                                       size_t capacity, size_t* frame_length) {
    if (engine == nullptr || frame_length == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    if (engine->options.frame_api == 0) return QM_ENGINE_FRAMES_OFF;
    try {
        std::size_t length = 0;
        const int result = engine->host.pollFrame(buffer, capacity, length, channel, client_id);
        if (result == 0) return QM_ENGINE_OK;
        *frame_length = length;
        return result == 1 ? QM_ENGINE_FRAME : QM_ENGINE_BUFFER_TOO_SMALL;
    } catch (...) {
        return QM_ENGINE_BAD_ARGUMENT;
    }
}

QM_EXPORT int32_t qm_engine_wait_frame(qm_engine* engine, int32_t timeout_ms) {
    if (engine == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    if (engine->options.frame_api == 0) return QM_ENGINE_FRAMES_OFF;
    try {
        return engine->host.waitFrame(timeout_ms < 0 ? 0 : timeout_ms) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QM_EXPORT int32_t qm_engine_set_frame_callback(qm_engine* engine, qm_engine_frame_callback callback, void* user) {
    if (engine == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    if (engine->options.frame_api == 0) return QM_ENGINE_FRAMES_OFF;
    try {
        if (callback == nullptr) {
            engine->host.setFrameCallback({});
        } else {
            engine->host.setFrameCallback([callback, user](const engine_host::OutboundFrame& frame) {
                callback(user, frame.channel, frame.clientId, frame.bytes.data(), frame.bytes.size());
            });
        }
        return QM_ENGINE_OK;
    } catch (...) {
        return QM_ENGINE_BAD_ARGUMENT;
    }
}

QM_EXPORT uint64_t qm_engine_dropped_frames(qm_engine* engine) {
    return engine == nullptr ? 0 : engine->host.droppedFrames();
}
