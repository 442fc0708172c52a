#pragma once
// Collects the app's log lines while it lives.

#include "platform/log.h"

#include <string>
#include <vector>

namespace qm::persistence::test {

struct LogCapture {
    LogCapture() {
        qm::platform::setStudioLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogCapture() { qm::platform::setStudioLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines;
};

}  // namespace qm::persistence::test
