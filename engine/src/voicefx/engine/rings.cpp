#include "voicefx/engine/rings.h"

#include <algorithm>

namespace qm::voicefx::engine {

std::size_t powerOfTwoAtLeast(double x, std::size_t start) {
    std::size_t n = start;
    while (static_cast<double>(n) < x) n *= 2;
    return n;
}

void HistoryRing::prepare(double sampleRate, float seconds) {
    const std::size_t length = powerOfTwoAtLeast(std::clamp(seconds, 2.0f, 8.0f) * sampleRate + 8.0, 1024);
    samples.assign(length, 0.0f);
    mask = length - 1;
    writeCount = 0;
}

}  // namespace qm::voicefx::engine
