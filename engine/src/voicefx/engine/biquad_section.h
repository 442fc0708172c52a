#pragma once
// One second-order filter section in transposed direct form II, shared by the stages and the
// voice analysis.

namespace qm::voicefx::engine {

// b0, b1, b2, a1, a2 and two state values; a pass-through section has b0 = 1.
struct BiquadSection {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f, z1 = 0.0f, z2 = 0.0f;
};

// Transposed direct form II: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y.
inline float runBiquad(BiquadSection& q, float x) {
    const float y = q.b0 * x + q.z1;
    q.z1 = q.b1 * x - q.a1 * y + q.z2;
    q.z2 = q.b2 * x - q.a2 * y;
    if (q.z1 > -1e-20f && q.z1 < 1e-20f) q.z1 = 0.0f;
    if (q.z2 > -1e-20f && q.z2 < 1e-20f) q.z2 = 0.0f;
    return y;
}

}  // namespace qm::voicefx::engine
