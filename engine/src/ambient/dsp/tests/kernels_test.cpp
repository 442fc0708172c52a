// The three kernel builds against each other, the oscillator tables and the FFT against FFTW.

#include "ambient/dsp/code_path.h"
#include "ambient/dsp/fft.h"
#include "ambient/dsp/kernels.h"
#include "ambient/dsp/osc_tables.h"
#include "ambient/random.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace ambient;

std::vector<float> noise(std::uint32_t seed, int n, double scale = 1.0) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = static_cast<float>((2.0 * nextUnit(seed) - 1.0) * scale);
    return v;
}

// |a - b| within 1e-5 of the magnitude `scale` the result is built from.
void expectClose(float a, float b, double scale, const char* what) {
    EXPECT_LE(std::fabs(a - b), 1e-5 * std::max(scale, 1e-6)) << what << ": " << a << " vs " << b;
}

TEST(AmbientKernels, BuildsAgreeOnDotAndSpectralMultiplyForOddCounts) {
    const auto builds = availableKernelBuilds();
    for (int count : {0, 1, 7, 15, 17, 31, 33, 100, 513}) {
        const auto a = noise(1 + count, count), b = noise(2 + count, count);
        double magnitude = 0.0;
        for (int k = 0; k < count; ++k) magnitude += std::fabs(a[k] * b[k]);
        const float reference = portableKernels().dot(a.data(), b.data(), count);
        for (const auto* k : builds) expectClose(k->dot(a.data(), b.data(), count), reference, magnitude, "dot");

        const auto xr = noise(3, count), xi = noise(4, count), hr = noise(5, count), hi = noise(6, count);
        std::vector<float> refRe(static_cast<size_t>(count), 0.5f), refIm(static_cast<size_t>(count), -0.25f);
        portableKernels().complexMultiplyAdd(count, refRe.data(), refIm.data(), xr.data(), xi.data(), hr.data(), hi.data());
        for (const auto* k : builds) {
            std::vector<float> re(static_cast<size_t>(count), 0.5f), im(static_cast<size_t>(count), -0.25f);
            k->complexMultiplyAdd(count, re.data(), im.data(), xr.data(), xi.data(), hr.data(), hi.data());
            for (int i = 0; i < count; ++i) {
                expectClose(re[i], refRe[i], 3.0, "complexMultiplyAdd re");
                expectClose(im[i], refIm[i], 3.0, "complexMultiplyAdd im");
            }
        }
    }
}

TEST(AmbientKernels, SinPi4AtItsEdgesAndAcrossBuilds) {
    for (const auto* k : availableKernelBuilds()) {
        const float in[4] = {0.0f, 0.5f, 1.0f, 0.25f};
        float out[4];
        k->sinPi4(in, out);
        EXPECT_NEAR(out[0], 0.0f, 1e-7f);
        EXPECT_NEAR(out[1], 1.0f, 1e-6f);
        EXPECT_NEAR(out[2], 0.0f, k->codePath == 0 ? 1e-6f : 0.0f) << "build " << k->codePath;
        EXPECT_NEAR(out[3], std::sqrt(0.5f), 1e-6f);
        for (float x = 0.0f; x <= 1.0f; x += 0.01f) {
            const float q[4] = {x, 1.0f - x, x * 0.5f, 0.5f + x * 0.5f};
            float o[4];
            k->sinPi4(q, o);
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(o[j], std::sin(3.14159265358979 * q[j]), 1e-5);
        }
    }
}

TEST(AmbientKernels, PartialsAgreeZeroFramesTouchNothingAndPhaseWrapsAtOne) {
    const float* sine = sineTable().pairs;
    const int groups = 3, n = 12, frames = 37;
    std::vector<double> phase0(n), inc(n);
    std::vector<float> amp0(n), gain(n), decay(n), panL(n), panR(n);
    std::uint32_t s = 99;
    for (int k = 0; k < n; ++k) {
        phase0[k] = nextUnit(s);
        inc[k] = 0.001 + 0.05 * nextUnit(s);
        amp0[k] = static_cast<float>(nextUnit(s));
        gain[k] = 0.5f;
        decay[k] = 0.999f;
        panL[k] = static_cast<float>(nextUnit(s));
        panR[k] = 1.0f - panL[k];
    }
    std::vector<float> refL, refR;
    for (const auto* k : availableKernelBuilds()) {
        auto phase = phase0;
        auto amp = amp0;
        std::vector<float> outL(frames, 0.25f), outR(frames, -0.25f);
        k->renderPartials(groups, phase.data(), inc.data(), amp.data(), gain.data(), decay.data(), panL.data(),
                          panR.data(), 0, sine, outL.data(), outR.data());
        EXPECT_EQ(phase, phase0);
        EXPECT_EQ(amp, amp0);
        EXPECT_EQ(outL, std::vector<float>(frames, 0.25f));
        k->renderPartials(0, phase.data(), inc.data(), amp.data(), gain.data(), decay.data(), panL.data(),
                          panR.data(), frames, sine, outL.data(), outR.data());
        EXPECT_EQ(outL, std::vector<float>(frames, 0.25f));
        k->renderPartials(groups, phase.data(), inc.data(), amp.data(), gain.data(), decay.data(), panL.data(),
                          panR.data(), frames, sine, outL.data(), outR.data());
        if (refL.empty()) {
            refL = outL;
            refR = outR;
        }
        for (int f = 0; f < frames; ++f) {
            expectClose(outL[f], refL[f], 6.0, "partials left");
            expectClose(outR[f], refR[f], 6.0, "partials right");
        }
        // Exactly 1.0 after the increment wraps to 0.0 (which reads sin 0 = 0).
        double p[4] = {0.75, 0.5, 0.0, 0.25};
        const double step[4] = {0.25, 0.5, 1.0, 0.75};
        float a[4] = {1, 1, 1, 1}, one[4] = {1, 1, 1, 1}, l = 0.0f, r = 0.0f;
        k->renderPartials(1, p, step, a, one, one, one, one, 1, sine, &l, &r);
        for (double x : p) EXPECT_EQ(x, 0.0) << "build " << k->codePath;
        EXPECT_NEAR(l, 0.0f, 1e-6f);
    }
}

TEST(AmbientKernels, MorphOscillatorsAgreeWithTwoOfFourInUse) {
    std::vector<float> bank(static_cast<size_t>(kWavetableCount) * kWavetableFloats);
    buildWavetables(bank.data());
    const float* tableA = bank.data() + wavetableIndex(0, 2) * kWavetableFloats;
    const float* tableB = bank.data() + wavetableIndex(4, 2) * kWavetableFloats;
    const int frames = 45;
    std::vector<float> refL, refR;
    for (const auto* k : availableKernelBuilds()) {
        double phase[4] = {0.1, 0.7, 0.3, 0.9};
        const double inc[4] = {0.011, 0.3, 0.02, 0.03};
        const float amp[4] = {0.8f, 0.6f, 0.0f, 0.0f}, gl[4] = {1, 0.5f, 1, 1}, gr[4] = {0.2f, 1, 1, 1};
        std::vector<float> outL(frames, 9.0f), outR(frames, 9.0f);
        k->renderMorphOscillators(2, phase, inc, tableA, tableB, 0.3f, amp, gl, gr, 0, outL.data(), outR.data());
        EXPECT_EQ(phase[1], 0.7);
        EXPECT_EQ(outL[0], 9.0f);
        k->renderMorphOscillators(2, phase, inc, tableA, tableB, 0.3f, amp, gl, gr, frames, outL.data(), outR.data());
        if (refL.empty()) {
            refL = outL;
            refR = outR;
        }
        for (int f = 0; f < frames; ++f) {
            expectClose(outL[f], refL[f], 2.0, "morph left");
            expectClose(outR[f], refR[f], 2.0, "morph right");
        }
        EXPECT_NEAR(phase[1], std::fmod(0.7 + 0.3 * (frames + 0), 1.0), 1e-9);
    }
}

TEST(OscillatorTables, SineTableAndItsPairs) {
    const SineTable& t = sineTable();
    EXPECT_EQ(&t, &sineTable());
    EXPECT_FLOAT_EQ(t.values[1024], 1.0f);
    EXPECT_NEAR(t.values[4096], 0.0f, 1e-6f);
    for (int k = 0; k < kSineTableSize + 1; ++k) EXPECT_EQ(t.pairs[2 * k + 1], t.values[k + 1] - t.values[k]);
    EXPECT_EQ(t.pairs[2 * (kSineTableSize + 1) + 1], 0.0f);
}

// Every table peaks at 1, repeats pair 0 at pair 2048, and (by FFTW) holds no harmonic above
// its level's count; shape 3 keeps its six harmonics up to level 6, four at 7 and two at 8.
TEST(OscillatorTables, WavetablesAreBandLimitedAndNormalised) {
    std::vector<float> bank(static_cast<size_t>(kWavetableCount) * kWavetableFloats);
    buildWavetables(bank.data());
    const int n = kWavetableLength;
    std::vector<float> cycle(n);
    std::vector<fftwf_complex> spectrum(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, cycle.data(), spectrum.data(), FFTW_ESTIMATE);
    for (int shape = 0; shape < kWavetableShapes; ++shape) {
        for (int level = 0; level < kWavetableLevels; ++level) {
            const float* table = bank.data() + wavetableIndex(shape, level) * kWavetableFloats;
            float peak = 0.0f;
            for (int i = 0; i < n; ++i) {
                cycle[i] = table[2 * i];
                peak = std::max(peak, std::fabs(table[2 * i]));
                EXPECT_NEAR(table[2 * i + 1], table[2 * ((i + 1) % n)] - table[2 * i], 1e-6f);
            }
            EXPECT_NEAR(peak, 1.0f, 1e-6f) << shape << "/" << level;
            EXPECT_EQ(table[2 * n], table[0]);
            EXPECT_EQ(table[2 * n + 1], 0.0f);
            fftwf_execute(plan);
            double top = 0.0;
            for (int k = 1; k <= n / 2; ++k) top = std::max(top, std::hypot(double(spectrum[k][0]), double(spectrum[k][1])));
            const int allowed = wavetableHarmonics(level);
            for (int k = allowed + 1; k <= n / 2; ++k)
                ASSERT_LT(std::hypot(double(spectrum[k][0]), double(spectrum[k][1])), 1e-5 * top) << shape << "/" << level << " k " << k;
            if (shape == 3) {
                const int kept = std::min(6, allowed);
                for (int k = 1; k <= 6; ++k)
                    EXPECT_EQ(std::hypot(double(spectrum[k][0]), double(spectrum[k][1])) > 1e-3 * top, k <= kept) << level << " k " << k;
            }
        }
    }
    fftwf_destroy_plan(plan);
}

TEST(Fft, ImpulseRoundTripAndFftwAgreement) {
    EXPECT_EQ([] { Fft f; f.init(1024); return f.bitReverse()[1]; }(), 512);
    EXPECT_EQ([] { Fft f; f.init(1024); return f.bitReverse()[3]; }(), 768);
    for (int n : {4, 8, 16, 1024, 2048}) {
        Fft fft;
        fft.init(n);
        std::vector<float> re(n, 0.0f), im(n, 0.0f);
        re[0] = 1.0f;
        fft.transform(re.data(), im.data(), false);
        for (int k = 0; k < n; ++k) {
            ASSERT_FLOAT_EQ(re[k], 1.0f);
            ASSERT_EQ(im[k], 0.0f);
        }
        const auto xr = noise(7, n), xi = noise(8, n);
        re = xr;
        im = xi;
        fft.transform(re.data(), im.data(), false);

        std::vector<fftwf_complex> in(n), out(n);
        for (int i = 0; i < n; ++i) {
            in[i][0] = xr[i];
            in[i][1] = xi[i];
        }
        fftwf_plan plan = fftwf_plan_dft_1d(n, in.data(), out.data(), FFTW_FORWARD, FFTW_ESTIMATE);
        fftwf_execute(plan);
        fftwf_destroy_plan(plan);
        double largest = 0.0;
        for (int k = 0; k < n; ++k) largest = std::max(largest, static_cast<double>(std::hypot(out[k][0], out[k][1])));
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(re[k], out[k][0], 1e-4 * largest) << n << " bin " << k;
            ASSERT_NEAR(im[k], out[k][1], 1e-4 * largest) << n << " bin " << k;
        }
        fft.transform(re.data(), im.data(), true);
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(re[i], n * xr[i], 1e-4 * n);
            ASSERT_NEAR(im[i], n * xi[i], 1e-4 * n);
        }
    }
}

}  // namespace
