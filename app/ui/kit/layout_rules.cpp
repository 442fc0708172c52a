#include "ui/kit/layout_rules.h"

#include <cmath>
#include <cstdio>

namespace qm::kit {

std::string formatTimecode(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const long long tenths = std::llround(seconds * 10.0);
    const long long minutes = tenths / 600;
    const long long rest = tenths % 600;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%lld", minutes, rest / 10, rest % 10);
    return buf;
}

bool qmIsPhone(double windowWidth) { return windowWidth < 600; }

double qmTouchHeight(double windowWidth, double height) { return qmIsPhone(windowWidth) && height < 32 ? 32 : height; }

}  // namespace qm::kit
