#pragma once
// The engine's start configuration: one record built from four layers, each overriding the one
// before: built-in defaults, engine.ini, DAW_* environment variables and the command line given
// to the start operation. One copy is kept for the whole process behind a lock; every reader
// takes its own copy.
//
// Configuration problems are never reported: unknown keys, invalid values, options missing their
// value and unrecognised arguments are passed over and leave what the lower layer gave.

#include <cstdint>
#include <string>
#include <vector>

struct EngineConfig {
    std::string ws_token;
    std::string bind = "127.0.0.1";
    std::uint16_t osc_port = 0;
    bool osc_any_interface = false;
    // IPv4 addresses of other machines whose OSC the control surface obeys when it listens on
    // the network; without any, it still obeys only this machine.
    std::vector<std::string> osc_allowed_senders;
    std::string osc_feedback_host;
    std::uint16_t osc_feedback_port = 0;
    std::uint16_t port = 39999;
    std::uint16_t telemetry_port = 40000;
    std::uint16_t http_port = 9846;
    bool enable_http = true;
    std::vector<std::string> allowed_origins;
    bool null_audio = false;
    bool plugin_isolation = false;
    bool plugin_sandbox = true;
    std::string stt_model_dir;
    std::string stt_recognizer_lib;  // absolute path of the speech recogniser library
    std::string ffmpeg = "ffmpeg";
    std::string llama_server;
    std::string llama_server_cuda;
    std::string llama_server_vulkan;
    std::string llama_server_cpu;
    std::string llm_models_dir;
    std::string llm_default_model = "qwen2.5-0.5b-instruct-q4_k_m.gguf";
    bool external_server_allowed = false;
    std::vector<std::string> llama_server_digests;
    std::uint16_t llm_port = 58080;
    std::string vst3_dir;
    std::string server_url;
    std::string server_pin;
    bool server_session_handshake = false;
    std::string hls_upload_url;
    std::string hls_publish_token;
    bool hls_archive = true;
    bool voice_lean = false;
    std::string performer_credential;
    std::int32_t call_input = -1;

    void setDefaults();
    // Applies one engine.ini key (exact, lowercase). False for a key that is not one of ours.
    bool setKey(const std::string& key, const std::string& value);
    void loadIniFile(const std::string& text);
    // Applies the first set, non-empty variable of the list to the key.
    void applyEnvVar(const std::string& key, const std::vector<const char*>& names);
    void applyEnvironment();

    // Applies the command line to `config`; returns the arguments it did not recognise.
    static std::vector<std::string> parseCommandLine(EngineConfig& config,
                                                     const std::vector<std::string>& args);
    // Builds from all four layers, stores the result as the current configuration and returns
    // the unrecognised arguments.
    static std::vector<std::string> reload(const std::vector<std::string>& args);
};

bool parseBoolValue(const std::string& text, bool current);
bool parsePortValue(const std::string& text, std::uint16_t& port);
void splitConfigList(const std::string& text, std::vector<std::string>& list);

// Handles --data-dir and --config, finds engine.ini and returns defaults + file + environment.
EngineConfig resolveConfigFile(const std::vector<std::string>& args);

EngineConfig currentEngineConfig();
void setCurrentEngineConfig(const EngineConfig& config);

namespace engine_host {
// Spaces, tabs, CR and LF removed at both ends.
std::string splitWhitespace(const std::string& text);
}  // namespace engine_host
