#pragma once

#include "history/command_history.h"

#include <algorithm>
#include <vector>

namespace qm::history::test {

class RecordingSink : public CommandSink {
public:
    bool dispatch(const EngineCommand& command) override {
        sent.push_back(command);
        return connected;
    }
    std::vector<EngineCommand> sent;
    bool connected = true;
};

}  // namespace qm::history::test
