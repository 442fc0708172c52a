#pragma once
// Where the app keeps its data on this computer, and the engine lock: one studio process per
// computer owns the audio engine, through an exclusive lock on a file in the data folder.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace qm::platform {

class AppPaths {
public:
    explicit AppPaths(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}
    // The trimmed $QUILLMERE_DATA_DIR when set, else $XDG_DATA_HOME/Quillmere/Vuduvu
    // ($XDG_DATA_HOME defaults to ~/.local/share).
    static AppPaths load();
    // The engine's own data folder: $XDG_DATA_HOME/Quillmere/Engine.
    static std::filesystem::path engineDataFolder();
    static std::filesystem::path xdgDataHome();
    static std::filesystem::path xdgConfigHome();

    const std::filesystem::path& dataDir() const { return dataDir_; }
    std::filesystem::path engineDataDir() const { return dataDir_ / "engine"; }
    std::filesystem::path logsDir() const { return dataDir_ / "logs"; }
    std::filesystem::path secretsDir() const { return dataDir_ / "secrets"; }
    std::filesystem::path lockFile() const { return dataDir_ / "quillmere_studio.lock"; }

    // Creates the data folder, then engine, logs and secrets; the first failure is returned.
    std::error_code ensureAll() const;

private:
    std::filesystem::path dataDir_;
};

class LocalEngineLock {
public:
    virtual ~LocalEngineLock() = default;
    virtual bool held() const = 0;
    virtual bool tryAcquire() = 0;
    virtual void release() = 0;
    // Whether this process holds or could take the lock now; leaves it as it was.
    bool canAcquire();
};

// flock(LOCK_EX | LOCK_NB) on the lock file; the file holds the owner's pid and "\n". The file is
// never deleted: only the kernel lock counts, so a stale file blocks nobody.
class FileLocalEngineLock : public LocalEngineLock {
public:
    explicit FileLocalEngineLock(std::filesystem::path lockFile) : path_(std::move(lockFile)) {}
    ~FileLocalEngineLock() override;  // the kernel frees the lock with the process anyway
    FileLocalEngineLock(const FileLocalEngineLock&) = delete;
    FileLocalEngineLock& operator=(const FileLocalEngineLock&) = delete;

    bool held() const override { return fd_ >= 0 || heldWithoutFile_; }
    // An unusable lock file (folder not creatable, no access) never keeps the app from the engine.
    bool tryAcquire() override;
    void release() override;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool heldWithoutFile_ = false;
};

class AlwaysFreeLocalEngineLock : public LocalEngineLock {
public:
    bool held() const override { return held_; }
    bool tryAcquire() override {
        held_ = true;
        return true;
    }
    void release() override { held_ = false; }

private:
    bool held_ = false;
};

}  // namespace qm::platform
