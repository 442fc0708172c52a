#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace qm::platform {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
LineSink& sinkSlot() {
    static LineSink sink;
    return sink;
}

}  // namespace

void studioLog(const std::string& line) {
    LineSink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void setStudioLogSink(LineSink sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

void logSwallowed(const std::string& area, const std::string& what, const std::string& error) {
    studioLog("[" + area + "] " + what + ": " + error);
}

std::optional<StartupLog> StartupLog::begin() {
    const char* path = std::getenv("QUILLMERE_STARTUP_LOG");
    if (!path || !*path) return std::nullopt;
    StartupLog log(path);
    { std::ofstream truncate(log.path_, std::ios::trunc); }
    log.mark("main_enter");
    return log;
}

StartupLog::StartupLog(std::string path) : path_(std::move(path)), started_(std::chrono::steady_clock::now()) {}

void StartupLog::mark(const std::string& name) {
    if (!written_.insert(name).second) return;
    using namespace std::chrono;
    const auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto since = duration_cast<milliseconds>(steady_clock::now() - started_).count();
    std::ofstream out(path_, std::ios::app);
    out << name << ' ' << wall << ' ' << since << '\n';
}

std::optional<Tlv> Tlv::read(const std::vector<std::uint8_t>& bytes, std::size_t p) {
    if (p > bytes.size() || bytes.size() - p < 2) return std::nullopt;
    Tlv t;
    t.tag = bytes[p];
    const std::uint8_t l = bytes[p + 1];
    t.valueStart = p + 2;
    std::uint64_t length = l;
    if (l & 0x80) {
        const std::size_t n = l & 0x7F;
        if (n == 0 || n > 4) return std::nullopt;
        if (bytes.size() - t.valueStart < n) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | bytes[t.valueStart + i];
        t.valueStart += n;
    }
    if (length > bytes.size() - t.valueStart) return std::nullopt;
    t.end = t.valueStart + static_cast<std::size_t>(length);
    return t;
}

}  // namespace qm::platform
