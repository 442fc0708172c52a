#include "base/qmlog.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace qmlog {
namespace {

constexpr int kMinimumLevel = Info;

struct LoggerState {
    std::mutex mutex;
    Sink sink;
    std::size_t historyCapacity = 0;
    std::deque<std::string> history;
};

LoggerState& state() {
    static LoggerState s;  // thread-safe lazy creation
    return s;
}

}  // namespace

void write(int level, std::string text) {
    if (level < kMinimumLevel) return;
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.sink) {
            if (!text.empty() && text.back() == '\n') text.pop_back();
            s.sink(level, text);
            return;
        }
        if (s.historyCapacity > 0) {
            std::string line = text;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            s.history.push_back(std::move(line));
            while (s.history.size() > s.historyCapacity) s.history.pop_front();
        }
    }
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    // One fwrite per line: stdio locks the stream for the call, so lines never interleave.
    if (level >= Warning) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

void setSink(Sink sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void setHistoryCapacity(std::size_t capacity) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.historyCapacity = capacity;
    while (s.history.size() > capacity) s.history.pop_front();
}

std::vector<std::string> recentLines() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return {s.history.begin(), s.history.end()};
}

LogStream::~LogStream() {
    try {
        qmlog::write(level_, str());
    } catch (...) {
        // Destroying a log line never throws.
    }
}

}  // namespace qmlog
