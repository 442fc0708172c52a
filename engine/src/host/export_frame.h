#pragma once
// The frame every engine export of the MIDI, instrument, generator and audio-buffer families runs
// in: a null handle gives -1, the work runs on the calling thread under the engine mutex (-2 when
// no engine runs), and an exception becomes -7 with its text as the handle's last error. Result
// texts leave the library as heap copies the caller frees with the family's free function.

#include "core/daw_engine.h"
#include "host/engine_handle.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace engine_host {

// Runs `work` (returning the export's code) with the engine under the handle's engine mutex.
template <class Work>
std::int32_t runEngineExport(qm_engine* handle, Work&& work) {
    if (handle == nullptr) return QM_ENGINE_BAD_ARGUMENT;
    try {
        std::int32_t code = QM_ENGINE_OK;
        if (!handle->host.withEngine([&](daw::DawEngine& engine) { code = work(engine); }))
            return QM_ENGINE_NOT_RUNNING;
        return code;
    } catch (const std::exception& e) {
        setLastError(handle, e.what());
    } catch (...) {
        setLastError(handle, "unknown error");
    }
    return QM_ENGINE_CAUGHT_FAILURE;
}

// Stores the reason as the handle's last error and answers -1.
std::int32_t refuse(qm_engine* handle, const std::string& reason);

// A heap copy of `text` in *out: 0, or -7 when it cannot be allocated (with `oomText` as the
// handle's last error when one is given; *out stays null).
std::int32_t giveText(qm_engine* handle, const std::string& text, char** out, const char* oomText = nullptr);

// Runs `work` on a thread with a 16 MiB stack while the caller waits; on the caller's own thread
// when no such thread can be made. An exception of the work is rethrown on the caller's thread.
void runOnLargeStack(const std::function<void()>& work);

}  // namespace engine_host
