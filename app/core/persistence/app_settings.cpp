#include "persistence/app_settings.h"

#include "platform/log.h"

#include <cmath>
#include <filesystem>

#include "persistence/file_key_value_store.h"

namespace qm::persistence {
namespace {

using Json = nlohmann::json;
constexpr const char* kModes[] = {"localProcess", "localFfi", "remote"};

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

const Json* member(const Json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

void readText(const Json& o, const char* key, std::string& out) {
    if (auto v = member(o, key); v && v->is_string()) out = v->get<std::string>();
}
void readFlag(const Json& o, const char* key, bool& out) {
    if (auto v = member(o, key); v && v->is_boolean()) out = v->get<bool>();
}
std::optional<int> port(const Json& o, const char* key) {
    auto v = member(o, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    const auto n = v->get<long long>();
    if (n < 1 || n > 65535) return std::nullopt;
    return static_cast<int>(n);
}
void readPort(const Json& o, const char* key, int& out) {
    if (auto p = port(o, key)) out = *p;
}
std::vector<std::string> texts(const Json& list, bool keepEmpty) {
    std::vector<std::string> out;
    for (const auto& e : list)
        if (e.is_string() && (keepEmpty || !e.get<std::string>().empty())) out.push_back(e.get<std::string>());
    return out;
}

}  // namespace

const char* connectionModeName(ConnectionMode mode) { return kModes[static_cast<int>(mode)]; }

ConnectionMode parseConnectionMode(const std::string& name, ConnectionMode fallback) {
    for (int i = 0; i < 3; ++i)
        if (name == kModes[i]) return static_cast<ConnectionMode>(i);
    return fallback;
}

AppSettings AppSettings::defaults(const platform::PlatformCaps*) { return AppSettings{}; }

nlohmann::ordered_json AppSettings::toJson() const {
    nlohmann::ordered_json j;
    j["connectionMode"] = connectionModeName(connectionMode);
    j["enginePath"] = enginePath;
    j["autoStartEngine"] = autoStartEngine;
    j["localControlPort"] = localControlPort;
    j["localTelemetryPort"] = localTelemetryPort;
    j["lanAccess"] = lanAccess;
    j["oscEnabled"] = oscEnabled;
    j["oscPort"] = oscPort;
    j["oscAllowNetwork"] = oscAllowNetwork;
    j["remoteHost"] = remoteHost;
    j["remotePort"] = remotePort;
    j["remoteTelemetryPort"] = remoteTelemetryPort ? nlohmann::ordered_json(*remoteTelemetryPort) : nlohmann::ordered_json(nullptr);
    j["engineDataDir"] = engineDataDir;
    j["sttModelDir"] = sttModelDir;
    j["sttModelId"] = sttModelId;
    j["ffmpegPath"] = ffmpegPath;
    j["llamaServerPath"] = llamaServerPath;
    j["llamaServerSha256"] = llamaServerSha256;
    j["llmModelsDir"] = llmModelsDir;
    j["vst3Dir"] = vst3Dir;
    j["ffiLibraryPath"] = ffiLibraryPath;
    j["showEngineOutputOnError"] = showEngineOutputOnError;
    j["keepEngineRunningOnExit"] = keepEngineRunningOnExit;
    j["pluginScanFolders"] = pluginScanFolders ? nlohmann::ordered_json(*pluginScanFolders) : nlohmann::ordered_json(nullptr);
    j["pluginBlocklist"] = pluginBlocklist;
    j["pluginFavourites"] = pluginFavourites;
    j["pluginScanTimeoutSeconds"] = pluginScanTimeoutSeconds;
    j["vstPresetFolder"] = vstPresetFolder;
    j["setupSeen"] = setupSeen;
    return j;
}

AppSettings AppSettings::fromJson(const Json& o, const platform::PlatformCaps* caps) {
    const auto& platformCaps = caps ? *caps : platform::PlatformCaps::current();
    AppSettings s;
    if (auto v = member(o, "connectionMode")) {
        if (v->is_string()) {
            auto mode = parseConnectionMode(v->get<std::string>());
            if (platformCaps.offers(connectionModeName(mode))) s.connectionMode = mode;
        } else if (!v->is_null()) {
            throw std::runtime_error("connectionMode is " + std::string(v->type_name()) + ", not a text");
        }
    }
    readText(o, "enginePath", s.enginePath);
    readFlag(o, "autoStartEngine", s.autoStartEngine);
    readPort(o, "localControlPort", s.localControlPort);
    readPort(o, "localTelemetryPort", s.localTelemetryPort);
    readFlag(o, "lanAccess", s.lanAccess);
    readFlag(o, "oscEnabled", s.oscEnabled);
    readPort(o, "oscPort", s.oscPort);
    readFlag(o, "oscAllowNetwork", s.oscAllowNetwork);
    if (auto v = member(o, "remoteHost"); v && v->is_string() && !trim(v->get<std::string>()).empty())
        s.remoteHost = trim(v->get<std::string>());
    readPort(o, "remotePort", s.remotePort);
    s.remoteTelemetryPort = port(o, "remoteTelemetryPort");
    readText(o, "engineDataDir", s.engineDataDir);
    if (auto v = member(o, "sttModelDir"); v && v->is_string()) {
        s.sttModelDir = v->get<std::string>();
    } else if (auto legacy = member(o, "whisperModelPath"); legacy && legacy->is_string() && !trim(legacy->get<std::string>()).empty()) {
        const auto path = trim(legacy->get<std::string>());
        try {
            namespace fs = std::filesystem;
            if (fs::is_directory(path) && fs::exists(fs::path(path) / "tokens.txt")) s.sttModelDir = path;
        } catch (const std::exception& e) {
            platform::logSwallowed("settings", "legacy data directory check", e.what());
        }
    }
    readText(o, "sttModelId", s.sttModelId);
    readText(o, "ffmpegPath", s.ffmpegPath);
    readText(o, "llamaServerPath", s.llamaServerPath);
    readText(o, "llamaServerSha256", s.llamaServerSha256);
    readText(o, "llmModelsDir", s.llmModelsDir);
    readText(o, "vst3Dir", s.vst3Dir);
    readText(o, "ffiLibraryPath", s.ffiLibraryPath);
    readFlag(o, "showEngineOutputOnError", s.showEngineOutputOnError);
    readFlag(o, "keepEngineRunningOnExit", s.keepEngineRunningOnExit);
    if (auto v = member(o, "pluginScanFolders"); v && v->is_array()) s.pluginScanFolders = texts(*v, true);
    if (auto v = member(o, "pluginBlocklist"); v && v->is_array()) s.pluginBlocklist = texts(*v, false);
    if (auto v = member(o, "pluginFavourites"); v && v->is_array()) s.pluginFavourites = texts(*v, false);
    if (auto v = member(o, "pluginScanTimeoutSeconds"); v && v->is_number()) {
        const double d = v->get<double>();
        if (std::isfinite(d)) s.pluginScanTimeoutSeconds = static_cast<int>(std::clamp<long long>(std::llround(std::clamp(d, -1e9, 1e9)), 10, 120));
    }
    readText(o, "vstPresetFolder", s.vstPresetFolder);
    readFlag(o, "setupSeen", s.setupSeen);
    return s;
}

AppSettings AppSettings::decode(const std::optional<std::string>& text, const platform::PlatformCaps* caps) {
    if (!text || text->empty()) return defaults(caps);
    try {
        auto doc = Json::parse(*text);
        if (!doc.is_object()) return defaults(caps);
        return fromJson(doc, caps);
    } catch (const std::exception& e) {
        platform::logSwallowed("settings", "unreadable app settings, using defaults", e.what());
        return defaults(caps);
    }
}

SettingsRepository::SettingsRepository(persistence::KeyValueStore& store, const platform::PlatformCaps* caps)
    : store_(store), caps_(caps) {
    std::optional<std::string> text;
    try {
        text = store_.getString(kKey);
    } catch (...) {
        return;  // the store itself failed: defaults, no log line
    }
    current_ = AppSettings::decode(text, caps_);
}

const AppSettings& SettingsRepository::update(const std::function<AppSettings(const AppSettings&)>& fn) {
    AppSettings next = fn(current_);
    const auto encoded = next.encode();
    if (encoded == current_.encode()) return current_;
    try {
        if (auto* atomic = dynamic_cast<AtomicKeyValueStore*>(&store_)) {
            // Another app process may have changed other fields since we read the document:
            // apply only the fields this change touches to what is stored now.
            const auto before = current_.toJson();
            const auto after = next.toJson();
            AppSettings merged = next;
            atomic->updateString(kKey, [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
                if (!stored || stored == before.dump()) return encoded;
                nlohmann::json base;
                try {
                    base = nlohmann::json::parse(*stored);
                } catch (...) {
                    return encoded;
                }
                if (!base.is_object()) return encoded;
                for (auto& [key, value] : after.items())
                    if (before[key] != value) base[key] = value;
                try {
                    merged = AppSettings::fromJson(base, caps_);
                } catch (...) {
                    merged = next;
                }
                return merged.encode();
            });
            current_ = std::move(merged);
        } else {
            current_ = next;
            store_.setString(kKey, encoded);
        }
        saveError_.reset();
    } catch (const std::exception& e) {
        current_ = next;  // kept in memory for this run, reported as not saved
        saveError_ = e.what();
        platform::logSwallowed("settings", "save settings", e.what());
    }
    if (!disposed_) {
        auto listeners = listeners_;
        for (auto& [id, l] : listeners) l(current_);
    }
    return current_;
}

int SettingsRepository::listen(Listener listener) {
    if (disposed_) return 0;
    const int id = nextId_++;
    listener(current_);
    listeners_.emplace(id, std::move(listener));
    return id;
}

void SettingsRepository::unlisten(int id) { listeners_.erase(id); }

void SettingsRepository::dispose() {
    disposed_ = true;
    listeners_.clear();
}

}  // namespace qm::persistence
