#include "http/llm_server.h"

#include "base/ascii_text.h"
#include "base/qmlog.h"
#include "base/data_paths.h"
#include "base/engine_config.h"
#include "http/http_api.h"
#include "stt/stt_host.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::atomic<int> gLlmPort{0};
std::atomic<bool> gStopping{false};

std::string randomKey() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key.push_back(hex[b >> 4]);
        key.push_back(hex[b & 15]);
    }
    return key;
}

std::string readFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

LlmStartResult failure(int status, std::string error) { return LlmStartResult{false, status, std::move(error)}; }

// Sleeps in short steps so that a stop is seen at once.
void pause(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (!gStopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

namespace {
std::mutex gConfigMutex;
EngineConfig gEngineConfig;  // under gConfigMutex
}  // namespace

void LlmServer::setEngineConfig(const EngineConfig& config) {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    gEngineConfig = config;
}

EngineConfig LlmServer::engineConfig() {
    std::lock_guard<std::mutex> lock(gConfigMutex);
    return gEngineConfig;
}

void publishLlmPort(int port) { gLlmPort.store(port); }
int publishedLlmPort() { return gLlmPort.load(); }

std::string llmBackendName(bool hasNvidia, bool hasAmd, bool hasMetal) {
    if (hasNvidia) return "cuda";
    if (hasAmd) return "vulkan";
    if (hasMetal) return "metal";
    return "degraded_cpu";
}

std::string normalizeBackendName(const std::string& name) {
    const std::string n = qm::asciiLower(name);
    if (n == "cuda" || n == "vulkan" || n == "metal") return n;
    if (n == "cpu" || n == "degraded_cpu") return "cpu";
    return {};
}

// Display adapters from the PCI bus (class 03), named by vendor; the processor from cpuinfo.
LlmHardwareInfo probeGpuAndCpu() {
    LlmHardwareInfo info;
    std::vector<std::string> names;
    std::error_code ec;
    std::vector<fs::path> devices;
    for (fs::directory_iterator it("/sys/bus/pci/devices", ec), end; !ec && it != end; it.increment(ec))
        devices.push_back(it->path());
    std::sort(devices.begin(), devices.end());
    for (const auto& device : devices) {
        if (readFirstLine(device / "class").rfind("0x03", 0) != 0) continue;
        const std::string vendor = readFirstLine(device / "vendor");
        const std::string model = readFirstLine(device / "device");
        std::string vendorName = "PCI";
        if (vendor == "0x10de") vendorName = "NVIDIA";
        else if (vendor == "0x1002") vendorName = "AMD Radeon";
        else if (vendor == "0x8086") vendorName = "Intel";
        const std::string name = vendorName + " display adapter [" + vendor.substr(vendor.size() > 2 ? 2 : 0) + ":" +
                                 model.substr(model.size() > 2 ? 2 : 0) + "]";
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    if (!names.empty()) {
        info.gpuName.clear();
        for (const auto& n : names) {
            if (!info.gpuName.empty()) info.gpuName += ", ";
            info.gpuName += n;
            if (n.find("NVIDIA") != std::string::npos) info.hasNvidia = true;
            if (n.find("AMD") != std::string::npos || n.find("Radeon") != std::string::npos) info.hasAmd = true;
        }
    }
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                info.cpuName = line.substr(colon + 1);
                info.cpuName.erase(0, info.cpuName.find_first_not_of(" \t"));
            }
            break;
        }
    }
    return info;
}

LlmHardwareInfo cachedHardwareInfo() {
    static const LlmHardwareInfo info = probeGpuAndCpu();
    return info;
}

std::vector<std::string> listModelFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; ++it) {
        const fs::path& p = it->path();
        if (p.extension() == ".gguf") names.push_back(p.filename().string());
    }
    return names;
}

std::string chooseModelName(const std::string& requested, const std::string& configuredDefault,
                            std::vector<std::string> names) {
    if (!requested.empty()) return requested;
    std::sort(names.begin(), names.end());
    if (!configuredDefault.empty() && std::find(names.begin(), names.end(), configuredDefault) != names.end())
        return configuredDefault;
    return names.empty() ? std::string() : names.front();
}

bool isValidModelName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos) return false;
    return fs::path(name).extension() == ".gguf";
}

bool caseInsensitiveLess(const std::string& a, const std::string& b) { return qm::asciiLower(a) < qm::asciiLower(b); }

std::string sha256FdHex(int fd) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return {};
    bool ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> block(65536);
    off_t offset = 0;
    while (ok) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0) ok = false;
        if (n <= 0) break;
        offset += n;
        ok = EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(n)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

std::string sha256FileHex(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string digest = sha256FdHex(fd);
    ::close(fd);
    return digest;
}

namespace LlmServer {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

State& state() {
    static State s;
    return s;
}

void setStopping(bool value) { gStopping = value; }
bool stopping() { return gStopping; }

std::string selectBackend(const std::string& requested, const LlmHardwareInfo& hardware) {
    const std::string n = normalizeBackendName(requested);
    if (n == "cpu") return "degraded_cpu";
    if (!n.empty()) return n;
    return llmBackendName(hardware.hasNvidia, hardware.hasAmd, hardware.hasMetal);
}

std::vector<std::string> commandLine(const std::string& modelPath, const std::string& backend, std::uint16_t port) {
    return {"-m",      modelPath, "-c",       "16384", "-ngl",  backend == "degraded_cpu" ? "0" : "99",
            "-b",      "2048",    "-ub",      "512",   "--context-shift",
            "--temp",  "0.8",     "--min-p",  "0.08",  "--repeat-penalty", "1.08",
            "--host",  "127.0.0.1", "--port", std::to_string(port)};
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& engineEnvironment, const std::string& apiKey) {
    static const std::vector<std::string> kPassed = {
        "PATH", "HOME", "LANG", "LC_ALL", "LD_LIBRARY_PATH", "CUDA_VISIBLE_DEVICES", "CUDA_DEVICE_ORDER",
        "HIP_VISIBLE_DEVICES", "ROCR_VISIBLE_DEVICES", "GPU_DEVICE_ORDINAL", "HSA_OVERRIDE_GFX_VERSION",
        "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "GGML_VK_VISIBLE_DEVICES"};
    std::vector<std::string> out;
    for (const auto& entry : engineEnvironment) {
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(kPassed.begin(), kPassed.end(), name) != kPassed.end()) out.push_back(entry);
    }
    out.push_back("LLAMA_API_KEY=" + apiKey);
    std::sort(out.begin(), out.end(), caseInsensitiveLess);
    return out;
}

bool isPinnedBuild(const std::string& digest, const EngineConfig& config) {
    if (digest.empty()) return false;
    return std::any_of(config.llama_server_digests.begin(), config.llama_server_digests.end(),
                       [&](const std::string& d) { return qm::asciiLower(d) == digest; });
}

bool isRunning() {
    State& s = state();
    if (s.pid == 0 || s.exited) return false;
    int status = 0;
    const pid_t r = ::waitpid(s.pid, &status, WNOHANG);
    if (r == s.pid || (r < 0 && errno == ECHILD)) {
        s.exited = true;
        return false;
    }
    return true;
}

void stop() {
    State& s = state();
    if (s.pid != 0) {
        ::kill(-s.pid, SIGKILL);  // the child leads its own group; helpers it started go with it
        ::kill(s.pid, SIGKILL);
        if (!s.exited) ::waitpid(s.pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove(ensureDataSubdir("llama") / "llama-server.pid", ec);
    s = State{};
    publishLlmPort(0);
}

void shutdown() {
    std::lock_guard<std::mutex> lock(mutex());
    stop();
}

bool probeHealth(std::uint16_t port) {
    if (port == 0) return false;
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(0, 500000);
    client.set_read_timeout(1, 500000);
    const auto result = client.Get("/health");
    return result && result->status == 200;
}

int waitReady(std::int64_t timeoutMs) {
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        std::uint16_t port = 0;
        {
            std::lock_guard<std::mutex> lock(mutex());
            if (state().port == 0 || !isRunning()) {
                stop();
                return 2;
            }
            port = state().port;
        }
        if (probeHealth(port)) return 0;
        if (gStopping || std::chrono::steady_clock::now() - begin >= std::chrono::milliseconds(timeoutMs)) return 1;
        pause(std::chrono::milliseconds(250));
    }
}

LlmStartResult start(const std::string& requestedModel, const std::string& requestedBackend) {
    std::lock_guard<std::mutex> lock(mutex());
    const EngineConfig config = engineConfig();
    if (!config.external_server_allowed) {
        return failure(403, "This build does not run an external llama-server; the app uses its built-in model path");
    }
    const LlmHardwareInfo hardware = cachedHardwareInfo();
    const fs::path models = llmModelsDir(config);
    const std::string name = chooseModelName(requestedModel, config.llm_default_model, listModelFiles(models));
    if (name.empty()) return failure(500, "No .gguf model found in " + models.string());
    if (!isValidModelName(name)) return failure(400, "Invalid model name");
    const fs::path modelPath = models / name;
    std::error_code ec;
    const auto status = fs::status(modelPath, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("model file", modelPath, ec);
    if (!fs::is_regular_file(status)) return failure(500, "Model file not found: " + name);

    std::uint64_t size = fs::file_size(modelPath, ec);
    if (ec) size = 0;
    const std::uint64_t need = size + 536870912ull + std::max<std::uint64_t>(size / 2, 536870912ull);
    const auto memory = daw::checkSttMemory("The model " + name, need, availableMemoryBytes());
    if (!memory.ok) return failure(507, memory.message);

    const std::string backend = selectBackend(requestedBackend, hardware);
    const std::string key = backend == "degraded_cpu" ? "cpu" : backend;
    const fs::path first = llamaServerPathFor(config, key);
    const fs::path second = defaultLlamaServerPath(config);
    fs::path executable;
    for (const auto& candidate : {first, second}) {
        if (!candidate.empty() && fs::is_regular_file(candidate, ec)) {
            executable = candidate;
            break;
        }
    }
    if (executable.empty()) {
        return failure(500, "llama-server not found for backend '" + key + "': " + first.string() + " or " +
                                second.string() +
                                " (set DAW_LLAMA_SERVER[_CUDA|_VULKAN|_CPU] or llama_server[_cuda|_vulkan|_cpu] in "
                                "engine.ini)");
    }
    // The file that was hashed is the file that runs: both go through this descriptor.
    const int exeFd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string digest = exeFd >= 0 ? sha256FdHex(exeFd) : std::string();
    if (!isPinnedBuild(digest, config)) {
        if (exeFd >= 0) ::close(exeFd);
        return failure(403, "llama-server at " + executable.string() +
                                " is not a pinned build (SHA-256 not on the allow-list); refusing to run it");
    }

    stop();

    const std::uint16_t first_port = config.llm_port;
    std::uint16_t port = 0;
    for (std::uint32_t p = first_port; p <= 65535u && p <= first_port + 50u; ++p) {
        if (p != 0 && isPortFree(static_cast<std::uint16_t>(p))) {
            port = static_cast<std::uint16_t>(p);
            break;
        }
    }
    if (port == 0) {
        ::close(exeFd);
        return failure(500, "No free port for llama-server near " + std::to_string(first_port));
    }

    const std::string apiKey = randomKey();
    std::vector<std::string> args = commandLine(modelPath.string(), backend, port);
    args.insert(args.begin(), executable.string());
    std::vector<std::string> engineEnv;
    for (char** e = environ; *e != nullptr; ++e) engineEnv.emplace_back(*e);
    std::vector<std::string> env = childEnvironment(engineEnv, apiKey);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string workdir = executable.parent_path().string();
    // A binary runs from the very descriptor that was hashed. A script (a "#!" wrapper) cannot:
    // its interpreter would be handed a descriptor that closes on exec, and the wrapper would not
    // find the files beside it; it runs from the path that was hashed instead.
    char magic[4] = {};
    const bool elf = ::pread(exeFd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
    const std::string exePath = executable.string();
    auto startFailure = [&](int err) {
        std::string cause = err == EACCES ? "not executable"
                            : err == ENOENT ? (elf ? "its program loader was not found" : "interpreter not found")
                            : err == ENOEXEC ? "not a program this system can run"
                                             : std::string(std::strerror(err));
        return failure(500, "Could not start llama-server at " + exePath + ": " + cause);
    };

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(exeFd);
        return failure(500, "Could not start llama-server (errno " + std::to_string(err) + ")");
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Sockets of the engine made without close-on-exec must not stay open in the child.
        ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        if (::chdir(workdir.c_str()) != 0) {}
        if (elf) ::fexecve(exeFd, argv.data(), envp.data());
        else ::execve(exePath.c_str(), argv.data(), envp.data());
        const int err = errno;
        if (::write(report[1], &err, sizeof err) < 0) {}
        ::_exit(127);
    }
    const int forkErr = errno;
    ::close(report[1]);
    ::close(exeFd);
    if (pid < 0) {
        ::close(report[0]);
        return failure(500, "Could not start llama-server (errno " + std::to_string(forkErr) + ")");
    }
    ::setpgid(pid, pid);
    int execErr = 0;
    const ssize_t got = ::read(report[0], &execErr, sizeof execErr);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof execErr)) {
        ::waitpid(pid, nullptr, 0);
        return startFailure(execErr);
    }

    State& s = state();
    s.pid = pid;
    s.exited = false;
    s.activeModel = name;
    s.backend = backend;
    s.apiKey = apiKey;
    s.port = port;
    publishLlmPort(port);
    return LlmStartResult{true, 200, {}};
}

}  // namespace LlmServer

namespace http_api {

void handleLlmStart(const httplib::Request& request, httplib::Response& response) {
    std::string backend, model;
    bool waitReady = true;
    std::int64_t timeoutMs = 45000;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object()) {
        if (auto it = body.find("backend"); it != body.end() && it->is_string()) backend = it->get<std::string>();
        if (auto it = body.find("model"); it != body.end() && it->is_string()) model = it->get<std::string>();
        if (auto it = body.find("waitReady"); it != body.end() && it->is_boolean()) waitReady = it->get<bool>();
        if (auto it = body.find("readyTimeoutMs"); it != body.end()) {
            if (it->is_number_unsigned()) timeoutMs = static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 300000));
            else if (it->is_number_integer()) timeoutMs = std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 300000);
        }
    }
    const LlmStartResult result = LlmServer::start(model, backend);
    if (!result.ok) {
        response.status = result.status;
        sendJson(response, {{"error", result.error}, {"ok", false}});
        return;
    }
    bool ready = false;
    if (waitReady) {
        const int outcome = LlmServer::waitReady(timeoutMs);
        if (outcome == 2) {
            response.status = 500;
            sendJson(response, {{"error", "llama-server exited during startup"}, {"ok", false}});
            return;
        }
        ready = outcome == 0;
    }
    std::lock_guard<std::mutex> lock(LlmServer::mutex());
    const auto& s = LlmServer::state();
    sendJson(response, {{"apiKey", s.apiKey},
                        {"backend", s.backend},
                        {"model", s.activeModel},
                        {"ok", true},
                        {"port", s.port},
                        {"ready", ready}});
}

void handleLlmStop(const httplib::Request&, httplib::Response& response) {
    {
        std::lock_guard<std::mutex> lock(LlmServer::mutex());
        LlmServer::stop();
    }
    sendJson(response, {{"ok", true}});
}

void llmStatusJson(const httplib::Request&, httplib::Response& response) {
    const LlmHardwareInfo hardware = cachedHardwareInfo();
    nlohmann::json answer;
    bool online = false;
    std::uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(LlmServer::mutex());
        auto& s = LlmServer::state();
        if (!s.activeModel.empty() && !LlmServer::isRunning()) LlmServer::stop();
        online = !s.activeModel.empty();
        port = online ? s.port : LlmServer::engineConfig().llm_port;
        answer = {{"activeModel", s.activeModel},
                  {"backend", online ? s.backend : llmBackendName(hardware.hasNvidia, hardware.hasAmd, hardware.hasMetal)},
                  {"controlAvailable", true},
                  {"cpuName", hardware.cpuName},
                  {"gpuName", hardware.gpuName},
                  {"online", online},
                  {"port", port}};
        if (online) answer["apiKey"] = s.apiKey;
    }
    answer["ready"] = online && LlmServer::probeHealth(port);
    sendJson(response, answer);
}

void hardwareJson(const httplib::Request&, httplib::Response& response) {
    const LlmHardwareInfo h = cachedHardwareInfo();
    const EngineConfig config = LlmServer::engineConfig();
    sendJson(response, {{"availableMemoryBytes", availableMemoryBytes()},
                        {"backend", llmBackendName(h.hasNvidia, h.hasAmd, h.hasMetal)},
                        {"controlAvailable", true},
                        {"cpuName", h.cpuName},
                        {"externalServerAllowed", config.external_server_allowed},
                        {"gpuName", h.gpuName},
                        {"hasAmd", h.hasAmd},
                        {"hasMetal", h.hasMetal},
                        {"hasNvidia", h.hasNvidia},
                        {"totalMemoryBytes", totalMemoryBytes()}});
}

void modelsJson(const httplib::Request&, httplib::Response& response) {
    const EngineConfig config = LlmServer::engineConfig();
    const fs::path folder = llmModelsDir(config);
    std::error_code ec;
    std::vector<std::string> names;
    if (fs::is_directory(folder, ec)) names = listModelFiles(folder);
    sendJson(response, {{"defaultModel", chooseModelName("", config.llm_default_model, names)}, {"models", names}});
}

}  // namespace http_api
