#include "base/data_paths.h"

#include "base/engine_config.h"
#include "base/durable_write.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
fs::path& dataDirOverride() {
    static fs::path p;
    return p;
}

void createQuietly(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Something exists under the name; a state that cannot be read counts as absent.
bool somethingExists(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

const char* const kMarkerName = ".legacy_migrated";

}  // namespace

std::string getEnvString(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

fs::path userProfileDir() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const std::string value = getEnvString(name);
        if (!value.empty()) return fs::path(value);
    }
    return fs::path(".");
}

void setDataDirOverride(const fs::path& path) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    dataDirOverride() = path;
}

fs::path engineDataDir() {
    fs::path dir;
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        dir = dataDirOverride();
    }
    if (dir.empty()) {
        const std::string fromEnv = getEnvString("DAW_DATA_DIR");
        if (!fromEnv.empty()) {
            dir = fs::path(fromEnv);
        } else {
            // The per-user data base: $XDG_DATA_HOME, else its default under $HOME; the config
            // base stands in only when there is no home to put the default under.
            fs::path base;
            const std::string dataHome = getEnvString("XDG_DATA_HOME");
            const std::string configHome = getEnvString("XDG_CONFIG_HOME");
            if (!dataHome.empty()) base = dataHome;
            else if (!getEnvString("HOME").empty()) base = userProfileDir() / ".local" / "share";
            else if (!configHome.empty()) base = configHome;
            else base = userProfileDir() / ".local" / "share";
            dir = base / "Quillmere" / "Engine";
        }
    }
    createQuietly(dir);
    return dir;
}

fs::path ensureDataSubdir(const std::string& name) {
    fs::path dir = engineDataDir() / name;
    createQuietly(dir);
    return dir;
}

fs::path engineIniPath() {
    const std::string fromEnv = getEnvString("DAW_CONFIG");
    if (!fromEnv.empty()) return fs::path(fromEnv);
    return engineDataDir() / "engine.ini";
}

fs::path engineModuleDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

fs::path vst3DirFor(const EngineConfig& config) {
    return config.vst3_dir.empty() ? defaultVst3Dir() : fs::path(config.vst3_dir);
}

fs::path defaultVst3Dir() { return fs::path("/usr/lib/vst3"); }

fs::path defaultLlamaServerPath(const EngineConfig& config) {
    if (!config.llama_server.empty()) return fs::path(config.llama_server);
    return engineDataDir() / "llama" / "llama-server";
}

fs::path llamaServerPathFor(const EngineConfig& config, const std::string& backend) {
    const std::string normalised = (backend == "cuda" || backend == "vulkan") ? backend : "cpu";
    const std::string& configured = normalised == "cuda"     ? config.llama_server_cuda
                                    : normalised == "vulkan" ? config.llama_server_vulkan
                                                             : config.llama_server_cpu;
    if (!configured.empty()) return fs::path(configured);
    const fs::path llama = ensureDataSubdir("llama");
    return llama / normalised / "llama-server";
}

fs::path llmModelsDir(const EngineConfig& config) {
    if (!config.llm_models_dir.empty()) return fs::path(config.llm_models_dir);
    return engineDataDir() / "models" / "llm";
}

std::string findSttModelDir(const EngineConfig& config) {
    static const char* const candidates[] = {"parakeet-tdt-0.6b-v2-int8", "parakeet-tdt-110m-int8"};
    fs::path base;
    if (!config.stt_model_dir.empty()) {
        base = fs::path(config.stt_model_dir);
        if (isRegularFile(base / "tokens.txt")) return config.stt_model_dir;
    } else {
        base = ensureDataSubdir("models") / "stt";
    }
    for (const char* candidate : candidates) {
        const fs::path dir = base / candidate;
        if (isRegularFile(dir / "tokens.txt") && isRegularFile(dir / "encoder.int8.onnx")) return dir.string();
    }
    if (!config.stt_model_dir.empty()) return config.stt_model_dir;
    return (base / candidates[1]).string();
}

fs::path scanTakeFolders(const fs::path& folder, const std::string& baseName, const std::string& tag) {
    const fs::path takeFolder = folder / baseName;
    fs::create_directories(takeFolder);
    const std::string prefix = baseName + "_" + tag + "_take_";
    unsigned long long largest = 0;
    for (const auto& entry : fs::directory_iterator(takeFolder)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& p = entry.path();
        if (p.extension() != ".wav") continue;
        const std::string stem = p.stem().string();
        if (stem.size() <= prefix.size() || stem.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = stem.substr(prefix.size());
        if (number.size() > 18 || number.find_first_not_of("0123456789") != std::string::npos) continue;
        largest = std::max(largest, std::stoull(number));
    }
    char name[32];
    std::snprintf(name, sizeof name, "%02llu", largest + 1);
    return takeFolder / (prefix + name + ".wav");
}

std::string formatLocalTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::uint64_t availableMemoryBytes() {
    const std::string forced = getEnvString("DAW_TEST_AVAILABLE_MEMORY_BYTES");
    if (!forced.empty()) {
        std::uint64_t value = 0;
        for (char c : forced) {
            if (c < '0' || c > '9') break;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    }
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return 0;
}

std::uint64_t totalMemoryBytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

namespace engine_host {

fs::path projectsDir() { return engineDataDir() / "projects"; }
fs::path importsDir() { return engineDataDir() / "imports"; }

}  // namespace engine_host

const std::vector<std::string>& dataSubdirNames() {
    static const std::vector<std::string> names = {"projects", "imports", "livesessions", "archives", "presets"};
    return names;
}

const std::vector<std::string>& dataFileNames() {
    static const std::vector<std::string> names = {"vst3_plugin_cache.tsv", "daw_native_devices.ini"};
    return names;
}

bool hasLegacyData(const fs::path& source) {
    std::error_code ec;
    for (const auto& name : dataSubdirNames()) {
        if (fs::is_directory(source / name, ec)) return true;
    }
    for (const auto& name : dataFileNames()) {
        if (fs::is_regular_file(source / name, ec)) return true;
    }
    return false;
}

void copyLegacyFile(const fs::path& source, const fs::path& target, LegacyImportReport& report) {
    if (somethingExists(target)) {
        ++report.alreadyPresent;
        return;
    }
    createQuietly(target.parent_path());
    std::error_code ec;
    if (fs::copy_file(source, target, fs::copy_options::none, ec)) {
        ++report.copied;
    } else {
        report.errors.push_back(source.string() + ": " + ec.message());
    }
}

void migrateLegacyIniKeys(const fs::path& source, const fs::path& target, LegacyImportReport& report) {
    if (somethingExists(target)) {
        ++report.alreadyPresent;
        return;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        report.errors.push_back(source.string() + ": cannot read");
        return;
    }
    std::string kept;
    std::string line;
    while (std::getline(in, line, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("WhisperModelPath=", 0) == 0) continue;
        kept += line;
        kept += '\n';
    }
    // A write that fails part-way must not count as copied: the marker would then stop the retry.
    std::string message;
    if (!daw::writeFileAtomically(target, kept, message)) {
        report.errors.push_back(target.string() + ": cannot write (" + message + ")");
        return;
    }
    ++report.copied;
}

void importLegacyData(LegacyImportReport& report, const fs::path& source, const fs::path& target) {
    report = LegacyImportReport{};
    if (source.empty() || target.empty()) return;
    std::error_code ec;
    if (fs::exists(source, ec) && fs::exists(target, ec) && fs::equivalent(source, target, ec)) return;
    if (!hasLegacyData(source)) return;
    report.ran = true;
    createQuietly(target);

    for (const auto& name : dataSubdirNames()) {
        const fs::path from = source / name;
        if (!fs::is_directory(from, ec)) continue;
        const fs::path to = target / name;
        createQuietly(to);
        std::error_code walkError;
        const fs::path canonicalFrom = fs::canonical(from, walkError);
        if (!walkError) {
            fs::recursive_directory_iterator it(canonicalFrom, fs::directory_options::skip_permission_denied,
                                                walkError);
            const fs::recursive_directory_iterator end;
            while (!walkError && it != end) {
                // The walk starts at the canonical folder and follows no links, so every entry
                // lies below it; symbolic links are passed over, which keeps the copy inside
                // the data folder whatever a link points at.
                const fs::path entry = it->path();
                const fs::path relative = entry.lexically_relative(canonicalFrom);
                std::error_code statError;
                const auto status = it->symlink_status(statError);
                if (!statError) {
                    if (fs::is_directory(status)) createQuietly(to / relative);
                    else if (fs::is_regular_file(status)) copyLegacyFile(entry, to / relative, report);
                }
                it.increment(walkError);
            }
        }
        if (walkError) report.errors.push_back(from.string() + ": " + walkError.message());
    }

    for (const auto& name : dataFileNames()) {
        const fs::path from = source / name;
        if (!fs::is_regular_file(from, ec)) continue;
        if (name == "daw_native_devices.ini") migrateLegacyIniKeys(from, target / name, report);
        else copyLegacyFile(from, target / name, report);
    }

    if (report.errors.empty()) {
        std::string message;
        if (!daw::writeFileAtomically(target / kMarkerName, "migrated from " + source.string() + "\n", message)) {
            report.errors.push_back("could not write the migration marker: " + message);
        }
    }
}

void runLegacyMigrationOnce(LegacyImportReport& report) {
    const fs::path target = engineDataDir();
    report = LegacyImportReport{};
    if (somethingExists(target / kMarkerName)) return;
    const std::string fromEnv = getEnvString("DAW_LEGACY_DIR");
    const fs::path source = fromEnv.empty() ? engineModuleDir() : fs::path(fromEnv);
    importLegacyData(report, source, target);
}
