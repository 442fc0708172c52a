// Four-lane parts shared by the SSE2 and AVX2 builds: the network reverb's sample and the
// polynomial sine. The including file defines QM_MADD(a, b, c) = a * b + c (fused in the AVX2
// build) and wraps this in its own anonymous namespace.

inline float horizontalSum(__m128 v) {
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

inline __m128 sinPiPolynomial(__m128 x) {
    x = _mm_min_ps(x, _mm_sub_ps(_mm_set1_ps(1.0f), x));
    const __m128 y = _mm_mul_ps(_mm_set1_ps(3.1415927f), x);
    const __m128 y2 = _mm_mul_ps(y, y);
    __m128 p = _mm_set1_ps(1.6059044e-10f);
    p = QM_MADD(p, y2, _mm_set1_ps(-2.5052108e-8f));
    p = QM_MADD(p, y2, _mm_set1_ps(2.7557319e-6f));
    p = QM_MADD(p, y2, _mm_set1_ps(-0.0001984127f));
    p = QM_MADD(p, y2, _mm_set1_ps(0.008333334f));
    p = QM_MADD(p, y2, _mm_set1_ps(-0.16666667f));
    p = QM_MADD(p, y2, _mm_set1_ps(1.0f));
    return _mm_mul_ps(y, p);
}

void sinPi4(const float* in, float* out) { _mm_storeu_ps(out, sinPiPolynomial(_mm_loadu_ps(in))); }

void fdnTick(FdnState& s, float inLeft, float inRight, float& outLeft, float& outRight) {
    const int lines = s.activeLines;
    const std::uint32_t n = s.writeCounter;
    alignas(16) float r[kFdnMaxLines];
    alignas(16) float v[kFdnMaxLines];
    alignas(16) std::int32_t index[4];
    alignas(16) float frac[4];
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    int overLimit = 0;
    for (int k = 0; k < lines; k += 4) {
        __m128 ph = _mm_add_ps(_mm_load_ps(s.lfoPhase + k), _mm_load_ps(s.lfoIncrement + k));
        ph = _mm_sub_ps(ph, _mm_and_ps(_mm_cmpge_ps(ph, one), one));
        _mm_store_ps(s.lfoPhase + k, ph);
        const __m128 x = _mm_mul_ps(ph, _mm_set1_ps(4096.0f));
        const __m128i xi = _mm_cvttps_epi32(x);
        _mm_store_si128(reinterpret_cast<__m128i*>(index), xi);
        const __m128 xf = _mm_sub_ps(x, _mm_cvtepi32_ps(xi));
        const float* t = s.sineTable;
        const __m128 value = _mm_setr_ps(t[2 * index[0]], t[2 * index[1]], t[2 * index[2]], t[2 * index[3]]);
        const __m128 slope =
            _mm_setr_ps(t[2 * index[0] + 1], t[2 * index[1] + 1], t[2 * index[2] + 1], t[2 * index[3] + 1]);
        const __m128 sine = QM_MADD(xf, slope, value);
        const __m128 d = QM_MADD(_mm_set1_ps(s.modDepth), sine, _mm_load_ps(s.baseDelay + k));
        const __m128i di = _mm_cvttps_epi32(d);
        _mm_store_si128(reinterpret_cast<__m128i*>(index), di);
        const __m128 fr = _mm_sub_ps(d, _mm_cvtepi32_ps(di));
        _mm_store_ps(frac, fr);
        alignas(16) float newer[4];
        alignas(16) float older[4];
        for (int u = 0; u < 4; ++u) {
            const float* line = s.delayBuffer + s.lineOffset[k + u];
            const std::uint32_t j = (n - static_cast<std::uint32_t>(index[u])) & s.lineMask[k + u];
            newer[u] = line[j + 1];
            older[u] = line[j];
        }
        const __m128 rk =
            _mm_add_ps(_mm_mul_ps(_mm_load_ps(newer), _mm_sub_ps(one, fr)), _mm_mul_ps(_mm_load_ps(older), fr));
        _mm_store_ps(r + k, rk);
        const __m128 damp = QM_MADD(_mm_load_ps(s.dampCoefComplement + k), rk,
                                    _mm_mul_ps(_mm_load_ps(s.dampCoef + k), _mm_load_ps(s.dampState + k)));
        _mm_store_ps(s.dampState + k, damp);
        const __m128 vk = _mm_mul_ps(_mm_load_ps(s.feedbackGain + k), damp);
        _mm_store_ps(v + k, vk);
        overLimit |= _mm_movemask_ps(_mm_cmpgt_ps(_mm_and_ps(vk, absMask), _mm_set1_ps(0.7f)));
    }
    if (overLimit) fdnSoftClipLines(v, lines);
    fdnMixMatrix(v, lines, s.hadamard != 0);
    const __m128 g = _mm_set1_ps(s.inputGain * (1.0f - s.freeze));
    const __m128 input = _mm_setr_ps(inLeft, inRight, inLeft, inRight);
    __m128 taps = _mm_setzero_ps();
    alignas(16) float w[4];
    for (int k = 0; k < lines; k += 4) {
        const __m128 sign = _mm_load_ps(s.lineSign + k);
        _mm_store_ps(w, QM_MADD(_mm_mul_ps(sign, g), input, _mm_load_ps(v + k)));
        taps = QM_MADD(sign, _mm_load_ps(r + k), taps);
        for (int u = 0; u < 4; ++u) {
            float* line = s.delayBuffer + s.lineOffset[k + u];
            const std::uint32_t pos = n & s.lineMask[k + u];
            line[pos + 1] = w[u];
            if (pos == s.lineMask[k + u]) line[0] = w[u];
        }
    }
    alignas(16) float sum[4];
    _mm_store_ps(sum, taps);
    const float scale = lines == 16 ? 0.35f : 0.49497473f;
    outLeft = scale * (sum[0] + sum[2]);
    outRight = scale * (sum[1] + sum[3]);
    s.writeCounter = n + 1;
}
