#include "base/durable_write.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace daw {
namespace {

std::atomic<unsigned long long> g_sequence{0};
std::mutex g_sweptMutex;
std::set<std::string> g_sweptFolders;

constexpr auto kStaleAge = std::chrono::seconds(86400);

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// name == target + "." + digits + "." + digits + ".tmp"
bool isTemporaryOf(const std::string& name, const std::string& targetName) {
    if (name.size() <= targetName.size() + 5) return false;
    if (name.compare(0, targetName.size(), targetName) != 0) return false;
    if (name[targetName.size()] != '.') return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    std::string_view middle(name.data() + targetName.size() + 1, name.size() - targetName.size() - 5);
    auto dot = middle.find('.');
    if (dot == std::string_view::npos) return false;
    return allDigits(middle.substr(0, dot)) && allDigits(middle.substr(dot + 1));
}

// A crashed writer leaves its temporary behind; anything older than a day cannot belong
// to a write still in progress. Each folder is swept once per process.
void sweepStaleTemporaries(const fs::path& target) {
    std::error_code ec;
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    folder = fs::absolute(folder, ec);
    if (ec) return;
    {
        std::lock_guard<std::mutex> lock(g_sweptMutex);
        if (!g_sweptFolders.insert(folder.string()).second) return;
    }
    const std::string targetName = target.filename().string();
    const auto now = fs::file_time_type::clock::now();
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (!isTemporaryOf(name, targetName)) continue;
        std::error_code sec;
        auto st = fs::symlink_status(it->path(), sec);
        if (sec || !fs::is_regular_file(st)) continue;
        auto written = fs::last_write_time(it->path(), sec);
        if (sec) continue;
        if (now - written > kStaleAge) fs::remove(it->path(), sec);
    }
}

std::string failure(const char* prefix, const fs::path& target, int err) {
    return std::string(prefix) + " " + target.string() + ": " + std::generic_category().message(err);
}

}  // namespace

int createExclusive(const fs::path& path, unsigned mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno != 0 ? errno : ENOSPC;
        }
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int syncParentFolder(const fs::path& file) {
    fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = errno;
    ::close(fd);
    return err;
}

bool writeFileAtomically(const fs::path& target, std::string_view content, std::string& error) {
    sweepStaleTemporaries(target);

    // Keep the mode of a file we replace; a new file gets the usual 0666 less the umask.
    unsigned mode = 0666;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    const std::string base = target.string() + "." + std::to_string(::getpid()) + ".";
    fs::path temp;
    int fd = -1;
    // A stale temporary of an earlier process with the same id is never reused or followed.
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        temp = base + std::to_string(g_sequence.fetch_add(1)) + ".tmp";
        fd = createExclusive(temp, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = failure("Could not open for writing", target, errno != 0 ? errno : EIO);
        return false;
    }
    if (mode != 0666) ::fchmod(fd, mode);

    auto fail = [&](const char* prefix, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        error = failure(prefix, target, err);
        return false;
    };
    if (int err = writeAll(fd, content.data(), content.size())) return fail("Could not write", err);
    if (::fsync(fd) != 0) return fail("Could not write", errno != 0 ? errno : EIO);
    if (::close(fd) != 0) {
        int err = errno != 0 ? errno : EIO;
        ::unlink(temp.c_str());
        error = failure("Could not finish writing", target, err);
        return false;
    }

    int err = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (::rename(temp.c_str(), target.c_str()) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if (err != EBUSY && err != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        error = "Could not replace " + target.string() + ": " + std::system_category().message(err);
        return false;
    }
    // The rename is only durable once the folder entry is on disk.
    if (int serr = syncParentFolder(target)) {
        error = failure("Could not write", target, serr);
        return false;
    }
    return true;
}

int copyFileDurably(const fs::path& source, const fs::path& destination, bool replace) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    unsigned mode = 0644;
    if (::fstat(in, &st) == 0) mode = st.st_mode & 0777;
    if (!replace && ::access(destination.c_str(), F_OK) == 0) {
        ::close(in);
        return EEXIST;
    }
    fs::path temp;
    int out = -1;
    for (int attempt = 0; attempt < 64 && out < 0; ++attempt) {
        temp = destination.string() + "." + std::to_string(::getpid()) + "." +
               std::to_string(g_sequence.fetch_add(1)) + ".tmp";
        out = createExclusive(temp, mode);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        if ((err = writeAll(out, buffer, static_cast<std::size_t>(n))) != 0) break;
    }
    ::close(in);
    if (err == 0 && ::fsync(out) != 0) err = errno != 0 ? errno : EIO;
    if (::close(out) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (err == 0) {
        if (replace) {
            if (::rename(temp.c_str(), destination.c_str()) != 0) err = errno;
        } else {
            // link() refuses an existing name, so a copy that raced in is never replaced.
            if (::link(temp.c_str(), destination.c_str()) != 0) err = errno;
        }
    }
    ::unlink(temp.c_str());
    if (err == 0) err = syncParentFolder(destination);
    return err;
}

}  // namespace daw
