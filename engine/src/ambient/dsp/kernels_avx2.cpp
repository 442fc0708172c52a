// The AVX2 build of the kernels, with fused multiply-add. This file alone is compiled with
// -mavx2 -mfma; its table is reached only after the processor passed the AVX2 test.

#include "ambient/dsp/kernels.h"

#include <immintrin.h>

namespace ambient {

namespace {

#define QM_MADD(a, b, c) _mm_fmadd_ps((a), (b), (c))
#include "ambient/dsp/kernels_simd4.inl"
#undef QM_MADD

inline __m256d advancePhase(__m256d phase, __m256d increment) {
    const __m256d one = _mm256_set1_pd(1.0);
    phase = _mm256_add_pd(phase, increment);
    return _mm256_sub_pd(phase, _mm256_and_pd(_mm256_cmp_pd(phase, one, _CMP_GE_OQ), one));
}

inline __m128 pairLookup4(const float* pairs, __m256d phase, double size) {
    const __m256d x = _mm256_mul_pd(phase, _mm256_set1_pd(size));
    const __m128i i = _mm256_cvttpd_epi32(x);
    const __m128 f = _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtepi32_pd(i)));
    const __m128i twice = _mm_slli_epi32(i, 1);
    const __m128 value = _mm_i32gather_ps(pairs, twice, 4);
    const __m128 slope = _mm_i32gather_ps(pairs + 1, twice, 4);
    return _mm_fmadd_ps(f, slope, value);
}

inline float horizontalSum(__m256 v) { return horizontalSum(_mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1))); }

void renderPartials(int groups, double* phase, const double* increment, float* amplitude, const float* gain,
                    const float* decay, const float* panLeft, const float* panRight, int frames,
                    const float* sinePairs, float* outLeft, float* outRight) {
    for (int frame = 0; frame < frames; ++frame) {
        __m128 left = _mm_setzero_ps(), right = _mm_setzero_ps();
        for (int g = 0; g < groups; ++g) {
            const int k = 4 * g;
            const __m256d p = advancePhase(_mm256_loadu_pd(phase + k), _mm256_loadu_pd(increment + k));
            _mm256_storeu_pd(phase + k, p);
            const __m128 amp = _mm_loadu_ps(amplitude + k);
            const __m128 s = _mm_mul_ps(_mm_mul_ps(pairLookup4(sinePairs, p, 4096.0), _mm_loadu_ps(gain + k)), amp);
            _mm_storeu_ps(amplitude + k, _mm_mul_ps(amp, _mm_loadu_ps(decay + k)));
            left = _mm_fmadd_ps(s, _mm_loadu_ps(panLeft + k), left);
            right = _mm_fmadd_ps(s, _mm_loadu_ps(panRight + k), right);
        }
        outLeft[frame] += horizontalSum(left);
        outRight[frame] += horizontalSum(right);
    }
}

void renderMorphOscillators(int, double* phase, const double* increment, const float* tableA, const float* tableB,
                            float morph, const float* amplitude, const float* gainLeft, const float* gainRight,
                            int frames, float* outLeft, float* outRight) {
    if (frames <= 0) return;
    __m256d p = _mm256_loadu_pd(phase);
    const __m256d inc = _mm256_loadu_pd(increment);
    const __m128 amp = _mm_loadu_ps(amplitude);
    const __m128 gl = _mm_mul_ps(amp, _mm_loadu_ps(gainLeft));
    const __m128 gr = _mm_mul_ps(amp, _mm_loadu_ps(gainRight));
    const __m128 m = _mm_set1_ps(morph);
    for (int frame = 0; frame < frames; ++frame) {
        p = advancePhase(p, inc);
        const __m128 a = pairLookup4(tableA, p, 2048.0);
        const __m128 b = pairLookup4(tableB, p, 2048.0);
        const __m128 s = _mm_fmadd_ps(_mm_sub_ps(b, a), m, a);
        outLeft[frame] = horizontalSum(_mm_mul_ps(s, gl));
        outRight[frame] = horizontalSum(_mm_mul_ps(s, gr));
    }
    _mm256_storeu_pd(phase, p);
}

void complexMultiplyAdd(int count, float* accRe, float* accIm, const float* xRe, const float* xIm, const float* hRe,
                        const float* hIm) {
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256 xr = _mm256_loadu_ps(xRe + k), xi = _mm256_loadu_ps(xIm + k);
        const __m256 hr = _mm256_loadu_ps(hRe + k), hi = _mm256_loadu_ps(hIm + k);
        const __m256 re = _mm256_fmadd_ps(xr, hr, _mm256_loadu_ps(accRe + k));
        const __m256 im = _mm256_fmadd_ps(xr, hi, _mm256_loadu_ps(accIm + k));
        _mm256_storeu_ps(accRe + k, _mm256_fnmadd_ps(xi, hi, re));
        _mm256_storeu_ps(accIm + k, _mm256_fmadd_ps(xi, hr, im));
    }
    for (; k + 2 <= count; k += 2) complexMultiplyAddRange(k, k + 2, accRe, accIm, xRe, xIm, hRe, hIm);
    complexMultiplyAddRange(k, count, accRe, accIm, xRe, xIm, hRe, hIm);
}

float dot(const float* a, const float* b, int count) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(b + k + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + k + 24), _mm256_loadu_ps(b + k + 24), s3);
    }
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; k < count; ++k) sum += a[k] * b[k];
    return sum;
}

}  // namespace

const AmbientKernels& avx2Kernels() {
    static constexpr AmbientKernels kTable{&renderPartials, &renderMorphOscillators, &fdnTick, &sinPi4,
                                           &complexMultiplyAdd, &dot, 2};
    return kTable;
}

}  // namespace ambient
