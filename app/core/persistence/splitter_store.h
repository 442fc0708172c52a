#pragma once
// The stores of splitter positions: one number per text key, in memory or over a key-value store.

#include "persistence/key_value_store.h"
#include "platform/process_instance.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qm::persistence {

class SplitterStore {
public:
    virtual ~SplitterStore() = default;
    // Nothing when missing, unreadable, infinite or NaN; never reports a failure.
    virtual std::optional<double> read(const std::string& key) = 0;
    // A failing write is dropped.
    virtual void write(const std::string& key, double value) = 0;

    // Process-wide; a memory store until the start-up replaces it.
    static SplitterStore& instance();
    static void setInstance(std::shared_ptr<SplitterStore> store);
};

class MemorySplitterStore : public SplitterStore {
public:
    std::optional<double> read(const std::string& key) override;
    void write(const std::string& key, double value) override { values_[key] = value; }

private:
    std::map<std::string, double> values_;
};

using SplitterStoreInstance = platform::ProcessInstance<SplitterStore, MemorySplitterStore>;

// prefix + key -> the number's shortest round-trip text ("106.0").
class KeyValueSplitterStore : public SplitterStore {
public:
    KeyValueSplitterStore(KeyValueStore& store, std::string prefix = "splitter.") : store_(store), prefix_(std::move(prefix)) {}
    std::optional<double> read(const std::string& key) override;
    void write(const std::string& key, double value) override;

private:
    KeyValueStore& store_;
    std::string prefix_;
};

// Shortest text that reads back as the same double, always with a point or an exponent.
std::string shortestDoubleText(double value);

}  // namespace qm::persistence
