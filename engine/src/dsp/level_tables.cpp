#include "dsp/level_tables.h"

namespace qm::level_tables {

Tables::Tables() {
    for (int i = 0; i < kGainEntries; ++i)
        gain[i] = std::pow(10.0, i / 3200.0 - 6.0);
    for (int j = 0; j <= kLogSteps; ++j)
        log2[j] = 10.0 * std::log10(1.0 + j / double(kLogSteps));
}

} // namespace qm::level_tables
