#pragma once
// The ALSA library prints its own errors straight to standard error (on a machine without a sound
// card, some thirty lines while RtAudio probes). The engine turns them into log lines instead.

namespace daw {

// Debug output: below the logger's minimum level, so these lines stay out of the engine's output.
constexpr int kAlsaLogLevel = 0;

// Installs the ALSA library's error handler, which writes each message as one line
// "[audio] ALSA <function>: <message>" at `level`. Safe to call again (the last level holds).
// The engine library installs it at kAlsaLogLevel when it is loaded, before RtAudio or RtMidi
// first talk to ALSA.
void routeAlsaErrorsToLog(int level = kAlsaLogLevel);

}  // namespace daw
