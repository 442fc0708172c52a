#pragma once
// The app's key-value store and splitter store, chosen once at start: with QUILLMERE_DATA_DIR,
// the file "settings.json" of that data folder (splitters under "splitter."); otherwise the
// per-user preferences file $XDG_CONFIG_HOME/quillmere/preferences.json, where every app key gets
// the prefix "stage." (so the settings document lives under "stage.stage.settings.v1") and
// splitter positions are stored under their own keys.

#include "persistence/key_value_store.h"
#include "persistence/file_key_value_store.h"
#include "platform/app_paths.h"
#include "persistence/splitter_store.h"

#include <memory>
#include <string>

namespace qm::persistence {

class SharedPrefsKeyValueStore : public AtomicKeyValueStore {
public:
    SharedPrefsKeyValueStore(std::shared_ptr<FileKeyValueStore> preferences, std::string prefix = "stage.")
        : prefs_(std::move(preferences)), prefix_(std::move(prefix)) {}
    // Over the per-user preferences file.
    static std::shared_ptr<SharedPrefsKeyValueStore> open();
    static std::filesystem::path preferencesFile();

    std::optional<std::string> getString(const std::string& key) override { return prefs_->getString(prefix_ + key); }
    void setString(const std::string& key, const std::string& value) override { prefs_->setString(prefix_ + key, value); }
    void remove(const std::string& key) override { prefs_->remove(prefix_ + key); }
    void updateString(const std::string& key, const Change& fn) override { prefs_->updateString(prefix_ + key, fn); }
    const std::shared_ptr<FileKeyValueStore>& preferences() const { return prefs_; }

private:
    std::shared_ptr<FileKeyValueStore> prefs_;
    std::string prefix_;
};

struct AppStores {
    std::shared_ptr<persistence::KeyValueStore> keyValue;
    std::shared_ptr<SplitterStore> splitters;
};

AppStores openAppStores(const platform::AppPaths& paths, bool dataDirOverridden);

}  // namespace qm::persistence
