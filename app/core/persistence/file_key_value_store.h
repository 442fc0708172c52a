#pragma once
// The key-value store over "settings.json": one JSON object of text members, written without
// whitespace, each write to "<file>.tmp", flushed to the disk and renamed over the file.
//
// Two app processes may share one data folder. Each change is therefore made under an exclusive
// lock on "<file>.lock": the file is re-read when it changed on disk since this store last saw
// it, the one key is applied to what is there, and the result is written. Keys that the other
// process changed survive. A file that cannot be read is moved aside as
// "<file>.corrupt-<UTC time>" before the store goes on with an empty map, so the first write never
// destroys the user's keys silently.

#include "persistence/key_value_store.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::persistence {

// A store that can change one key as a read-modify-write that no other process interleaves with.
class AtomicKeyValueStore : public persistence::KeyValueStore {
public:
    // fn gets the key's current stored value (re-read when another process changed the file) and
    // answers the new value, or none to remove the key. Throws like setString.
    using Change = std::function<std::optional<std::string>(const std::optional<std::string>& stored)>;
    virtual void updateString(const std::string& key, const Change& fn) = 0;
};

class FileKeyValueStore : public AtomicKeyValueStore {
public:
    explicit FileKeyValueStore(std::filesystem::path path);
    ~FileKeyValueStore() override;
    FileKeyValueStore(const FileKeyValueStore&) = delete;
    FileKeyValueStore& operator=(const FileKeyValueStore&) = delete;

    std::optional<std::string> getString(const std::string& key) override;
    // Throws std::system_error when the file cannot be written; the map in memory keeps the change.
    void setString(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    void updateString(const std::string& key, const Change& fn) override;

    const std::filesystem::path& path() const { return path_; }
    // Where an unreadable file was moved, when that happened at load.
    const std::optional<std::filesystem::path>& movedAside() const { return movedAside_; }

private:
    struct Stamp {
        bool exists = false;
        unsigned long long inode = 0;
        long long size = 0;
        std::timespec mtime{};
        bool operator==(const Stamp& o) const;
    };
    void ensureLoaded();
    // Reads the file into entries_; false (after logging and moving it aside) when it is unreadable.
    bool readFile();
    Stamp stampNow() const;
    void change(const std::string& key, const Change& fn);
    void write();

    // One member of the document, kept with its encoded JSON text so that a write only encodes
    // the member that changed.
    struct Entry {
        std::string key;
        std::string value;
        std::string encoded;  // "key":"value"
    };
    static Entry makeEntry(std::string key, std::string value);
    std::vector<Entry>::iterator find(const std::string& key);

    std::filesystem::path path_;
    int lockFd_ = -1;
    bool loaded_ = false;
    std::vector<Entry> entries_;
    Stamp seen_;
    std::optional<std::filesystem::path> movedAside_;
};

}  // namespace qm::persistence
