#include "persistence/file_key_value_store.h"

#include "platform/log.h"

#include <algorithm>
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

}  // namespace

std::string asideStamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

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

FileKeyValueStore::Entry FileKeyValueStore::makeEntry(std::string key, std::string value) {
    std::string encoded = nlohmann::json(key).dump();
    encoded += ':';
    encoded += nlohmann::json(value).dump();
    return {std::move(key), std::move(value), std::move(encoded)};
}

std::vector<FileKeyValueStore::Entry>::iterator FileKeyValueStore::find(const std::string& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
}

bool FileKeyValueStore::readFile() {
    entries_.clear();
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
            if (v.is_string()) entries_.push_back(makeEntry(k, v.get<std::string>()));
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    platform::logSwallowed("settings", "read legacy settings", error);
    fs::path aside = path_;
    aside += ".corrupt-" + asideStamp();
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
    auto it = find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->value;
}

void FileKeyValueStore::setString(const std::string& key, const std::string& value) {
    change(key, [&](const std::optional<std::string>&) { return std::optional<std::string>(value); });
}

void FileKeyValueStore::remove(const std::string& key) {
    change(key, [](const std::optional<std::string>&) { return std::optional<std::string>(); });
}

void FileKeyValueStore::updateString(const std::string& key, const Change& fn) { change(key, fn); }

void FileKeyValueStore::change(const std::string& key, const Change& fn) {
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
        auto mine = entries_;
        if (!readFile()) entries_ = std::move(mine);
    }
    auto it = find(key);
    const auto value = fn(it == entries_.end() ? std::nullopt : std::optional<std::string>(it->value));
    it = find(key);
    if (value) {
        if (it != entries_.end() && it->value == *value && seen_.exists) return;
        auto entry = makeEntry(key, *value);
        if (it != entries_.end()) *it = std::move(entry);
        else entries_.push_back(std::move(entry));
    } else {
        if (it == entries_.end()) return;
        entries_.erase(it);
    }
    write();
}

void FileKeyValueStore::write() {
    std::size_t size = 2;
    for (const auto& e : entries_) size += e.encoded.size() + 1;
    std::string bytes;
    bytes.reserve(size);
    bytes += '{';
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i) bytes += ',';
        bytes += entries_[i].encoded;
    }
    bytes += '}';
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
