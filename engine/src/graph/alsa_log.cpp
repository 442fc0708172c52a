#include "graph/alsa_log.h"

#include "base/qmlog.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace daw {
namespace {

std::atomic<int> alsaLogLevel{kAlsaLogLevel};

void alsaErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    (void)file;
    (void)line;
    char message[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    std::string text = "[audio] ALSA ";
    text += function ? function : "?";
    text += ": ";
    text += message;
    if (err != 0) {
        text += " (";
        text += snd_strerror(err);
        text += ")";
    }
    qmlog::write(alsaLogLevel.load(std::memory_order_relaxed), std::move(text));
}

}  // namespace

void routeAlsaErrorsToLog(int level) {
    alsaLogLevel.store(level, std::memory_order_relaxed);
    snd_lib_error_set_handler(&alsaErrorHandler);
}

namespace {
// The engine library routes them from the moment it is loaded, before RtAudio or RtMidi first
// talk to ALSA.
[[maybe_unused]] const bool routedAtLoad = (routeAlsaErrorsToLog(), true);
}  // namespace

}  // namespace daw
