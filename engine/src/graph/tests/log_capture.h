#pragma once
// Collects the engine log lines written while it lives.

#include "base/qmlog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace daw::test {

class LogCapture {
public:
    LogCapture() {
        qmlog::setSink([this](int level, const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(level, line);
            }
            arrived_.notify_all();
        });
    }
    ~LogCapture() { qmlog::setSink({}); }
    std::vector<std::pair<int, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(int level, const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), std::make_pair(level, line)) != lines_.end();
    }
    // Waits until the line is written (woken by each new line); false after a generous deadline.
    bool waitFor(int level, const std::string& line) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::minutes(1), [&] {
            return std::find(lines_.begin(), lines_.end(), std::make_pair(level, line)) != lines_.end();
        });
    }
    bool hasPrefix(int level, const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const auto& l) { return l.first == level && l.second.rfind(prefix, 0) == 0; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace daw::test
