#include "platform/app_paths.h"

#include "platform/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm::platform {
namespace fs = std::filesystem;
namespace {

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp");
}

fs::path absoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // The XDG rules ignore relative values.
    if (v && *v == '/') return fs::path(v);
    return {};
}

}  // namespace

fs::path AppPaths::xdgDataHome() {
    auto p = absoluteEnv("XDG_DATA_HOME");
    return p.empty() ? homeFolder() / ".local" / "share" : p;
}

fs::path AppPaths::xdgConfigHome() {
    auto p = absoluteEnv("XDG_CONFIG_HOME");
    return p.empty() ? homeFolder() / ".config" : p;
}

AppPaths AppPaths::load() {
    if (const char* v = std::getenv("QUILLMERE_DATA_DIR")) {
        auto t = trimmed(v);
        if (!t.empty()) return AppPaths(fs::path(t));
    }
    return AppPaths(xdgDataHome() / "Quillmere" / "Vuduvu");
}

fs::path AppPaths::engineDataFolder() { return xdgDataHome() / "Quillmere" / "Engine"; }

std::error_code AppPaths::ensureAll() const {
    for (const auto& dir : {dataDir_, engineDataDir(), logsDir(), secretsDir()}) {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) continue;
        fs::create_directories(dir, ec);
        if (ec) return ec;
    }
    return {};
}

bool LocalEngineLock::canAcquire() {
    if (held()) return true;
    if (!tryAcquire()) return false;
    release();
    return true;
}

FileLocalEngineLock::~FileLocalEngineLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLocalEngineLock::tryAcquire() {
    if (held()) return true;
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        heldWithoutFile_ = true;
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    const std::string content = std::to_string(::getpid()) + "\n";
    // O_APPEND puts the write at the new end, which the truncation moved to 0.
    if (::ftruncate(fd, 0) != 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        ::fdatasync(fd) != 0) {
        logSwallowed("engine-lock", "write owner pid", std::strerror(errno));
    }
    fd_ = fd;
    return true;
}

void FileLocalEngineLock::release() {
    heldWithoutFile_ = false;
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

}  // namespace qm::platform
