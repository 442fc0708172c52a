#pragma once
// The engine's one manager of the local language-model server (llama-server), a child process:
// it picks the backend, the model and a free port, checks that the model fits in memory and
// that the executable is an allowed build, starts the child with its own API key and a minimal
// environment, waits for its health answer and stops it again. The routes under /api/llm read
// its state; the proxy forwards to it.
//
// All state sits behind one mutex. A process-wide stop flag, raised while the HTTP API stops,
// ends readiness waits and cancels proxied requests so that stopping never waits on the child.

#include "base/engine_config.h"
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>


namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

struct LlmStartResult {
    bool ok = false;
    int status = 500;
    std::string error;
};

struct LlmHardwareInfo {
    bool hasNvidia = false;
    bool hasAmd = false;
    bool hasMetal = false;
    std::string gpuName = "Unknown";
    std::string cpuName = "Unknown CPU";
};

namespace LlmServer {

struct State {
    pid_t pid = 0;          // the child, also its process group; 0 when stopped
    bool exited = false;    // the child has been reaped
    std::string activeModel;
    std::string backend;
    std::string apiKey;
    std::uint16_t port = 0;
};

std::mutex& mutex();
State& state();  // under mutex()

LlmStartResult start(const std::string& model, const std::string& backend);
void stop();  // caller holds mutex()
void shutdown();
bool isRunning();  // caller holds mutex()
// 0 ready, 1 timed out with the child alive, 2 no child (the state is cleared).
int waitReady(std::int64_t timeoutMs);
bool probeHealth(std::uint16_t port);

// The engine configuration the HTTP API was started with (its start hands it over); the
// service reads its models folder, default model, port and build rules from it.
void setEngineConfig(const EngineConfig& config);
EngineConfig engineConfig();

// Raised by the HTTP API's stop; cleared by its start.
void setStopping(bool stopping);
bool stopping();

std::string selectBackend(const std::string& requested, const LlmHardwareInfo& hardware);
std::vector<std::string> commandLine(const std::string& modelPath, const std::string& backend, std::uint16_t port);
// The child's environment: PATH, HOME, LANG, the GPU runtime variables and LLAMA_API_KEY, sorted
// without regard to case. Nothing else of the engine's environment (its DAW_* secrets above
// all) reaches the child.
std::vector<std::string> childEnvironment(const std::vector<std::string>& engineEnvironment, const std::string& apiKey);
bool isPinnedBuild(const std::string& digest, const EngineConfig& config);

}  // namespace LlmServer

void publishLlmPort(int port);
int publishedLlmPort();

LlmHardwareInfo probeGpuAndCpu();
LlmHardwareInfo cachedHardwareInfo();
std::string llmBackendName(bool hasNvidia, bool hasAmd, bool hasMetal);
std::string normalizeBackendName(const std::string& name);
std::vector<std::string> listModelFiles(const std::filesystem::path& folder);
std::string chooseModelName(const std::string& requested, const std::string& configuredDefault,
                            std::vector<std::string> names);
bool isValidModelName(const std::string& name);
bool caseInsensitiveLess(const std::string& a, const std::string& b);
// 64 lowercase hex digits, or empty when the file cannot be read.
std::string sha256FileHex(const std::filesystem::path& path);
std::string sha256FdHex(int fd);

namespace http_api {
void handleLlmStart(const httplib::Request& request, httplib::Response& response);
void handleLlmStop(const httplib::Request& request, httplib::Response& response);
void llmStatusJson(const httplib::Request& request, httplib::Response& response);
void hardwareJson(const httplib::Request& request, httplib::Response& response);
void modelsJson(const httplib::Request& request, httplib::Response& response);
void handleLlmProxy(const httplib::Request& request, httplib::Response& response);
// Cancels every proxied request in flight (used while stopping).
void cancelProxiedRequests();
}  // namespace http_api
