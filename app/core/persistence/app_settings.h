#pragma once
// The app's settings document, stored as one compact JSON text under "stage.settings.v1", and the
// repository that reads it once, keeps the current value, writes changes and publishes them.

#include "persistence/key_value_store.h"
#include "platform/platform_caps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::persistence {

enum class ConnectionMode { localProcess, localFfi, remote };
const char* connectionModeName(ConnectionMode mode);
ConnectionMode parseConnectionMode(const std::string& name, ConnectionMode fallback = ConnectionMode::localProcess);

struct AppSettings {
    ConnectionMode connectionMode = ConnectionMode::localProcess;
    std::string enginePath;
    bool autoStartEngine = true;
    int localControlPort = 39999;
    int localTelemetryPort = 40000;
    bool lanAccess = false;
    bool oscEnabled = false;
    int oscPort = 9000;
    bool oscAllowNetwork = false;
    std::string remoteHost = "127.0.0.1";
    int remotePort = 39999;
    std::optional<int> remoteTelemetryPort;
    std::string engineDataDir;
    std::string sttModelDir;
    std::string sttModelId;
    std::string ffmpegPath;
    std::string llamaServerPath;
    std::string llamaServerSha256;
    std::string llmModelsDir;
    std::string vst3Dir;
    std::string ffiLibraryPath;
    bool showEngineOutputOnError = true;
    bool keepEngineRunningOnExit = false;
    std::optional<std::vector<std::string>> pluginScanFolders;
    std::vector<std::string> pluginBlocklist;
    std::vector<std::string> pluginFavourites;
    int pluginScanTimeoutSeconds = 30;
    std::string vstPresetFolder;
    bool setupSeen = false;

    static AppSettings defaults(const platform::PlatformCaps* caps = nullptr);
    // The 29 keys in their fixed order; the two optional fields as null when absent.
    nlohmann::ordered_json toJson() const;
    std::string encode() const { return toJson().dump(); }
    // Field by field: a missing, ill-typed or out-of-range value takes its default. Throws only
    // for a connectionMode that is neither a text nor null (the whole document is then unusable).
    static AppSettings fromJson(const nlohmann::json& object, const platform::PlatformCaps* caps = nullptr);
    // Never fails: empty or unreadable texts give the defaults (the latter with one log line).
    static AppSettings decode(const std::optional<std::string>& text, const platform::PlatformCaps* caps = nullptr);

    bool operator==(const AppSettings& o) const { return encode() == o.encode(); }
};

class SettingsRepository {
public:
    static constexpr const char* kKey = "stage.settings.v1";
    using Listener = std::function<void(const AppSettings&)>;

    SettingsRepository(persistence::KeyValueStore& store, const platform::PlatformCaps* caps = nullptr);
    ~SettingsRepository() { dispose(); }

    const AppSettings& current() const { return current_; }
    // Applies fn; an equal result writes and publishes nothing. A failed write is logged as
    // "[settings] save settings: <error>" and kept in saveError(): the change stays in memory for
    // this run but is not reported as saved.
    const AppSettings& update(const std::function<AppSettings(const AppSettings&)>& fn);
    const std::optional<std::string>& saveError() const { return saveError_; }

    // The listener gets the current document at once, then every published change.
    int listen(Listener listener);
    void unlisten(int id);
    void dispose();

private:
    persistence::KeyValueStore& store_;
    const platform::PlatformCaps* caps_;
    AppSettings current_;
    std::optional<std::string> saveError_;
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
    bool disposed_ = false;
};

}  // namespace qm::persistence
