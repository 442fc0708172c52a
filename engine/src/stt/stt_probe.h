#pragma once
// The probe: a separate program that creates the recogniser for a model folder and decodes one
// second of silence, so that a crash inside the recogniser library ends that program and not the
// engine.

#include "stt/stt_host.h"

#include <string>

namespace daw {

// Exit codes of the probe program.
enum SttProbeExit : int { kProbeOk = 0, kProbeUsage = 1, kProbeNoRecognizer = 2, kProbeNoLibrary = 3 };

struct SttProbeOutcome {
    enum class Kind { ok, noRecognizer, libraryFailed, crashed, notStarted } kind = Kind::crashed;
    std::string detail;
};

// Runs the probe program (argument array, no shell) and waits at most the paths' time-out; a
// signal, an unexpected exit code or the time-out (the probe is then killed) reads `crashed`.
SttProbeOutcome runSttProbe(const SttRuntimePaths& paths, const std::string& folder, int threads);

// The probe program's work; returns its exit code.
int sttProbeMain(const std::string& library, const std::string& folder, int threads);

}  // namespace daw
