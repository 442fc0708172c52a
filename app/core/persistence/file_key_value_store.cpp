#include "persistence/file_key_value_store.h"

#include "platform/log.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::persistence {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                fd_ = -1;  // no locking on this file system: go on without
                break;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }

private:
    int fd_;
};

std::string utcStamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace

bool FileKeyValueStore::Stamp::operator==(const Stamp& o) const {
    return exists == o.exists && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

FileKeyValueStore::FileKeyValueStore(fs::path path) : path_(std::move(path)) {}

FileKeyValueStore::~FileKeyValueStore() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

FileKeyValueStore::Stamp FileKeyValueStore::stampNow() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return {};
    return {true, static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size), st.st_mtim};
}

bool FileKeyValueStore::readFile() {
    map_ = nlohmann::ordered_json::object();
    seen_ = stampNow();
    if (!seen_.exists) return true;
    std::string error;
    try {
        std::ifstream in(path_, std::ios::binary);
        if (!in) throw std::system_error(errno, std::generic_category(), "open " + path_.string());
        std::stringstream ss;
        ss << in.rdbuf();
        auto doc = nlohmann::ordered_json::parse(ss.str());
        if (!doc.is_object()) throw std::runtime_error("not a JSON object");
        for (auto& [k, v] : doc.items())
            if (v.is_string()) map_[k] = v;
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    platform::logSwallowed("settings", "read legacy settings", error);
    fs::path aside = path_;
    aside += ".corrupt-" + utcStamp();
    std::error_code ec;
    fs::rename(path_, aside, ec);
    if (!ec) movedAside_ = aside;
    seen_ = stampNow();
    return false;
}

void FileKeyValueStore::ensureLoaded() {
    if (loaded_) return;
    loaded_ = true;
    readFile();
}

std::optional<std::string> FileKeyValueStore::getString(const std::string& key) {
    ensureLoaded();
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->get<std::string>();
}

void FileKeyValueStore::setString(const std::string& key, const std::string& value) { change(key, value); }

void FileKeyValueStore::remove(const std::string& key) { change(key, std::nullopt); }

void FileKeyValueStore::change(const std::string& key, const std::optional<std::string>& value) {
    ensureLoaded();
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (lockFd_ < 0) {
        fs::path lockPath = path_;
        lockPath += ".lock";
        lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    FileLock lock(lockFd_);
    // Another process wrote since we last looked: start from its keys.
    if (!(stampNow() == seen_)) {
        auto mine = map_;
        if (!readFile()) map_ = std::move(mine);
    }
    auto it = map_.find(key);
    if (value) {
        if (it != map_.end() && it->get<std::string>() == *value && seen_.exists) return;
        map_[key] = *value;
    } else {
        if (it == map_.end()) return;
        map_.erase(it);
    }
    write();
}

void FileKeyValueStore::write() {
    const std::string bytes = map_.dump();
    fs::path tmp = path_;
    tmp += ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throwErrno("open " + tmp.string());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            throwErrno("write " + tmp.string());
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        throwErrno("fsync " + tmp.string());
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path_.c_str()) != 0) throwErrno("rename " + tmp.string());
    seen_ = stampNow();
}

}  // namespace qm::persistence
