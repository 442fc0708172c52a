#pragma once
// The process-wide speech model host: loads a model folder on a short-lived background thread,
// warms the decoder up, keeps the shared decoder and publishes a status. A newer load request
// makes an older job harmless (its result is dropped).

#include "stt/stt_decoder.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct EngineConfig;

namespace daw {

enum class SttState : int { idle = 0, loading = 1, ready = 2, missing = 3, failed = 4 };
const char* sttStateName(SttState state);

namespace stt_host {
struct LoadResult {
    SttDecoderPtr decoder;
    bool missing = false;  // the model files are not installed
    std::string error;     // user-facing sentence; empty on success
};
}  // namespace stt_host

using SttLoader = std::function<stt_host::LoadResult(const std::string& folder, int threads)>;

struct SttStatus {
    SttState state = SttState::idle;
    std::string modelDir, model, error;
    std::int32_t threads = 0;
    std::int64_t loadMs = -1, warmupMs = -1;
    double memoryMb = -1;
};

// Where the loader finds the recogniser library and the probe program that loads a folder first
// in a separate process (a fault inside the recogniser then never takes the engine down).
struct SttRuntimePaths {
    std::string recognizerLibrary;
    std::string probeProgram;
    int probeTimeoutMs = 120000;
};

class SttHost {
public:
    SttHost();
    static SttHost& instance();

    void startLoad(const std::string& folder, SttLoader loader);
    SttDecoderPtr currentDecoder() const;
    SttDecoderPtr waitForDecoder(int timeoutMs) const;
    SttStatus statusSnapshot() const;

    // The loader used everywhere: checks the files and the memory, probes the folder in the
    // probe program, then creates the recogniser in this process.
    static stt_host::LoadResult loadModel(const std::string& folder, int threads, const SttRuntimePaths& paths);

private:
    struct Shared;
    static void runLoadJob(std::shared_ptr<Shared> shared, std::uint64_t generation, std::string folder,
                           SttLoader loader, int threads);
    std::shared_ptr<Shared> shared_;
};

// 1 for up to 3 logical processors, half of them for 4 to 7, else 4.
int sttThreadCount(unsigned hardwareThreads);

// The paths of the engine configuration: the recogniser library from stt_recognizer_lib, else
// beside the engine library; the probe program beside the engine library.
SttRuntimePaths sttRuntimePaths(const EngineConfig& config);
SttLoader sttLoaderFor(const EngineConfig& config);

// The missing model files of a folder, joined by ", " (empty when complete).
std::string findModelFiles(const std::string& folder);
// "<part>.int8.onnx" when it is a regular file, else "<part>.onnx", else empty.
std::string modelFileName(const std::string& folder, const std::string& part);

struct SttMemoryCheck {
    bool ok = false;
    std::string message;
};
// At most 65% of the free memory may be used; `label` starts the sentence ("The model x.gguf").
SttMemoryCheck checkSttMemory(const std::string& label, std::uint64_t neededBytes, std::uint64_t availableBytes);
// "%.0f MB" below 1 GiB, else "%.1f GB".
std::string formatMemorySize(std::uint64_t bytes);
// The process's private memory in MiB, -1 when it cannot be read.
double privateMemoryMb();

// The host's status as the local web API serves it.
std::string sttStatusJson(const SttHost& host = SttHost::instance());
// Quote and backslash escaped, control bytes as blanks, everything else copied.
std::string jsonEscapeSimple(const std::string& text);

}  // namespace daw
