#include "stt/stt_host.h"

#include "base/data_paths.h"
#include "base/engine_config.h"
#include "base/qmlog.h"
#include "stt/parakeet_decoder.h"
#include "stt/stt_probe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace daw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStarterModel = "parakeet-tdt-110m-int8";

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string lastComponent(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return fs::path(trimmed).filename().string();
}

std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string corruptSentence(const std::string& folder) {
    return "the speech-to-text model could not be loaded from " + folder +
           ": the model files are corrupt or incompatible";
}

stt_host::LoadResult failed(std::string error) { return {nullptr, false, std::move(error)}; }

// Steps up to the creation of the recogniser, for one folder; the sibling fallback calls it again.
stt_host::LoadResult loadFolder(const std::string& folder, int threads, const SttRuntimePaths& paths,
                                bool allowStarterFallback) {
    const std::string missing = findModelFiles(folder);
    if (!missing.empty()) {
        return {nullptr, true,
                "Speech-to-text model not installed (missing " + missing + " in " + folder +
                    "). Get the starter speech model in the Models dialog; recording works without it."};
    }
    ParakeetModelFiles files{modelFileName(folder, "encoder"), modelFileName(folder, "decoder"),
                             modelFileName(folder, "joiner"), (fs::path(folder) / "tokens.txt").string()};
    const std::uint64_t sum =
        fileSize(files.encoder) + fileSize(files.decoder) + fileSize(files.joiner) + fileSize(files.tokens);
    const std::uint64_t required = sum + sum / 2 + 268435456ull;
    const std::string name = lastComponent(folder);
    const SttMemoryCheck memory =
        checkSttMemory("The speech-to-text model " + name, required, availableMemoryBytes());
    if (!memory.ok) {
        if (allowStarterFallback && name != kStarterModel) {
            std::string trimmed = folder;
            while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
            const std::string sibling = (fs::path(trimmed).parent_path() / kStarterModel).string();
            if (findModelFiles(sibling).empty()) {
                stt_host::LoadResult starter = loadFolder(sibling, threads, paths, false);
                if (starter.decoder) {
                    qmlog::LogStream(qmlog::Warning)
                        << "[stt] " << memory.message << " Using the starter speech model instead.";
                    return starter;
                }
            }
        }
        return failed(memory.message);
    }

    // A fault inside the recogniser library cannot be caught in this process: the probe program
    // opens the library and loads the folder first, and only a clean probe is followed by the
    // load here.
    std::string reason;
    const SttProbeOutcome probe = runSttProbe(paths, folder, threads);
    switch (probe.kind) {
        case SttProbeOutcome::Kind::ok: break;
        case SttProbeOutcome::Kind::noRecognizer:
            return failed("sherpa-onnx could not create a recognizer from " + folder);
        case SttProbeOutcome::Kind::notStarted:
            return failed("the speech-to-text model could not be checked: " + probe.detail);
        case SttProbeOutcome::Kind::libraryFailed:
            // The same open fails here too and says why.
            if (!RecognizerLibrary::open(paths.recognizerLibrary, reason)) {
                return failed(recognizerLibraryError(paths.recognizerLibrary, reason));
            }
            return failed(recognizerLibraryError(paths.recognizerLibrary, "the probe program could not load it"));
        case SttProbeOutcome::Kind::crashed: return failed(corruptSentence(folder));
    }
    auto library = RecognizerLibrary::open(paths.recognizerLibrary, reason);
    if (!library) return failed(recognizerLibraryError(paths.recognizerLibrary, reason));

    const RecognizerConfig config(files, threads);
    const SherpaOnnxOfflineRecognizer* recognizer = library->createRecognizer(config.get());
    if (recognizer == nullptr) return failed("sherpa-onnx could not create a recognizer from " + folder);
    return {std::make_shared<ParakeetDecoder>(library, recognizer, "parakeet (" + name + ")"), false, {}};
}

// The folder holding the engine library (this code is folded into it).
fs::path engineLibraryDir() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&engineLibraryDir), &info) != 0 && info.dli_fname != nullptr) {
        std::error_code ec;
        const fs::path file = fs::canonical(info.dli_fname, ec);
        if (!ec) return file.parent_path();
    }
    return engineModuleDir();
}

}  // namespace

const char* sttStateName(SttState state) {
    switch (state) {
        case SttState::loading: return "loading";
        case SttState::ready: return "ready";
        case SttState::missing: return "missing";
        case SttState::failed: return "failed";
        default: return "idle";
    }
}

struct SttHost::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::uint64_t generation = 0;
    SttStatus status;
    SttDecoderPtr decoder;
};

SttHost::SttHost() : shared_(std::make_shared<Shared>()) {}

SttHost& SttHost::instance() {
    static SttHost* host = new SttHost();  // never destroyed: load jobs may outlive static destruction
    return *host;
}

int sttThreadCount(unsigned n) {
    if (n <= 3) return 1;
    if (n <= 7) return static_cast<int>(n / 2);
    return 4;
}

void SttHost::startLoad(const std::string& folder, SttLoader loader) {
    const int threads = sttThreadCount(std::thread::hardware_concurrency());
    auto& s = *shared_;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(s.mutex);
        if (folder == s.status.modelDir &&
            (s.status.state == SttState::loading || s.status.state == SttState::ready)) {
            return;
        }
        generation = ++s.generation;
        s.decoder.reset();
        s.status = SttStatus{};
        s.status.modelDir = folder;
        s.status.threads = threads;
        if (folder.empty() || !loader) {
            s.status.state = SttState::missing;
            s.status.error = "no speech-to-text model directory configured";
            s.changed.notify_all();
            qmlog::LogStream(qmlog::Error) << "[stt] " << s.status.error;
            return;
        }
        s.status.state = SttState::loading;
    }
    try {
        std::thread(runLoadJob, shared_, generation, folder, std::move(loader), threads).detach();
    } catch (const std::system_error& e) {
        // Nothing may stay "loading" when no job runs.
        std::lock_guard lock(s.mutex);
        if (s.generation == generation) {
            s.status.state = SttState::failed;
            s.status.error = std::string("the speech-to-text model loader could not start: ") + e.what();
            s.changed.notify_all();
            qmlog::LogStream(qmlog::Error) << "[stt] model failed (" << folder << "): " << s.status.error;
        }
    }
}

void SttHost::runLoadJob(std::shared_ptr<Shared> shared, std::uint64_t generation, std::string folder,
                         SttLoader loader, int threads) {
    using Clock = std::chrono::steady_clock;
    const double before = privateMemoryMb();
    const auto t0 = Clock::now();
    stt_host::LoadResult result;
    try {
        result = loader(folder, threads);
    } catch (const std::exception& e) {
        result = failed(e.what());
    } catch (...) {
        result = failed("the speech-to-text model loader failed with an unknown error");
    }
    const auto t1 = Clock::now();
    std::int64_t warmupMs = -1;
    if (result.decoder) {
        try {
            std::vector<float> silence(16000, 0.0f);
            SttResult ignored;
            result.decoder->decode(silence.data(), silence.size(), ignored);
            warmupMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t1).count();
        } catch (const std::exception& e) {
            result.decoder.reset();
            result.error = std::string("the speech-to-text warm-up decode failed: ") + e.what();
        } catch (...) {
            result.decoder.reset();
            result.error = "the speech-to-text warm-up decode failed";
        }
    }
    const double after = privateMemoryMb();
    auto& s = *shared;
    std::lock_guard lock(s.mutex);
    if (s.generation != generation) return;
    s.status.loadMs = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    if (!result.decoder) {
        s.status.state = result.missing ? SttState::missing : SttState::failed;
        s.status.error = result.error.empty() ? "model could not be loaded" : result.error;
        qmlog::LogStream(qmlog::Error) << "[stt] model " << (result.missing ? "not installed" : "failed") << " ("
                                       << folder << "): " << s.status.error;
    } else {
        s.decoder = result.decoder;
        s.status.state = SttState::ready;
        s.status.model = result.decoder->modelName();
        s.status.warmupMs = warmupMs;
        if (before >= 0 && after >= 0) s.status.memoryMb = after - before;
        qmlog::LogStream(qmlog::Info) << "[stt] " << s.status.model << " ready: load " << s.status.loadMs
                                      << " ms, warm-up " << warmupMs << " ms, " << s.status.threads
                                      << " threads, memory +" << std::llround(s.status.memoryMb)
                                      << " MB";
    }
    s.changed.notify_all();
}

SttDecoderPtr SttHost::currentDecoder() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->decoder;
}

SttDecoderPtr SttHost::waitForDecoder(int timeoutMs) const {
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return s.status.state != SttState::loading; });
    return s.decoder;
}

SttStatus SttHost::statusSnapshot() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

stt_host::LoadResult SttHost::loadModel(const std::string& folder, int threads, const SttRuntimePaths& paths) {
    return loadFolder(folder, threads, paths, true);
}

SttRuntimePaths sttRuntimePaths(const EngineConfig& config) {
    const fs::path dir = engineLibraryDir();
    SttRuntimePaths paths;
    paths.recognizerLibrary =
        config.stt_recognizer_lib.empty() ? (dir / "libsherpa-onnx-c-api.so").string() : config.stt_recognizer_lib;
    paths.probeProgram = (dir / "qm_stt_probe").string();
    return paths;
}

SttLoader sttLoaderFor(const EngineConfig& config) {
    return [paths = sttRuntimePaths(config)](const std::string& folder, int threads) {
        return SttHost::loadModel(folder, threads, paths);
    };
}

std::string modelFileName(const std::string& folder, const std::string& part) {
    for (const char* suffix : {".int8.onnx", ".onnx"}) {
        const fs::path path = fs::path(folder) / (part + suffix);
        if (isRegularFile(path)) return path.string();
    }
    return {};
}

std::string findModelFiles(const std::string& folder) {
    std::string list;
    auto add = [&list](const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
    for (const char* part : {"encoder", "decoder", "joiner"}) {
        if (modelFileName(folder, part).empty()) add(std::string(part) + ".int8.onnx");
    }
    if (!isRegularFile(fs::path(folder) / "tokens.txt")) add("tokens.txt");
    return list;
}

std::string formatMemorySize(std::uint64_t bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    constexpr double kGiB = 1024.0 * kMiB;
    char text[64];
    if (bytes < 1073741824ull) std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / kMiB);
    else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / kGiB);
    return text;
}

SttMemoryCheck checkSttMemory(const std::string& label, std::uint64_t neededBytes, std::uint64_t availableBytes) {
    if (availableBytes == 0) {
        return {false, label +
                           " was not loaded: Quillmere could not determine how much memory is free on the engine's "
                           "computer, so it cannot confirm the model fits (at most 65% of the free memory may be "
                           "used). Close other apps and try again."};
    }
    const auto allowance = static_cast<std::uint64_t>(static_cast<double>(availableBytes) * 0.65);
    if (neededBytes > allowance) {
        return {false, label + " needs about " + formatMemorySize(neededBytes) + " of memory, but only " +
                           formatMemorySize(allowance) + " (65% of the " + formatMemorySize(availableBytes) +
                           " available on the engine's computer) may be used. Close other apps or choose a "
                           "smaller model."};
    }
    return {true, {}};
}

double privateMemoryMb() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    if (rollup) {
        std::string key;
        std::uint64_t kib = 0, total = 0;
        std::string unit;
        bool seen = false;
        std::string line;
        while (std::getline(rollup, line)) {
            std::istringstream in(line);
            if (!(in >> key >> kib)) continue;
            if (key == "Private_Clean:" || key == "Private_Dirty:") {
                total += kib;
                seen = true;
            }
        }
        if (seen) return static_cast<double>(total) / 1024.0;
    }
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0, shared = 0;
    if (statm >> size >> resident >> shared && resident >= shared) {
        return static_cast<double>((resident - shared) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) /
               (1024.0 * 1024.0);
    }
    return -1;
}

std::string jsonEscapeSimple(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    return out;
}

std::string sttStatusJson(const SttHost& host) {
    const SttStatus s = host.statusSnapshot();
    std::string json = "{\"state\":\"";
    json += sttStateName(s.state);
    json += "\",\"engine\":\"parakeet\",\"modelDir\":\"" + jsonEscapeSimple(s.modelDir) + "\",\"model\":\"" +
            jsonEscapeSimple(s.model) + "\",\"threads\":" + std::to_string(s.threads) +
            ",\"loadMs\":" + std::to_string(s.loadMs) + ",\"warmupMs\":" + std::to_string(s.warmupMs) +
            ",\"memoryMb\":" + std::to_string(static_cast<long long>(s.memoryMb)) + ",\"error\":\"" +
            jsonEscapeSimple(s.error) + "\"}";
    return json;
}

}  // namespace daw
