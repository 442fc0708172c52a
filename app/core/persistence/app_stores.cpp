#include "persistence/app_stores.h"

#include "persistence/file_key_value_store.h"

namespace qm::persistence {

std::filesystem::path SharedPrefsKeyValueStore::preferencesFile() {
    return platform::AppPaths::xdgConfigHome() / "quillmere" / "preferences.json";
}

std::shared_ptr<SharedPrefsKeyValueStore> SharedPrefsKeyValueStore::open() {
    return std::make_shared<SharedPrefsKeyValueStore>(std::make_shared<FileKeyValueStore>(preferencesFile()));
}

AppStores openAppStores(const platform::AppPaths& paths, bool dataDirOverridden) {
    if (dataDirOverridden) {
        auto store = std::make_shared<FileKeyValueStore>(paths.dataDir() / "settings.json");
        // The splitter store refers to the key-value store: share its lifetime.
        struct Holder {
            std::shared_ptr<persistence::KeyValueStore> store;
            KeyValueSplitterStore splitters;
        };
        auto holder = std::make_shared<Holder>(Holder{store, KeyValueSplitterStore(*store, "splitter.")});
        return {store, std::shared_ptr<SplitterStore>(holder, &holder->splitters)};
    }
    auto prefs = SharedPrefsKeyValueStore::open();
    struct Holder {
        std::shared_ptr<persistence::KeyValueStore> store;
        KeyValueSplitterStore splitters;
    };
    auto holder = std::make_shared<Holder>(Holder{prefs->preferences(), KeyValueSplitterStore(*prefs->preferences(), "")});
    return {prefs, std::shared_ptr<SplitterStore>(holder, &holder->splitters)};
}

}  // namespace qm::persistence
