#include "storage/recording_journal.h"

#include "base/durable_write.h"
#include "storage/project_file.h"
#include "storage/recording_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace daw {
namespace {

constexpr std::uint64_t kMaxRegions = 1000000;
constexpr std::uint64_t kMaxPoints = 10000000;

// 17 significant digits, independent of the process locale.
std::string real(double v) {
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

void writeQuoted(std::ostream& out, const std::string& text) {
    out << '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out << '\\';
        out << c;
    }
    out << '"';
}

// Strict token readers: a number token must be wholly a number of its kind.
bool readToken(std::istream& in, std::string& token) { return static_cast<bool>(in >> token); }

bool readU64(std::istream& in, std::uint64_t& value) {
    std::string t;
    if (!readToken(in, t)) return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

bool readU32(std::istream& in, std::uint32_t& value) {
    std::uint64_t v;
    if (!readU64(in, v) || v > 0xFFFFFFFFull) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool readBool(std::istream& in, bool& value) {
    std::string t;
    if (!readToken(in, t) || (t != "0" && t != "1")) return false;
    value = t == "1";
    return true;
}

bool readDouble(std::istream& in, double& value) {
    std::string t;
    if (!readToken(in, t)) return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

bool readPoints(std::istream& in, std::vector<TakePoint>& points) {
    std::uint64_t count;
    if (!readU64(in, count) || count > kMaxPoints) return false;
    points.clear();
    double previous = 0.0;
    for (std::uint64_t i = 0; i < count; ++i) {
        double seconds, value;
        if (!readDouble(in, seconds) || !readDouble(in, value)) return false;
        if (!std::isfinite(seconds) || !std::isfinite(value) || seconds < 0 || (i > 0 && seconds < previous)) {
            return false;
        }
        points.push_back({seconds, static_cast<float>(value)});
        previous = seconds;
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool RecordingJournal::write(const TakeRecord& r, std::ostream& out) {
    out << "DAW_RECORDING 1\n";
    writeQuoted(out, r.path);
    out << '\n'
        << r.sampleRate << ' ' << r.channels << ' ' << r.durableFrames << ' ' << real(r.startSeconds) << '\n'
        << r.timeline.recordedFrames << ' ' << r.timeline.cursor << ' ' << (r.timeline.paused ? 1 : 0) << '\n'
        << r.timeline.regions.size() << '\n';
    for (const auto& g : r.timeline.regions) {
        out << g.srcStart << ' ' << g.srcEnd << ' ' << g.timelineStart << ' ' << g.fadeIn << ' ' << g.fadeOut << ' '
            << (g.hidden ? 1 : 0) << '\n';
    }
    for (const auto* points : {&r.volumePoints, &r.panPoints}) {
        out << points->size() << '\n';
        for (const auto& p : *points) out << real(p.seconds) << ' ' << real(p.value) << '\n';
    }
    out << "END_RECORDING\n";
    return static_cast<bool>(out);
}

bool RecordingJournal::commit(const TakeRecord& record, const fs::path& journalPath) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    if (!write(record, text)) return false;
    // The new journal goes to J.pending (truncated first: a leftover of a failed attempt is
    // overwritten), reaches the disk, and only then replaces J in one rename; a failure anywhere
    // leaves the previous journal in place.
    const fs::path pending = journalPath.string() + ".pending";
    const std::string bytes = text.str();
    const int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes.data(), bytes.size()) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) return false;
    if (::rename(pending.c_str(), journalPath.c_str()) != 0) return false;
    return syncParentFolder(journalPath) == 0;
}

bool RecordingJournal::parse(std::istream& in, TakeRecord& record) {
    std::string word;
    std::uint64_t version;
    if (!readToken(in, word) || word != "DAW_RECORDING" || !readU64(in, version) || version != 1) return false;
    TakeRecord r;
    in >> std::ws;
    if (in.peek() != '"') return false;
    in.get();
    for (;;) {
        const int c = in.get();
        if (c == EOF) return false;
        if (c == '"') break;
        if (c == '\\') {
            const int escaped = in.get();
            if (escaped == EOF) return false;
            r.path.push_back(static_cast<char>(escaped));
        } else {
            r.path.push_back(static_cast<char>(c));
        }
    }
    std::uint64_t regionCount;
    if (!readU32(in, r.sampleRate) || !readU32(in, r.channels) || !readU64(in, r.durableFrames) ||
        !readDouble(in, r.startSeconds) || !readU64(in, r.timeline.recordedFrames) || !readU64(in, r.timeline.cursor) ||
        !readBool(in, r.timeline.paused) || !readU64(in, regionCount)) {
        return false;
    }
    if (r.sampleRate < 1 || r.sampleRate > kMaxTakeSampleRate || r.channels < 1 || r.channels > kMaxTakeChannels ||
        !std::isfinite(r.startSeconds) || r.startSeconds < 0 || r.durableFrames > r.timeline.recordedFrames ||
        regionCount > kMaxRegions || regionCount == 0) {
        return false;
    }
    for (std::uint64_t i = 0; i < regionCount; ++i) {
        TakeRegion g;
        if (!readU64(in, g.srcStart) || !readU64(in, g.srcEnd) || !readU64(in, g.timelineStart) ||
            !readU64(in, g.fadeIn) || !readU64(in, g.fadeOut) || !readBool(in, g.hidden)) {
            return false;
        }
        if (g.srcStart > g.srcEnd || g.srcEnd > r.timeline.recordedFrames ||
            g.timelineStart > UINT64_MAX - (g.srcEnd - g.srcStart)) {
            return false;
        }
        r.timeline.regions.push_back(g);
    }
    if (!readPoints(in, r.volumePoints) || !readPoints(in, r.panPoints)) return false;
    if (!readToken(in, word) || word != "END_RECORDING") return false;
    record = std::move(r);
    return true;
}

bool RecordingJournal::repairHeader(const TakeRecord& record, const fs::path& takeFile, std::string& error) {
    const char* shorter = "Recording source is shorter than its durable checkpoint";
    // Never through a link: the take file is opened as the regular file it must be.
    Fd fd(::open(takeFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const bool sized = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!sized || st.st_size < static_cast<off_t>(kRf64HeaderBytes) || record.channels < 1 || record.channels > 8 ||
        record.sampleRate == 0) {
        error = shorter;
        return false;
    }
    const std::uint64_t frameBytes = std::uint64_t(record.channels) * 4;
    const std::uint64_t capacity = (static_cast<std::uint64_t>(st.st_size) - kRf64HeaderBytes) / frameBytes;
    if (capacity < record.durableFrames) {
        error = shorter;
        return false;
    }
    unsigned char h[kRf64HeaderBytes];
    if (::pread(fd.get(), h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
        error = "Could not read recording header";
        return false;
    }
    if (std::memcmp(h, "RF64", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "ds64", 4) != 0 ||
        le32(h + 16) != 28 || std::memcmp(h + 48, "fmt ", 4) != 0 || le32(h + 52) != 16 || le16(h + 56) != 3 ||
        le16(h + 58) != record.channels || le32(h + 60) != record.sampleRate || le16(h + 70) != 32 ||
        std::memcmp(h + 72, "data", 4) != 0) {
        error = "Journal does not match the recording source format";
        return false;
    }
    const std::uint64_t R = le64(h + 20), D = le64(h + 28), N = le64(h + 36);
    if (record.durableFrames <= N && N <= capacity && D == N * frameBytes && R == D + 72) return true;

    unsigned char sizes[24];
    const std::uint64_t dataSize = record.durableFrames * frameBytes;
    for (int i = 0; i < 8; ++i) {
        sizes[i] = static_cast<unsigned char>((dataSize + 72) >> (8 * i));
        sizes[8 + i] = static_cast<unsigned char>(dataSize >> (8 * i));
        sizes[16 + i] = static_cast<unsigned char>(record.durableFrames >> (8 * i));
    }
    Fd rw(::open(takeFile.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (rw.get() < 0) {
        error = "Could not open recording header for recovery";
        return false;
    }
    const bool ok = ::pwrite(rw.get(), sizes, sizeof sizes, 20) == static_cast<ssize_t>(sizeof sizes) &&
                    ::fsync(rw.get()) == 0;
    if (::close(rw.release()) != 0 || !ok) {
        error = "Could not sync the recovered recording header";
        return false;
    }
    return true;
}

bool RecordingJournal::recover(const ProjectSnapshot& project, const fs::path& projectFolder, std::string& error) {
    try {
        const fs::path folder = weaklyCanonicalPath(projectFolder);
        std::set<fs::path> seen;
        for (const auto& track : project.tracks) {
            for (const auto& clip : track.clips) {
                if (clip.sourcePath.empty()) continue;
                fs::path path = clip.sourcePath;
                if (path.is_relative()) path = projectFolder / path;
                // Resolving links first means a link inside the folder that leads out is outside.
                path = weaklyCanonicalPath(path);
                const fs::path relative = path.lexically_relative(folder);
                if (relative.empty() || *relative.begin() == "..") continue;
                if (!seen.insert(path).second) continue;

                const fs::path journal = path.string() + ".journal";
                std::error_code ec;
                const fs::file_status st = fs::symlink_status(journal, ec);
                if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
                    ec != std::errc::filename_too_long) {
                    throw fs::filesystem_error("symlink_status", journal, ec);
                }
                if (!fs::exists(st)) continue;
                if (fs::is_symlink(st)) {
                    error = "Recording recovery journal must not be a symbolic link";
                    return false;
                }
                TakeRecord record;
                bool parsed = false;
                Fd fd(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (fd.get() >= 0) {
                    std::string text;
                    char buffer[8192];
                    ssize_t n;
                    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
                    if (n == 0) {
                        std::istringstream in(text);
                        parsed = parse(in, record);
                    }
                }
                if (!parsed) {
                    error = "Invalid recording recovery journal: " + journal.string();
                    return false;
                }
                if (!repairHeader(record, path, error)) return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace daw
