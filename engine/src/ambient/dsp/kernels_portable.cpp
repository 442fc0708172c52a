// The portable build of the kernels. Compiled without floating-point contraction so that its
// results are the same with every compiler and processor; it is the reference for the others.

#include "ambient/dsp/kernels.h"

#include <cmath>

namespace ambient {

namespace {

inline double advancePhase(double phase, double increment) {
    phase += increment;
    if (phase >= 1.0) phase -= 1.0;
    return phase;
}

// Value/slope lookup in a table of `size` entries at phase p in [0, 1).
inline float pairLookup(const float* pairs, double phase, double size) {
    const double x = phase * size;
    const int i = static_cast<int>(x);
    const float f = static_cast<float>(x - i);
    return pairs[2 * i] + f * pairs[2 * i + 1];
}

void renderPartials(int groups, double* phase, const double* increment, float* amplitude, const float* gain,
                    const float* decay, const float* panLeft, const float* panRight, int frames,
                    const float* sinePairs, float* outLeft, float* outRight) {
    const int partials = 4 * groups;
    for (int frame = 0; frame < frames; ++frame) {
        float left = 0.0f, right = 0.0f;
        for (int k = 0; k < partials; k += 4) {
            for (int u = 0; u < 4; ++u) {
                const int p = k + u;
                phase[p] = advancePhase(phase[p], increment[p]);
                const float s = pairLookup(sinePairs, phase[p], 4096.0) * gain[p] * amplitude[p];
                amplitude[p] *= decay[p];
                left += s * panLeft[p];
                right += s * panRight[p];
            }
        }
        outLeft[frame] += left;
        outRight[frame] += right;
    }
}

void renderMorphOscillators(int count, double* phase, const double* increment, const float* tableA,
                            const float* tableB, float morph, const float* amplitude, const float* gainLeft,
                            const float* gainRight, int frames, float* outLeft, float* outRight) {
    if (count > 4) count = 4;
    for (int frame = 0; frame < frames; ++frame) {
        float left = 0.0f, right = 0.0f;
        for (int k = 0; k < count; ++k) {
            phase[k] = advancePhase(phase[k], increment[k]);
            const float a = pairLookup(tableA, phase[k], 2048.0);
            const float b = pairLookup(tableB, phase[k], 2048.0);
            const float s = (a + (b - a) * morph) * amplitude[k];
            left += s * gainLeft[k];
            right += s * gainRight[k];
        }
        outLeft[frame] = left;
        outRight[frame] = right;
    }
}

void fdnTick(FdnState& s, float inLeft, float inRight, float& outLeft, float& outRight) {
    const int lines = s.activeLines;
    const std::uint32_t n = s.writeCounter;
    float r[kFdnMaxLines];
    float v[kFdnMaxLines];
    for (int k = 0; k < lines; ++k) {
        float ph = s.lfoPhase[k] + s.lfoIncrement[k];
        if (ph >= 1.0f) ph -= 1.0f;
        s.lfoPhase[k] = ph;
        const float d = s.baseDelay[k] + s.modDepth * pairLookup(s.sineTable, ph, 4096.0);
        const int i = static_cast<int>(d);
        const float frac = d - static_cast<float>(i);
        const float* line = s.delayBuffer + s.lineOffset[k];
        const std::uint32_t j = (n - static_cast<std::uint32_t>(i)) & s.lineMask[k];
        r[k] = line[j + 1] * (1.0f - frac) + line[j] * frac;
        s.dampState[k] = s.dampCoefComplement[k] * r[k] + s.dampCoef[k] * s.dampState[k];
        v[k] = s.feedbackGain[k] * s.dampState[k];
    }
    fdnSoftClipLines(v, lines);
    fdnMixMatrix(v, lines, s.hadamard != 0);
    const float g = s.inputGain * (1.0f - s.freeze);
    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < lines; ++k) {
        const float in = (k & 1) ? inRight : inLeft;
        const float w = s.lineSign[k] * g * in + v[k];
        float* line = s.delayBuffer + s.lineOffset[k];
        const std::uint32_t pos = n & s.lineMask[k];
        line[pos + 1] = w;
        if (pos == s.lineMask[k]) line[0] = w;
        if (k & 1)
            right += s.lineSign[k] * r[k];
        else
            left += s.lineSign[k] * r[k];
    }
    const float scale = lines == 16 ? 0.35f : 0.49497473f;
    outLeft = scale * left;
    outRight = scale * right;
    s.writeCounter = n + 1;
}

void sinPi4(const float* in, float* out) {
    for (int j = 0; j < 4; ++j) out[j] = std::sin(3.1415927f * in[j]);
}

void complexMultiplyAdd(int count, float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                        const float* hIm) {
    int k = 0;
    for (; k + 4 <= count; k += 4) complexMultiplyAddRange(k, k + 4, accRe, accIm, xRe, xIm, hRe, hIm);
    complexMultiplyAddRange(k, count, accRe, accIm, xRe, xIm, hRe, hIm);
}

float dot(const float* a, const float* b, int count) {
    float sum = 0.0f;
    for (int k = 0; k < count; ++k) sum += a[k] * b[k];
    return sum;
}

}  // namespace

void fdnSoftClipLines(float* v, int lines) {
    for (int k = 0; k < lines; ++k) {
        const float m = std::fabs(v[k]);
        if (m > 0.7f) v[k] = std::copysign(0.7f + 0.3f * std::tanh((m - 0.7f) / 0.3f), v[k]);
    }
}

void fdnMixMatrix(float* v, int lines, bool hadamard) {
    if (hadamard) {
        for (int span = 1; span < lines; span *= 2) {
            for (int start = 0; start < lines; start += 2 * span) {
                for (int k = start; k < start + span; ++k) {
                    const float a = v[k];
                    const float b = v[k + span];
                    v[k] = a + b;
                    v[k + span] = a - b;
                }
            }
        }
        const float scale = lines == 16 ? 0.25f : 0.35355338f;
        for (int k = 0; k < lines; ++k) v[k] *= scale;
    } else {
        float sum = 0.0f;
        for (int k = 0; k < lines; ++k) sum += v[k];
        const float reflect = (2.0f / static_cast<float>(lines)) * sum;
        for (int k = 0; k < lines; ++k) v[k] -= reflect;
    }
}

const AmbientKernels& portableKernels() {
    static constexpr AmbientKernels kTable{&renderPartials, &renderMorphOscillators, &fdnTick, &sinPi4,
                                           &complexMultiplyAdd, &dot, 0};
    return kTable;
}

}  // namespace ambient
