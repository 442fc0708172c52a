#include "instruments/audio_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <immintrin.h>
#include <numbers>

namespace daw {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Periodic Hann window of n points in float.
std::vector<float> periodicHann(std::int32_t n) {
    std::vector<float> w(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j) {
        w[static_cast<std::size_t>(j)] =
            0.5f * (1.0f - std::cos(static_cast<float>(kTwoPi * j / static_cast<double>(n))));
    }
    return w;
}

// The stretch search's inner product in four running sums.
double dotProductPlain(const double* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// The same with AVX2 multiply-adds in four vector sums of four, for processors that have them.
__attribute__((target("avx2,fma"))) double dotProductAvx2(const double* a, const double* b, std::size_t n) {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4), s1);
        s2 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 8), _mm256_loadu_pd(b + i + 8), s2);
        s3 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 12), _mm256_loadu_pd(b + i + 12), s3);
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Four inner products of a with b, b + 1, b + 2 and b + 3, stored at out[0], out[stride], ...
void dotProduct4Plain(const double* a, const double* b, std::size_t n, double* out, std::size_t stride) {
    for (std::size_t k = 0; k < 4; ++k) out[k * stride] = dotProductPlain(a, b + k, n);
}

// The same sharing each load of a between the four sums.
__attribute__((target("avx2,fma"))) void dotProduct4Avx2(const double* a, const double* b, std::size_t n,
                                                         double* out, std::size_t stride) {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(a + i);
        s0 = _mm256_fmadd_pd(x, _mm256_loadu_pd(b + i), s0);
        s1 = _mm256_fmadd_pd(x, _mm256_loadu_pd(b + i + 1), s1);
        s2 = _mm256_fmadd_pd(x, _mm256_loadu_pd(b + i + 2), s2);
        s3 = _mm256_fmadd_pd(x, _mm256_loadu_pd(b + i + 3), s3);
    }
    const __m256d sums[4] = {s0, s1, s2, s3};
    for (std::size_t k = 0; k < 4; ++k) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, sums[k]);
        double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        for (std::size_t j = i; j < n; ++j) sum += a[j] * b[j + k];
        out[k * stride] = sum;
    }
}

using DotProduct = double (*)(const double*, const double*, std::size_t);
using DotProduct4 = void (*)(const double*, const double*, std::size_t, double*, std::size_t);
bool hasAvx2() {
    // Static initialisers may run before the library's own processor check.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool kAvx2 = hasAvx2();
const DotProduct dotProduct = kAvx2 ? dotProductAvx2 : dotProductPlain;
const DotProduct4 dotProduct4 = kAvx2 ? dotProduct4Avx2 : dotProduct4Plain;

}  // namespace

Fft::Fft(std::int32_t n) : n_(n), twiddles_(static_cast<std::size_t>(n / 2)), bitReverse_(static_cast<std::size_t>(n)) {
    for (std::int32_t k = 0; k < n / 2; ++k) {
        const auto theta = static_cast<float>(-kTwoPi * k / static_cast<double>(n));
        twiddles_[static_cast<std::size_t>(k)] = {std::cos(theta), std::sin(theta)};
    }
    std::int32_t bits = 0;
    while ((1 << bits) < n) ++bits;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t r = 0;
        for (std::int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse_[static_cast<std::size_t>(i)] = r;
    }
}

void Fft::transform(std::vector<std::complex<float>>& data) const {
    const auto n = static_cast<std::size_t>(n_);
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(bitReverse_[i]);
        if (i < j) std::swap(data[i], data[j]);
    }
    // On the float pairs directly: building std::complex temporaries goes through the stack.
    float* d = reinterpret_cast<float*>(data.data());
    const float* tw = reinterpret_cast<const float*>(twiddles_.data());
    // Blocks of two: the only twiddle is 1.
    for (std::size_t s = 0; s + 1 < n; s += 2) {
        float* lo = d + 2 * s;
        const float tr = lo[2], ti = lo[3];
        lo[2] = lo[0] - tr;
        lo[3] = lo[1] - ti;
        lo[0] += tr;
        lo[1] += ti;
    }
    for (std::size_t b = 4; b <= n; b <<= 1) {
        const std::size_t half = b / 2;
        const std::size_t stride = n / b;
        for (std::size_t s = 0; s < n; s += b) {
            for (std::size_t j = 0; j < half; ++j) {
                const float wr = tw[2 * j * stride];
                const float wi = tw[2 * j * stride + 1];
                float* lo = d + 2 * (s + j);
                float* hi = d + 2 * (s + j + half);
                const float tr = wr * hi[0] - wi * hi[1];
                const float ti = wr * hi[1] + wi * hi[0];
                hi[0] = lo[0] - tr;
                hi[1] = lo[1] - ti;
                lo[0] = lo[0] + tr;
                lo[1] = lo[1] + ti;
            }
        }
    }
}

std::vector<float> downsampleByAveraging(const std::vector<float>& samples, std::int32_t factor) {
    if (factor <= 1) return samples;
    const auto f = static_cast<std::size_t>(factor);
    std::vector<float> out(samples.size() / f);
    const float scale = 1.0f / static_cast<float>(factor);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < f; ++j) sum += samples[i * f + j];
        out[i] = scale * sum;
    }
    return out;
}

Spectrogram computeSpectrogram(const std::vector<float>& samples, std::int32_t rate, std::int32_t bands,
                               std::int32_t maxColumns) {
    constexpr std::int32_t kSize = 4096;
    Spectrogram result;
    bands = std::clamp(bands, 8, 512);
    maxColumns = std::clamp(maxColumns, 8, 4096);
    result.bands = bands;
    if (samples.empty() || rate < 8000) return result;
    const std::size_t n = samples.size();
    const std::size_t hop = std::max<std::size_t>(512, n / static_cast<std::size_t>(maxColumns));
    const std::size_t columns =
        n <= kSize ? 1 : std::min<std::size_t>(static_cast<std::size_t>(maxColumns), (n - kSize) / hop + 1);
    const Fft fft(kSize);
    const std::vector<float> w = periodicHann(kSize);
    const double top = std::min(0.5 * rate, 20000.0);
    std::vector<std::int32_t> lo(static_cast<std::size_t>(bands));
    std::vector<std::int32_t> hi(static_cast<std::size_t>(bands));
    auto edge = [&](double x) { return 30.0 * std::pow(top / 30.0, x / bands); };
    for (std::int32_t b = 0; b < bands; ++b) {
        const auto l = std::clamp(static_cast<std::int32_t>(std::floor(edge(b) * kSize / rate)), 1, 2047);
        const auto h = std::clamp(std::max(static_cast<std::int32_t>(std::ceil(edge(b + 1) * kSize / rate)), l), 1, 2047);
        lo[static_cast<std::size_t>(b)] = l;
        hi[static_cast<std::size_t>(b)] = h;
    }
    std::vector<float> cells(columns * static_cast<std::size_t>(bands));
    std::vector<std::complex<float>> frame(kSize);
    std::vector<float> magA(kSize / 2), magB(kSize / 2);
    float largest = -200.0f;
    auto emit = [&](std::size_t c, const std::vector<float>& mag) {
        for (std::int32_t b = 0; b < bands; ++b) {
            float m = 0.0f;
            for (std::int32_t k = lo[static_cast<std::size_t>(b)]; k <= hi[static_cast<std::size_t>(b)]; ++k) {
                m = std::max(m, mag[static_cast<std::size_t>(k)]);
            }
            const float cell = 20.0f * std::log10(std::sqrt(m) + 1e-9f);
            cells[c * static_cast<std::size_t>(bands) + static_cast<std::size_t>(b)] = cell;
            largest = std::max(largest, cell);
        }
    };
    auto windowed = [&](std::size_t c, std::size_t j) {
        const std::size_t at = c * hop + j;
        return c < columns && at < n ? samples[at] * w[j] : 0.0f;
    };
    // Two real columns share one complex transform (one in the real, one in the imaginary part)
    // and are separated by the transform's symmetry. Squared magnitudes: the largest of a band is
    // the same, and one root per band is enough.
    for (std::size_t c = 0; c < columns; c += 2) {
        if (c + 1 < columns && (c + 1) * hop + kSize <= n) {
            const float* a = &samples[c * hop];
            const float* b = &samples[(c + 1) * hop];
            for (std::size_t j = 0; j < kSize; ++j) frame[j] = {a[j] * w[j], b[j] * w[j]};
        } else {
            for (std::size_t j = 0; j < kSize; ++j) frame[j] = {windowed(c, j), windowed(c + 1, j)};
        }
        fft.transform(frame);
        for (std::size_t k = 1; k < kSize / 2; ++k) {
            const std::complex<float> z = frame[k];
            const std::complex<float> m = frame[kSize - k];
            const float ar = z.real() + m.real(), ai = z.imag() - m.imag();
            const float br = z.real() - m.real(), bi = z.imag() + m.imag();
            magA[k] = 0.25f * (ar * ar + ai * ai);
            magB[k] = 0.25f * (br * br + bi * bi);
        }
        emit(c, magA);
        if (c + 1 < columns) emit(c + 1, magB);
    }
    const float floorDb = largest - 80.0f;
    result.bytes.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const float v = std::clamp((cells[i] - floorDb) * 0.0125f, 0.0f, 1.0f);
        result.bytes[i] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    }
    result.columns = static_cast<std::int32_t>(columns);
    result.secondsPerColumn = static_cast<double>(hop) / rate;
    return result;
}

std::vector<float> timeStretch(const std::vector<float>& x, std::int32_t channels, std::int32_t rate, double ratio) {
    const std::size_t C = static_cast<std::size_t>(std::max(1, channels));
    const std::size_t N = x.size() / C;
    const double r = std::clamp(ratio, 0.25, 4.0);
    const auto M = static_cast<std::size_t>(std::llround(static_cast<double>(N) * r));
    std::vector<float> y(M * C, 0.0f);
    if (N == 0 || M == 0) return y;
    std::size_t L = static_cast<std::size_t>(std::max(0.0, std::trunc(rate * 0.046)));
    L = std::max<std::size_t>(L & ~static_cast<std::size_t>(1), 256);
    if (N < 2 * L) {
        for (std::size_t j = 0; j < M; ++j) {
            const double p = static_cast<double>(j) / r;
            const std::size_t i0 = std::min(static_cast<std::size_t>(p), N - 1);
            const std::size_t i1 = std::min(i0 + 1, N - 1);
            const auto a = static_cast<float>(p - static_cast<double>(i0));
            for (std::size_t c = 0; c < C; ++c) y[j * C + c] = (1.0f - a) * x[i0 * C + c] + a * x[i1 * C + c];
        }
        return y;
    }
    const std::size_t Hs = L / 2;
    const auto T = static_cast<std::int64_t>(L / 4);
    const double Ha = static_cast<double>(Hs) / r;
    const std::vector<float> w = periodicHann(static_cast<std::int32_t>(L));
    // The guide: the mean of a frame's channels, in float.
    auto guide = [&](std::size_t f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < C; ++c) sum += x[f * C + c];
        return sum / static_cast<float>(C);
    };
    auto overlapAdd = [&](std::size_t in, std::size_t outStart) {
        for (std::size_t j = 0; j < L && outStart + j < M; ++j) {
            const float wj = w[j];
            const float* src = &x[(in + j) * C];
            float* dst = &y[(outStart + j) * C];
            for (std::size_t c = 0; c < C; ++c) dst[c] += src[c] * wj;
        }
    };
    overlapAdd(0, 0);
    // The search compares every fourth guide value: the guide is split into its four phases
    // (value n at phase n % 4, index n / 4) so that each comparison reads contiguous values, and
    // the candidates' energies come from running sums of squares per phase.
    const std::size_t quarter = L / 4;
    std::array<std::vector<double>, 4> phase;
    std::array<std::vector<double>, 4> squares;
    for (std::size_t p = 0; p < 4; ++p) {
        const std::size_t count = N > p ? (N - p + 3) / 4 : 0;
        phase[p].resize(count);
        squares[p].resize(count + 1);
        squares[p][0] = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double v = guide(4 * i + p);
            phase[p][i] = v;
            squares[p][i + 1] = squares[p][i] + v * v;
        }
    }
    const auto B = static_cast<std::int64_t>(N - L);
    std::vector<double> crossAt(static_cast<std::size_t>(T) + 1);
    std::int64_t prev = 0;
    for (std::size_t k = 1; k * Hs < M; ++k) {
        const std::int64_t A = std::llround(static_cast<double>(k) * Ha);
        std::int64_t D = std::clamp<std::int64_t>(A, 0, B);
        const std::int64_t ref = std::min(B, prev + static_cast<std::int64_t>(Hs));
        const double* a = &phase[static_cast<std::size_t>(ref % 4)][static_cast<std::size_t>(ref / 4)];
        // Candidates c = A - T + 2m; those of one parity of m share a phase and follow each other
        // in it, so four of them are compared at once.
        const std::int64_t first = A - T;
        const std::int64_t mLo = first >= 0 ? 0 : (-first + 1) / 2;
        const std::int64_t mHi = std::min<std::int64_t>(T, B >= first ? (B - first) / 2 : -1);
        for (std::int64_t parity = 0; parity < 2; ++parity) {
            std::int64_t m = mLo + ((mLo % 2) != parity ? 1 : 0);
            for (; m + 6 <= mHi; m += 8) {
                const std::int64_t c = first + 2 * m;
                dotProduct4(a, &phase[static_cast<std::size_t>(c % 4)][static_cast<std::size_t>(c / 4)], quarter,
                            &crossAt[static_cast<std::size_t>(m)], 2);
            }
            for (; m <= mHi; m += 2) {
                const std::int64_t c = first + 2 * m;
                crossAt[static_cast<std::size_t>(m)] =
                    dotProduct(a, &phase[static_cast<std::size_t>(c % 4)][static_cast<std::size_t>(c / 4)], quarter);
            }
        }
        double best = -1e30;
        for (std::int64_t m = mLo; m <= mHi; ++m) {
            const std::int64_t c = first + 2 * m;
            const auto p = static_cast<std::size_t>(c % 4);
            const auto q = static_cast<std::size_t>(c / 4);
            const double cross = crossAt[static_cast<std::size_t>(m)];
            const double energy = squares[p][q + quarter] - squares[p][q];
            const double score = cross / std::sqrt(1e-9 + std::max(energy, 0.0));
            if (score > best) {
                best = score;
                D = c;
            }
        }
        overlapAdd(static_cast<std::size_t>(D), k * Hs);
        prev = D;
    }
    return y;
}

std::vector<float> pitchShift(const std::vector<float>& x, std::int32_t channels, std::int32_t rate,
                              double semitones) {
    const std::size_t C = static_cast<std::size_t>(std::max(1, channels));
    const std::size_t N = x.size() / C;
    const double s = std::clamp(semitones, -24.0, 24.0);
    if (std::fabs(s) < 1e-6 || N == 0) return x;
    const double f = std::pow(2.0, s / 12.0);
    const std::vector<float> z = timeStretch(x, channels, rate, f);
    const std::size_t Z = z.size() / C;
    std::vector<float> y(N * C, 0.0f);
    if (Z == 0) return y;
    const std::size_t last = Z - 1;
    for (std::size_t i = 0; i < N; ++i) {
        const double p = static_cast<double>(i) * f;
        const std::size_t i0 = std::min(static_cast<std::size_t>(p), last);
        const std::size_t i1 = std::min(i0 + 1, last);
        const auto a = static_cast<float>(p - static_cast<double>(i0));
        for (std::size_t c = 0; c < C; ++c) y[i * C + c] = (1.0f - a) * z[i0 * C + c] + a * z[i1 * C + c];
    }
    return y;
}

std::vector<float> renderStretch(std::vector<float> samples, std::int32_t channels, std::int32_t rate, double ratio,
                                 double semitones) {
    // A sample that is not a number would spread through every window it falls in.
    for (float& v : samples) {
        if (std::isnan(v)) v = 0.0f;
    }
    if (std::fabs(semitones) > 1e-6) samples = pitchShift(samples, channels, rate, semitones);
    if (std::fabs(ratio - 1.0) > 1e-6) samples = timeStretch(samples, channels, rate, ratio);
    return samples;
}

}  // namespace daw
