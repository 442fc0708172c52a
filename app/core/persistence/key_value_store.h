#pragma once
// The app's string key-value persistence interface (settings file, preferences, tests' memory).

#include <map>
#include <optional>
#include <string>

namespace qm::persistence {

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<std::string> getString(const std::string& key) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

class MemoryKeyValueStore : public KeyValueStore {
public:
    std::optional<std::string> getString(const std::string& key) override {
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void setString(const std::string& key, const std::string& value) override { values_[key] = value; }
    void remove(const std::string& key) override { values_.erase(key); }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace qm::persistence
