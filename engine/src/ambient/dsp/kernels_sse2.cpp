// The SSE2 build of the kernels: four partials, lines or bins per step.

#include "ambient/dsp/kernels.h"

#include <emmintrin.h>

namespace ambient {

namespace {

#define QM_MADD(a, b, c) _mm_add_ps(_mm_mul_ps((a), (b)), (c))
#include "ambient/dsp/kernels_simd4.inl"
#undef QM_MADD

inline __m128d advancePhase(__m128d phase, __m128d increment) {
    const __m128d one = _mm_set1_pd(1.0);
    phase = _mm_add_pd(phase, increment);
    return _mm_sub_pd(phase, _mm_and_pd(_mm_cmpge_pd(phase, one), one));
}

// Lookup of four phases (two registers) in a value/slope table of `size` entries.
inline __m128 pairLookup4(const float* pairs, __m128d p0, __m128d p1, double size) {
    const __m128d scale = _mm_set1_pd(size);
    const __m128d x0 = _mm_mul_pd(p0, scale);
    const __m128d x1 = _mm_mul_pd(p1, scale);
    const __m128i i0 = _mm_cvttpd_epi32(x0);
    const __m128i i1 = _mm_cvttpd_epi32(x1);
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(x0, _mm_cvtepi32_pd(i0))),
                                   _mm_cvtpd_ps(_mm_sub_pd(x1, _mm_cvtepi32_pd(i1))));
    alignas(16) std::int32_t idx[4];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(idx), i0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(idx + 2), i1);
    const __m128 value = _mm_setr_ps(pairs[2 * idx[0]], pairs[2 * idx[1]], pairs[2 * idx[2]], pairs[2 * idx[3]]);
    const __m128 slope =
        _mm_setr_ps(pairs[2 * idx[0] + 1], pairs[2 * idx[1] + 1], pairs[2 * idx[2] + 1], pairs[2 * idx[3] + 1]);
    return _mm_add_ps(value, _mm_mul_ps(f, slope));
}

void renderPartials(int groups, double* phase, const double* increment, float* amplitude, const float* gain,
                    const float* decay, const float* panLeft, const float* panRight, int frames,
                    const float* sinePairs, float* outLeft, float* outRight) {
    for (int frame = 0; frame < frames; ++frame) {
        __m128 left = _mm_setzero_ps(), right = _mm_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            const int k = 4 * g;
            const __m128d p0 = advancePhase(_mm_loadu_pd(phase + k), _mm_loadu_pd(increment + k));
            const __m128d p1 = advancePhase(_mm_loadu_pd(phase + k + 2), _mm_loadu_pd(increment + k + 2));
            _mm_storeu_pd(phase + k, p0);
            _mm_storeu_pd(phase + k + 2, p1);
            const __m128 amp = _mm_loadu_ps(amplitude + k);
            const __m128 s = _mm_mul_ps(_mm_mul_ps(pairLookup4(sinePairs, p0, p1, 4096.0), _mm_loadu_ps(gain + k)), amp);
            _mm_storeu_ps(amplitude + k, _mm_mul_ps(amp, _mm_loadu_ps(decay + k)));
            left = _mm_add_ps(left, _mm_mul_ps(s, _mm_loadu_ps(panLeft + k)));
            right = _mm_add_ps(right, _mm_mul_ps(s, _mm_loadu_ps(panRight + k)));
        }
        outLeft[frame] += horizontalSum(left);
        outRight[frame] += horizontalSum(right);
    }
}

void renderMorphOscillators(int, double* phase, const double* increment, const float* tableA, const float* tableB,
                            float morph, const float* amplitude, const float* gainLeft, const float* gainRight,
                            int frames, float* outLeft, float* outRight) {
    if (frames <= 0) return;
    __m128d p0 = _mm_loadu_pd(phase), p1 = _mm_loadu_pd(phase + 2);
    const __m128d inc0 = _mm_loadu_pd(increment), inc1 = _mm_loadu_pd(increment + 2);
    const __m128 amp = _mm_loadu_ps(amplitude);
    const __m128 gl = _mm_mul_ps(amp, _mm_loadu_ps(gainLeft));
    const __m128 gr = _mm_mul_ps(amp, _mm_loadu_ps(gainRight));
    const __m128 m = _mm_set1_ps(morph);
    for (int frame = 0; frame < frames; ++frame) {
        p0 = advancePhase(p0, inc0);
        p1 = advancePhase(p1, inc1);
        const __m128 a = pairLookup4(tableA, p0, p1, 2048.0);
        const __m128 b = pairLookup4(tableB, p0, p1, 2048.0);
        const __m128 s = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), m));
        outLeft[frame] = horizontalSum(_mm_mul_ps(s, gl));
        outRight[frame] = horizontalSum(_mm_mul_ps(s, gr));
    }
    _mm_storeu_pd(phase, p0);
    _mm_storeu_pd(phase + 2, p1);
}

void complexMultiplyAdd(int count, float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                        const float* hIm) {
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 xr = _mm_loadu_ps(xRe + k), xi = _mm_loadu_ps(xIm + k);
        const __m128 hr = _mm_loadu_ps(hRe + k), hi = _mm_loadu_ps(hIm + k);
        _mm_storeu_ps(accRe + k, _mm_add_ps(_mm_loadu_ps(accRe + k), _mm_sub_ps(_mm_mul_ps(xr, hr), _mm_mul_ps(xi, hi))));
        _mm_storeu_ps(accIm + k, _mm_add_ps(_mm_loadu_ps(accIm + k), _mm_add_ps(_mm_mul_ps(xr, hi), _mm_mul_ps(xi, hr))));
    }
    complexMultiplyAddRange(k, count, accRe, accIm, xRe, xIm, hRe, hIm);
}

float dot(const float* a, const float* b, int count) {
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + k + 4), _mm_loadu_ps(b + k + 4)));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(a + k + 8), _mm_loadu_ps(b + k + 8)));
        s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(a + k + 12), _mm_loadu_ps(b + k + 12)));
    }
    float sum = horizontalSum(_mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
    for (; k < count; ++k) sum += a[k] * b[k];
    return sum;
}

}  // namespace

const AmbientKernels& sse2Kernels() {
    static constexpr AmbientKernels kTable{&renderPartials, &renderMorphOscillators, &fdnTick, &sinPi4,
                                           &complexMultiplyAdd, &dot, 1};
    return kTable;
}

}  // namespace ambient
