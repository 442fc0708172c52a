#pragma once
// Thin stores over the app's key-value store: recent remote engine hosts, the pending clipboard
// clear, and the session's project name.

#include "persistence/key_value_store.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::persistence {

struct RecentHost {
    std::string host;
    int port = 0;
    std::optional<int> telemetryPort;
    std::optional<std::string> label;
    bool operator==(const RecentHost&) const = default;
    nlohmann::ordered_json toJson() const;
};

class LastHostStore {
public:
    static constexpr const char* kKey = "stage.recent-hosts.v1";
    explicit LastHostStore(persistence::KeyValueStore& store) : store_(store) {}
    // Entries that do not read are skipped; any failure gives an empty list.
    std::vector<RecentHost> recent() const;

private:
    persistence::KeyValueStore& store_;
};

class KeyValueClipboardScheduleStore {
public:
    static constexpr const char* kKey = "friends.clipboard.clear.v1";
    explicit KeyValueClipboardScheduleStore(persistence::KeyValueStore& store) : store_(store) {}
    std::optional<std::string> read() { return store_.getString(kKey); }
    void write(const std::string& text) { store_.setString(kKey, text); }
    void remove() { store_.remove(kKey); }

private:
    persistence::KeyValueStore& store_;
};

}  // namespace qm::persistence
