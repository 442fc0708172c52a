#pragma once

#include "timeline/viewport.h"

#include <cstdint>

namespace qm::timeline::test {

inline ClipDto clipRecord(std::int64_t track, std::int64_t id, std::int64_t buffer, double start, double duration) {
    ClipDto r;
    r.id = id;
    r.bufferId = buffer;
    r.trackIndex = track;
    r.timelineStart = start;
    r.duration = duration;
    return r;
}

}  // namespace qm::timeline::test
