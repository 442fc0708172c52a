#include "stt/stt_probe.h"

#include "stt/recognizer_library.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace daw {

SttProbeOutcome runSttProbe(const SttRuntimePaths& paths, const std::string& folder, int threads) {
    SttProbeOutcome outcome;
    std::vector<std::string> args = {paths.probeProgram, paths.recognizerLibrary, folder, std::to_string(threads)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, paths.probeProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        outcome.kind = SttProbeOutcome::Kind::notStarted;
        outcome.detail = "the helper program " + paths.probeProgram + " could not be started: " + std::strerror(rc);
        return outcome;
    }

    // Waits on a process descriptor so the time-out needs no polling loop.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool exited = true;
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, paths.probeTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        exited = ready > 0;
        ::close(pidfd);
    }
    if (!exited) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!exited) return outcome;
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
            case kProbeOk: outcome.kind = SttProbeOutcome::Kind::ok; break;
            case kProbeNoRecognizer: outcome.kind = SttProbeOutcome::Kind::noRecognizer; break;
            case kProbeNoLibrary: outcome.kind = SttProbeOutcome::Kind::libraryFailed; break;
            default: break;
        }
    }
    return outcome;
}

int sttProbeMain(const std::string& libraryPath, const std::string& folder, int threads) {
    std::string reason;
    auto library = RecognizerLibrary::open(libraryPath, reason);
    if (!library) return kProbeNoLibrary;
    ParakeetModelFiles files{modelFileName(folder, "encoder"), modelFileName(folder, "decoder"),
                             modelFileName(folder, "joiner"), (std::filesystem::path(folder) / "tokens.txt").string()};
    const RecognizerConfig config(files, threads);
    const SherpaOnnxOfflineRecognizer* recognizer = library->createRecognizer(config.get());
    if (recognizer == nullptr) return kProbeNoRecognizer;
    const SherpaOnnxOfflineStream* stream = library->createStream(recognizer);
    if (stream != nullptr) {
        std::vector<float> silence(16000, 0.0f);
        library->acceptWaveform(stream, 16000, silence.data(), static_cast<std::int32_t>(silence.size()));
        library->decodeStream(recognizer, stream);
        if (const auto* result = library->getResult(stream)) library->destroyResult(result);
        library->destroyStream(stream);
    }
    library->destroyRecognizer(recognizer);
    return kProbeOk;
}

}  // namespace daw
