#pragma once
// The engine library opened the way the app opens it: dlopen by absolute path, functions found
// by name. Tests talk to the real shared library through this table only.

#include "host/qm_engine.h"
#include "host/tests/ports.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qmtest {

// Every export the tests call, listed once and expanded into the members and into the loading.
#define QM_ENGINE_API(X) \
    X(qm_engine_abi_version) \
    X(qm_engine_protocol_version) \
    X(qm_engine_capabilities) \
    X(qm_engine_platform) \
    X(qm_engine_project_dir) \
    X(qm_engine_options_default) \
    X(qm_engine_create) \
    X(qm_engine_start) \
    X(qm_engine_stop) \
    X(qm_engine_destroy) \
    X(qm_engine_is_running) \
    X(qm_engine_last_error) \
    X(qm_engine_bind_address) \
    X(qm_engine_control_port) \
    X(qm_engine_telemetry_port) \
    X(qm_engine_http_port) \
    X(qm_engine_ws_token) \
    X(qm_engine_token_was_generated) \
    X(qm_engine_submit_frame) \
    X(qm_engine_poll_frame) \
    X(qm_engine_wait_frame) \
    X(qm_engine_set_frame_callback) \
    X(qm_engine_dropped_frames) \
    X(qm_engine_instrument_track_json) \
    X(qm_engine_instrument_track_set_json) \
    X(qm_audio_buffer_range_wav) \
    X(qm_audio_buffer_zero_crossing) \
    X(qm_audio_buffer_spectrogram) \
    X(qm_audio_buffer_stretch_wav) \
    X(qm_audio_to_midi_json) \
    X(qm_latency_json) \
    X(qm_latency_probe_start)

struct EngineApi {
#define QM_API_MEMBER(name) decltype(&::name) name = nullptr;
    QM_ENGINE_API(QM_API_MEMBER)
#undef QM_API_MEMBER

    static const EngineApi& get() {
        static const EngineApi api = load();
        return api;
    }

private:
    static EngineApi load() {
        void* lib = ::dlopen(QM_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        EngineApi api;
#define QM_API_LOAD(name)                                                                \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));                \
    if (api.name == nullptr) throw std::runtime_error("missing export " #name);
        QM_ENGINE_API(QM_API_LOAD)
#undef QM_API_LOAD
        return api;
    }
};

}  // namespace qmtest
