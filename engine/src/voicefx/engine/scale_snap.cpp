#include "voicefx/engine/scale_snap.h"

#include <cmath>

namespace qm::voicefx::engine {

float snapToScaleNear(float note, int root, std::uint16_t mask) {
    // A note that is not finite, or too far out to have whole-note neighbours in int range, has
    // no scale note near it.
    if (mask == 0 || !(std::fabs(note) < 1e6f)) return note;
    const int r = static_cast<int>(std::floor(note + 0.5f));
    float best = note;
    float bestDistance = 0.0f;
    bool found = false;
    for (int c = r - 7; c <= r + 7; ++c) {
        const int pitchClass = ((c - root) % 12 + 12) % 12;
        if (!(mask & (1u << pitchClass))) continue;
        const float distance = std::fabs(static_cast<float>(c) - note);
        if (!found || distance < bestDistance) {
            best = static_cast<float>(c);
            bestDistance = distance;
            found = true;
        }
    }
    return best;
}

float envelopeCoefficient(float timeMs, float periodSec) {
    if (!(timeMs > 0.0f)) return 1.0f;
    return 1.0f - std::exp(-999.99994f * periodSec / timeMs);
}

}  // namespace qm::voicefx::engine
