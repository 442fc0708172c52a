#pragma once
// The table of hot loops of the ambient render engine. The same six routines exist in a portable,
// an SSE2 and an AVX2+FMA build; callers fetch the table chosen for this process (currentKernels)
// and never name a build. No kernel allocates, locks or keeps state of its own.

#include <cstdint>

namespace ambient {

inline constexpr int kFdnMaxLines = 16;

// The per-sample state of the feedback delay network, in the order the fdnTick kernel reads it.
// FdnReverb owns one and keeps its buffer.
struct FdnState {
    float* delayBuffer = nullptr;
    const float* sineTable = nullptr;  // value/slope pairs of the engine's sine table
    std::uint32_t writeCounter = 0;
    std::int32_t activeLines = 16;
    std::int32_t hadamard = 0;
    float modDepth = 6.0f;
    float inputGain = 0.35f;
    float freeze = 0.0f;
    alignas(16) std::uint32_t lineOffset[kFdnMaxLines] = {};
    alignas(16) std::uint32_t lineMask[kFdnMaxLines] = {};
    alignas(16) float baseDelay[kFdnMaxLines] = {};
    alignas(16) float feedbackGain[kFdnMaxLines] = {};
    alignas(16) float dampCoef[kFdnMaxLines] = {};
    alignas(16) float dampCoefComplement[kFdnMaxLines] = {};
    alignas(16) float dampState[kFdnMaxLines] = {};
    alignas(16) float lfoPhase[kFdnMaxLines] = {};
    alignas(16) float lfoIncrement[kFdnMaxLines] = {};
    alignas(16) float lineSign[kFdnMaxLines] = {};
    alignas(16) std::int32_t delaySamples[kFdnMaxLines] = {};
};

struct AmbientKernels {
    // Adds a bank of 4 * groups decaying sine partials into outLeft/outRight; phases and
    // amplitudes are written back. `sinePairs` is the value/slope part of the sine table.
    void (*renderPartials)(int groups, double* phase, const double* increment, float* amplitude,
                           const float* gain, const float* decay, const float* panLeft,
                           const float* panRight, int frames, const float* sinePairs,
                           float* outLeft, float* outRight);
    // Up to four oscillators morphing between two wavetables (value/slope pairs); overwrites
    // outLeft/outRight. The vector builds always run all four: keep idle amplitudes at zero.
    void (*renderMorphOscillators)(int count, double* phase, const double* increment,
                                   const float* tableA, const float* tableB, float morph,
                                   const float* amplitude, const float* gainLeft,
                                   const float* gainRight, int frames, float* outLeft,
                                   float* outRight);
    // One sample of the feedback delay network.
    void (*fdnTick)(FdnState& network, float inLeft, float inRight, float& outLeft, float& outRight);
    // out[j] = sin(pi * in[j]) for inputs in 0..1.
    void (*sinPi4)(const float* in, float* out);
    // acc += x * h, bin by bin, over `count` complex bins held as separate real/imaginary arrays.
    void (*complexMultiplyAdd)(int count, float* accRe, float* accIm, const float* xRe,
                               const float* xIm, const float* hRe, const float* hIm);
    float (*dot)(const float* a, const float* b, int count);
    std::int32_t codePath;  // 0 portable, 1 SSE2, 2 AVX2
};

// The three builds. The SSE2 and AVX2 tables exist only on x86-64; the AVX2 one may be called
// only after the AVX2 test passed.
const AmbientKernels& portableKernels();
#if defined(__x86_64__) || defined(_M_X64)
#define QM_AMBIENT_X86_64 1
const AmbientKernels& sse2Kernels();
const AmbientKernels& avx2Kernels();
#endif

// The scalar form of complexMultiplyAdd over bins [from, to): the remainder of the vector builds.
// Internal linkage on purpose: each build keeps its own copy, so the linker can never hand the
// portable or SSE2 build a copy compiled for AVX2.
static inline void complexMultiplyAddRange(int from, int to, float* accRe, float* accIm, const float* xRe, const float* xIm,
                                    const float* hRe, const float* hIm) {
    for (int k = from; k < to; ++k) {
        accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
        accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
    }
}

// The shared scalar parts of the network reverb, used by every build.
void fdnSoftClipLines(float* v, int lines);
void fdnMixMatrix(float* v, int lines, bool hadamard);

}  // namespace ambient
