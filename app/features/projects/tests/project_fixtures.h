#pragma once
// The engine's summary of one project list entry, for the project tests.

#include "protocol/messages.h"

#include <string>

namespace qm::projects::test {

inline protocol::ProjectSummary summary(const std::string& name, double duration, unsigned tracks, double modified, bool folder = false,
                                        bool saved = true) {
    protocol::ProjectSummary s;
    s.name = name;
    s.durationSeconds = duration;
    s.trackCount = tracks;
    s.modifiedAt = modified;
    s.isDirectory = folder;
    s.hasSaved = saved;
    return s;
}

}  // namespace qm::projects::test
