#include "base/engine_config.h"

#include "base/ascii_text.h"
#include "base/data_paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

namespace engine_host {

std::string splitWhitespace(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace engine_host

using engine_host::splitWhitespace;

namespace {


bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Decimal integer with optional leading white space and sign. `whole` demands that nothing
// follows the digits. Returns false when there are no digits or the value leaves `long long`.
bool parseLeadingInteger(const std::string& text, bool whole, long long& out) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    unsigned long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 0xFFFFFFFFFFull) return false;  // far beyond every range we accept
        ++i;
    }
    if (i == digitsStart) return false;
    if (whole && i != text.size()) return false;
    out = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    return true;
}

struct EnvRow {
    const char* key;
    std::vector<const char*> names;
};

// Rows in the order in which the environment is applied.
const std::vector<EnvRow>& environmentRows() {
    static const std::vector<EnvRow> rows = {
        {"ws_token", {"DAW_WS_TOKEN"}},
        {"bind", {"DAW_BIND_ADDRESS"}},
        {"port", {"DAW_PORT"}},
        {"telemetry_port", {"DAW_TELEMETRY_PORT"}},
        {"http_port", {"DAW_HTTP_PORT"}},
        {"allowed_origins", {"DAW_ALLOWED_ORIGINS"}},
        {"osc_allowed_senders", {"DAW_OSC_ALLOWED_SENDERS"}},
        {"null_audio", {"DAW_NULL_AUDIO"}},
        {"plugin_isolation", {"DAW_PLUGIN_ISOLATION"}},
        {"plugin_sandbox", {"DAW_PLUGIN_SANDBOX"}},
        {"stt_model_dir", {"DAW_STT_MODEL_DIR"}},
        {"stt_recognizer_lib", {"DAW_STT_RECOGNIZER_LIB"}},
        {"ffmpeg", {"DAW_FFMPEG", "FFMPEG_PATH"}},
        {"llama_server", {"DAW_LLAMA_SERVER"}},
        {"llama_server_cuda", {"DAW_LLAMA_SERVER_CUDA"}},
        {"llama_server_vulkan", {"DAW_LLAMA_SERVER_VULKAN"}},
        {"llama_server_cpu", {"DAW_LLAMA_SERVER_CPU"}},
        {"llm_models_dir", {"DAW_LLM_MODELS_DIR"}},
        {"llm_default_model", {"DAW_LLM_DEFAULT_MODEL"}},
        {"llm_port", {"DAW_LLM_PORT"}},
        {"vst3_dir", {"DAW_VST3_DIR"}},
        {"server_url", {"DAW_SERVER_URL"}},
        {"server_pin", {"DAW_SERVER_PIN"}},
        {"server_session_handshake", {"DAW_SERVER_SESSION_HANDSHAKE"}},
        {"hls_upload_url", {"DAW_HLS_UPLOAD_URL"}},
        {"hls_publish_token", {"DAW_HLS_PUBLISH_TOKEN"}},
        {"hls_archive", {"DAW_HLS_ARCHIVE"}},
        {"voice_lean", {"DAW_VOICE_LEAN"}},
        {"performer_credential", {"DAW_PERFORMER_CREDENTIAL"}},
        {"call_input", {"DAW_CALL_INPUT"}},
    };
    return rows;
}

// Command-line options that take the next argument as the value of an engine.ini key.
const std::map<std::string, const char*>& valueOptions() {
    static const std::map<std::string, const char*> options = {
        {"--ws-token", "ws_token"},
        {"--bind", "bind"},
        {"-b", "bind"},
        {"--port", "port"},
        {"-p", "port"},
        {"--telemetry-port", "telemetry_port"},
        {"--http-port", "http_port"},
        {"--osc-port", "osc_port"},
        {"--osc-allowed-senders", "osc_allowed_senders"},
        {"--osc-feedback-host", "osc_feedback_host"},
        {"--osc-feedback-port", "osc_feedback_port"},
        {"--allowed-origin", "allowed_origins"},
        {"--stt-model-dir", "stt_model_dir"},
        {"--stt-recognizer-lib", "stt_recognizer_lib"},
        {"--ffmpeg", "ffmpeg"},
        {"--llama-server", "llama_server"},
        {"--llama-server-cuda", "llama_server_cuda"},
        {"--llama-server-vulkan", "llama_server_vulkan"},
        {"--llama-server-cpu", "llama_server_cpu"},
        {"--llm-models-dir", "llm_models_dir"},
        {"--llm-default-model", "llm_default_model"},
        {"--llm-port", "llm_port"},
        {"--vst3-dir", "vst3_dir"},
        {"--server-url", "server_url"},
        {"--server-pin", "server_pin"},
        {"--hls-upload-url", "hls_upload_url"},
        {"--hls-publish-token", "hls_publish_token"},
        {"--hls-archive", "hls_archive"},
        {"--voice-lean", "voice_lean"},
        {"--performer-credential", "performer_credential"},
        {"--call-input", "call_input"},
    };
    return options;
}

std::mutex& configMutex() {
    static std::mutex m;
    return m;
}
EngineConfig& storedConfig() {
    static EngineConfig config;
    return config;
}
bool storedLoaded = false;  // guarded by configMutex()

}  // namespace

bool parseBoolValue(const std::string& text, bool current) {
    const std::string word = qm::asciiLower(splitWhitespace(text));
    if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
    if (word == "0" || word == "false" || word == "no" || word == "off") return false;
    return current;
}

bool parsePortValue(const std::string& text, std::uint16_t& port) {
    if (text.empty()) return false;
    long long value = 0;
    if (!parseLeadingInteger(text, /*whole=*/true, value)) return false;
    if (value < 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

void splitConfigList(const std::string& text, std::vector<std::string>& list) {
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = splitWhitespace(text.substr(start, comma - start));
        if (!item.empty()) list.push_back(std::move(item));
        start = comma + 1;
    }
}

void EngineConfig::setDefaults() { *this = EngineConfig{}; }

bool EngineConfig::setKey(const std::string& key, const std::string& value) {
    auto text = [&](std::string& field) { field = value; };
    auto textNotEmpty = [&](std::string& field) {
        if (!value.empty()) field = value;
    };
    auto boolean = [&](bool& field) { field = parseBoolValue(value, field); };
    auto portField = [&](std::uint16_t& field) { parsePortValue(value, field); };

    if (key == "ws_token") text(ws_token);
    else if (key == "bind") textNotEmpty(bind);
    else if (key == "port") portField(port);
    else if (key == "telemetry_port") portField(telemetry_port);
    else if (key == "http_port") portField(http_port);
    else if (key == "enable_http") boolean(enable_http);
    else if (key == "osc_port") portField(osc_port);
    else if (key == "osc_allowed_senders") splitConfigList(value, osc_allowed_senders);
    else if (key == "osc_feedback_host") text(osc_feedback_host);
    else if (key == "osc_feedback_port") portField(osc_feedback_port);
    else if (key == "allowed_origins") splitConfigList(value, allowed_origins);
    else if (key == "null_audio") boolean(null_audio);
    else if (key == "plugin_isolation") boolean(plugin_isolation);
    else if (key == "plugin_sandbox") boolean(plugin_sandbox);
    else if (key == "stt_model_dir") text(stt_model_dir);
    else if (key == "stt_recognizer_lib") text(stt_recognizer_lib);
    else if (key == "ffmpeg") textNotEmpty(ffmpeg);
    else if (key == "llama_server") text(llama_server);
    else if (key == "llama_server_cuda") text(llama_server_cuda);
    else if (key == "llama_server_vulkan") text(llama_server_vulkan);
    else if (key == "llama_server_cpu") text(llama_server_cpu);
    else if (key == "llm_models_dir") text(llm_models_dir);
    else if (key == "llm_default_model") textNotEmpty(llm_default_model);
    else if (key == "llm_port") {
        std::uint16_t candidate = 0;
        bool digitsOnly = !value.empty();
        for (char c : value) digitsOnly = digitsOnly && c >= '0' && c <= '9';
        if (digitsOnly && parsePortValue(value, candidate) && candidate != 0) llm_port = candidate;
    } else if (key == "vst3_dir") text(vst3_dir);
    else if (key == "server_url") textNotEmpty(server_url);
    else if (key == "server_pin") text(server_pin);
    else if (key == "server_session_handshake") boolean(server_session_handshake);
    else if (key == "hls_upload_url") textNotEmpty(hls_upload_url);
    else if (key == "hls_publish_token") text(hls_publish_token);
    else if (key == "hls_archive") boolean(hls_archive);
    else if (key == "voice_lean") boolean(voice_lean);
    else if (key == "performer_credential") text(performer_credential);
    else if (key == "call_input") {
        long long number = 0;
        if (parseLeadingInteger(value, /*whole=*/false, number) && number >= INT32_MIN && number <= INT32_MAX) {
            call_input = static_cast<std::int32_t>(number < -1 ? -1 : (number > 255 ? 255 : number));
        }
    } else {
        return false;
    }
    return true;
}

void EngineConfig::loadIniFile(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line, '\n')) {
        line = splitWhitespace(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        setKey(qm::asciiLower(splitWhitespace(line.substr(0, eq))), splitWhitespace(line.substr(eq + 1)));
    }
}

void EngineConfig::applyEnvVar(const std::string& key, const std::vector<const char*>& names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            setKey(key, value);
            return;
        }
    }
}

void EngineConfig::applyEnvironment() {
    for (const auto& row : environmentRows()) applyEnvVar(row.key, row.names);
}

EngineConfig resolveConfigFile(const std::vector<std::string>& args) {
    std::string configFile;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--data-dir") setDataDirOverride(args[i + 1]);
        else if (args[i] == "--config") configFile = args[i + 1];
    }
    const std::filesystem::path path = configFile.empty() ? engineIniPath() : std::filesystem::path(configFile);

    EngineConfig config;
    config.setDefaults();
    std::ifstream in(path, std::ios::binary);
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        config.loadIniFile(text);
    }
    config.applyEnvironment();
    return config;
}

std::vector<std::string> EngineConfig::parseCommandLine(EngineConfig& config, const std::vector<std::string>& args) {
    std::vector<std::string> unrecognised;
    const auto& options = valueOptions();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasNext = i + 1 < args.size();
        if (arg == "--no-http") config.enable_http = false;
        else if (arg == "--osc-allow-network") config.osc_any_interface = true;
        else if (arg == "--null-audio") config.null_audio = true;
        else if (arg == "--server-session-handshake") config.server_session_handshake = true;
        else if (arg == "--plugin-isolation") config.plugin_isolation = true;
        else if (arg == "--no-plugin-isolation") config.plugin_isolation = false;
        else if (arg == "--plugin-sandbox") config.plugin_sandbox = true;
        else if (arg == "--no-plugin-sandbox") config.plugin_sandbox = false;
        else if (arg == "--direct-distribution") config.external_server_allowed = true;
        else if (arg == "--llama-server-sha256") {
            if (hasNext) splitConfigList(args[++i], config.llama_server_digests);
        } else if (arg == "--data-dir" || arg == "--config") {
            if (hasNext) ++i;
        } else if (auto it = options.find(arg); it != options.end()) {
            if (hasNext) config.setKey(it->second, args[++i]);
        } else {
            unrecognised.push_back(arg);
        }
    }
    return unrecognised;
}

std::vector<std::string> EngineConfig::reload(const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(configMutex());
    EngineConfig config = resolveConfigFile(args);
    auto unrecognised = parseCommandLine(config, args);
    storedConfig() = std::move(config);
    storedLoaded = true;
    return unrecognised;
}

EngineConfig currentEngineConfig() {
    std::lock_guard<std::mutex> lock(configMutex());
    if (!storedLoaded) {
        storedConfig() = resolveConfigFile({});
        storedLoaded = true;
    }
    return storedConfig();
}

void setCurrentEngineConfig(const EngineConfig& config) {
    std::lock_guard<std::mutex> lock(configMutex());
    storedConfig() = config;
    storedLoaded = true;
}
