#include "graph/engine_limits.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace daw {
namespace {
std::atomic<double> tailSeconds{5.0};
}

double maxEffectTailSeconds() noexcept { return tailSeconds.load(std::memory_order_relaxed); }

void setMaxEffectTailMilliseconds(double milliseconds) noexcept {
    if (!std::isfinite(milliseconds)) return;
    tailSeconds.store(std::clamp(milliseconds, 0.0, 600000.0) * 0.001, std::memory_order_relaxed);
}

}  // namespace daw
