// The processing blocks rendered alone in pieces of 32 samples at 48 kHz.

#include "voicefx/engine/block_settings.h"
#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"
#include "voicefx/tests/allocation_counter.h"
#include "voicefx/tests/render_support.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace vfx = qm::voicefx::engine;



namespace {

using namespace qm::voicefx::test;

// --- harmonizer ---

struct HarmonizerRun {
    vfx::Harmonizer h;
    HarmonizerRun() {
        h.prepare(kRate, 32);
        h.reset(101);
    }
    Stereo run(const std::vector<float>& input, const vfx::HarmonySettings& s) {
        return renderPieces(input, [&](const float* in, float* l, float* r, int n) { h.process(in, l, r, n, s); });
    }
};

vfx::HarmonySettings plainHarmony(int voices, float interval) {
    vfx::HarmonySettings s;
    s.voices = voices;
    s.intervals.fill(interval);
    s.detuneCents = 0.0f;
    s.humanizeCents = 0.0f;
    s.spread = 0.0f;
    return s;
}

TEST(Harmonizer, OctaveUpMovesThePeakTo880Hz) {
    HarmonizerRun run;
    const auto out = run.run(sine(440.0, 48000 + 32768), plainHarmony(1, 12.0f));
    const std::vector<float> tail(out.left.end() - 32768, out.left.end());
    EXPECT_NEAR(peakHz(tail), 880.0, 8.8);
}

TEST(Harmonizer, VoiceCountIsClampedToOneToFive) {
    const auto input = noise(4096, 3, 0.3f);
    struct Case {
        int asked, meant;
    };
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{7, 5}}) {
        auto s = plainHarmony(c.asked, 3.0f);
        s.detuneCents = 20.0f;
        s.spread = 0.8f;
        auto m = s;
        m.voices = c.meant;
        HarmonizerRun a, b;
        const auto got = a.run(input, s), want = b.run(input, m);
        EXPECT_EQ(got.left, want.left) << c.asked;
        EXPECT_EQ(got.right, want.right) << c.asked;
    }
}

TEST(Harmonizer, QuantizeSnapsIntervalsOntoTheScale) {
    const auto input = noise(4096, 6, 0.3f);
    struct Case {
        float interval;
        std::uint16_t mask;
        float sung, meant;
    };
    // C major from root 0: 6 lies between 5 and 7 and takes the lower; a mask of 0 snaps nothing;
    // from a sung E (64), +4 lands on G#, between G and A, and snaps to G: +3.
    for (const Case c : {Case{6, 2741, -1, 5}, Case{6, 0, -1, 6}, Case{4, 2741, 64, 3}}) {
        auto s = plainHarmony(1, c.interval);
        s.quantize = true;
        s.scaleMask = c.mask;
        s.sungNote = c.sung;
        HarmonizerRun a, b;
        const auto got = a.run(input, s), want = b.run(input, plainHarmony(1, c.meant));
        EXPECT_EQ(got.left, want.left) << c.interval << ' ' << c.mask << ' ' << c.sung;
    }
}

TEST(Harmonizer, SpreadZeroCentresEveryVoiceAtGCosQuarterPi) {
    for (const int voices : {1, 3, 5}) {
        HarmonizerRun run;
        const std::vector<float> dc(8192, 0.1f);
        const auto out = run.run(dc, plainHarmony(voices, 0.0f));
        const float want = 0.1f * static_cast<float>(voices) / std::sqrt(static_cast<float>(voices)) * std::cos(std::numbers::pi_v<float> / 4);
        EXPECT_NEAR(out.left.back(), want, 1e-5f) << voices;
        EXPECT_NEAR(out.right.back(), want, 1e-5f) << voices;
    }
}

TEST(Harmonizer, FullScaleNoiseThroughFiveVoicesStaysBelowOne) {
    HarmonizerRun run;
    vfx::HarmonySettings s;
    s.voices = 5;
    s.intervals = {0, 4, 7, -12, 12};
    s.detuneCents = 12;
    s.humanizeCents = 6;
    s.spread = 0.0f;
    const auto out = run.run(noise(48000, 9), s);
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_LT(std::fabs(out.left[i]), 1.0f);
        ASSERT_LT(std::fabs(out.right[i]), 1.0f);
    }
}

TEST(BlockSettings, HarmonyVoicesRoundedAndCappedByQuality) {
    std::vector<float> values(vfx::EngineParams::kCount);
    for (int i = 0; i < vfx::EngineParams::kCount; ++i) values[static_cast<std::size_t>(i)] = vfx::EngineParams::at(i).defaultValue;
    const vfx::ParamValues p(values.data(), vfx::EngineParams::kCount);
    values[static_cast<std::size_t>(vfx::EngineParams::findExact("harmVoices"))] = 4.6f;
    values[static_cast<std::size_t>(vfx::EngineParams::findExact("harmScaleMask"))] = 4095.6f + 4096.0f;
    EXPECT_EQ(vfx::harmonySettings(p, 5, -1.0f).voices, 5);
    EXPECT_EQ(vfx::harmonySettings(p, 2, -1.0f).voices, 2);
    EXPECT_EQ(vfx::harmonySettings(p, 5, -1.0f).scaleMask, 0);
    EXPECT_EQ(vfx::harmonySettings(p, 5, 0.0f).sungNote, -1.0f);
    EXPECT_EQ(vfx::harmonySettings(p, 5, 64.0f).intervals[1], 4.0f);
}

}  // namespace

namespace {

// --- echo ---

vfx::EchoSettings plainEcho(float timeMs) { return {timeMs, 0.5f, 18000.0f, 0.0f, 0.0f}; }

Stereo runEcho(vfx::Echo& e, const std::vector<float>& input, const vfx::EchoSettings& s) {
    return renderPieces(input, [&](const float* in, float* l, float* r, int n) { e.process(in, l, r, n, s); });
}

std::size_t firstNonZero(const Stereo& out) {
    for (std::size_t i = 0; i < out.left.size(); ++i)
        if (out.left[i] != 0.0f || out.right[i] != 0.0f) return i;
    return out.left.size();
}

TEST(Echo, FirstRepeatAtTheClampedDelayTime) {
    struct Case {
        float timeMs;
        std::size_t first;
    };
    for (const Case c : {Case{100, 4800}, Case{10, 960}, Case{3000, 72000}}) {
        vfx::Echo e;
        e.prepare(kRate);
        e.reset(202);
        std::vector<float> impulse(c.first + 100, 0.0f);
        impulse[0] = 0.001f;
        EXPECT_EQ(firstNonZero(runEcho(e, impulse, plainEcho(c.timeMs))), c.first) << c.timeMs;
    }
}

TEST(Echo, RepeatsAlternateInPolarityAtTheLoopGain) {
    vfx::Echo e;
    e.prepare(kRate);
    e.reset(202);
    std::vector<float> impulse(3 * 4800, 0.0f);
    impulse[0] = 0.001f;
    const auto out = runEcho(e, impulse, plainEcho(100));
    double first = 0.0, second = 0.0;
    for (std::size_t i = 4800; i < 9600; ++i) first += out.left[i] + out.right[i];
    for (std::size_t i = 9600; i < 14400; ++i) second += out.left[i] + out.right[i];
    EXPECT_NEAR(second / first, -0.445, 0.00445);
}

struct EchoTrace {
    Stereo out;
    bool guarded = false;
    bool released = false;
};

// One second of noise at the amplitude, then silence to six seconds, in pieces of 32.
EchoTrace echoAfterNoise(float amplitude, const vfx::EchoSettings& s) {
    vfx::Echo e;
    e.prepare(kRate);
    e.reset(202);
    auto input = noise(48000, 5, amplitude);
    input.resize(6 * 48000, 0.0f);
    EchoTrace t{{std::vector<float>(input.size()), std::vector<float>(input.size())}};
    for (std::size_t i = 0; i < input.size(); i += 32) {
        e.process(input.data() + i, t.out.left.data() + i, t.out.right.data() + i, 32, s);
        t.released = t.released || (t.guarded && !e.guard);
        t.guarded = t.guarded || e.guard;
    }
    return t;
}

double peakBetween(const Stereo& out, std::size_t from, std::size_t to) {
    double peak = 0.0;
    for (std::size_t i = from; i < to; ++i)
        peak = std::max({peak, std::fabs(double(out.left[i])), std::fabs(double(out.right[i]))});
    return peak;
}

TEST(Echo, FullDuckSilencesEchoesUnderALoudVoice) {
    vfx::Echo e;
    e.prepare(kRate);
    e.reset(202);
    auto s = plainEcho(50);
    s.duck = 1.0f;
    const auto out = runEcho(e, sine(220.0, 9600, 0.5f), s);
    EXPECT_LT(peakBetween(out, 4800, 9600), 1e-6);
}

TEST(Echo, FullFeedbackDiesAwayWithinFiveSeconds) {
    const auto t = echoAfterNoise(0.5f, {50.0f, 1.0f, 18000.0f, 0.5f, 0.0f});
    const double during = peakBetween(t.out, 24000, 48000);
    EXPECT_LT(peakBetween(t.out, 6 * 48000 - 4800, 6 * 48000), 1e-3 * during);
    EXPECT_FALSE(t.guarded);
}

TEST(Echo, GuardSilencesEchoesAboveUnitEnergyAndReleasesOnceTheyDecay) {
    const auto t = echoAfterNoise(4.0f, {50.0f, 1.0f, 18000.0f, 0.5f, 0.0f});
    EXPECT_TRUE(t.guarded);
    EXPECT_TRUE(t.released);
    // Half a second after the input stops the guard holds the echoes far below what they were.
    EXPECT_LT(peakBetween(t.out, 72000, 76800), 0.01 * peakBetween(t.out, 24000, 48000));
}

// --- space reverb ---

Stereo runRoom(const std::vector<float>& input, const vfx::SpaceSettings& s) {
    vfx::LateReverb r;
    r.prepare(kRate);
    r.reset(303);
    return renderPieces(input, [&](const float* in, float* l, float* rr, int n) { r.process(in, l, rr, n, s); });
}

TEST(LateReverb, LeftHearsTheEvenLinesAndRightTheOddAfterOneSampleOfPreDelay) {
    std::vector<float> impulse(4096, 0.0f);
    impulse[0] = 1.0f;
    const auto out = runRoom(impulse, {0.5f, 2.0f, 0.0f, 0.0f, 1.0f});
    // The shortest even line is 1087 samples, the shortest odd one 1283; injection starts one
    // sample after the input.
    std::size_t firstLeft = 0, firstRight = 0;
    while (out.left[firstLeft] == 0.0f) ++firstLeft;
    while (out.right[firstRight] == 0.0f) ++firstRight;
    EXPECT_EQ(firstLeft, 1u + 1087u);
    EXPECT_EQ(firstRight, 1u + 1283u);
}

// Second-order band-pass (constant peak gain) run twice over the signal.
std::vector<double> octaveBand(const std::vector<float>& x, double centre) {
    const double w = 2.0 * std::numbers::pi * centre / kRate, q = std::sqrt(2.0);
    const double alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y) {
            const double in = v, out = b0 * in + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

TEST(LateReverb, FiveHundredHertzOctaveDecaysSixtyDecibelsInTheDecayTime) {
    std::vector<float> impulse(4 * 48000, 0.0f);
    impulse[0] = 1.0f;
    const auto out = runRoom(impulse, {0.5f, 2.0f, 0.0f, 0.0f, 1.0f});
    const auto band = octaveBand(out.left, 500.0);
    // Schroeder backward integration, then a straight line fitted from -5 to -25 dB, extended to -60.
    std::vector<double> edc(band.size());
    double sum = 0.0;
    for (std::size_t i = band.size(); i-- > 0;) edc[i] = (sum += band[i] * band[i]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (std::size_t i = 0; i < edc.size(); ++i) {
        const double db = 10.0 * std::log10(edc[i] / edc[0]);
        if (db > -5.0 || db < -25.0) continue;
        const double t = i / kRate;
        sx += t, sy += db, sxx += t * t, sxy += t * db, ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    EXPECT_NEAR(-60.0 / slope, 2.0, 0.2);
}

}  // namespace

namespace {

// --- texture ---

vfx::TextureSettings plainTexture() { return {1.0f, 0.0f, 6.0f, 20.0f, 250.0f, 0.0f, 0.0f, 0.0f, nullptr}; }

Stereo runTexture(const std::vector<float>& input, const vfx::TextureSettings& s) {
    vfx::Texture t;
    t.prepare(kRate, 32);
    t.reseed(404);
    return renderPieces(input, [&](const float* in, float* l, float* r, int n) { t.process(in, l, r, n, s); });
}

// Welch power per bin (Hann, 8192 points, half overlap), scaled so white noise of variance v reads v.
std::vector<double> welch(const std::vector<float>& x) {
    constexpr int n = 8192;
    std::vector<float> in(n);
    std::vector<fftwf_complex> out(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    std::vector<double> power(n / 2 + 1, 0.0), window(n);
    double windowEnergy = 0.0;
    for (int i = 0; i < n; ++i) windowEnergy += (window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n)) * window[i];
    int segments = 0;
    for (std::size_t start = 0; start + n <= x.size(); start += n / 2, ++segments) {
        for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = static_cast<float>(x[start + static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)]);
        fftwf_execute(plan);
        for (int k = 0; k <= n / 2; ++k) power[static_cast<std::size_t>(k)] += std::norm(std::complex<double>(out[static_cast<std::size_t>(k)][0], out[static_cast<std::size_t>(k)][1]));
    }
    fftwf_destroy_plan(plan);
    for (auto& p : power) p /= segments * windowEnergy;
    return power;
}

TEST(Texture, NoiseBedFollowsTheTwoOnePoleBand) {
    const auto out = runTexture(std::vector<float>(20 * 48000, 0.0f), plainTexture());
    const auto power = welch(out.left);
    const double kA = vfx::onePole(200.0, kRate), kB = vfx::onePole(80.0, kRate);
    std::size_t loudest = 0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double hz = k * kRate / 8192.0;
        if (power[k] > power[loudest]) loudest = k;
        if (hz < 40.0 || hz > 2000.0) continue;
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
        const auto a = kA / (1.0 - (1.0 - kA) * z), b = kB / (1.0 - (1.0 - kB) * z);
        const double expected = std::norm(3.0 * a * (1.0 - b)) / 3.0;  // uniform noise has variance 1/3
        EXPECT_NEAR(10.0 * std::log10(power[k] / expected), 0.0, 1.5) << hz << " Hz";
    }
    EXPECT_GE(loudest * kRate / 8192.0, 80.0);
    EXPECT_LE(loudest * kRate / 8192.0, 200.0);
}

TEST(Texture, FullFollowIsSilentWithoutAVoice) {
    auto s = plainTexture();
    s.follow = 1.0f;
    const auto out = runTexture(std::vector<float>(4800, 0.0f), s);
    for (std::size_t i = 0; i < out.left.size(); ++i) ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << i;
}

TEST(Texture, PositiveCracklesSoundRightAndNegativeLeft) {
    auto silence = vfx::SampleBuffer::make({0.0f, 0.0f}, {});
    auto s = plainTexture();
    s.crackle = 1.0f;
    s.sample = silence.get();
    const auto out = runTexture(std::vector<float>(48000, 0.0f), s);
    int left = 0, right = 0;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_LE(out.left[i], 0.0f);
        ASSERT_GE(out.right[i], 0.0f);
        left += out.left[i] < -0.01f;
        right += out.right[i] > 0.01f;
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST(Texture, OneFrameSampleIsIgnoredAndBadSamplesAreRefused) {
    auto oneFrame = vfx::SampleBuffer::make({0.5f}, {});
    ASSERT_TRUE(oneFrame);
    auto s = plainTexture();
    const auto noiseBed = runTexture(std::vector<float>(960, 0.0f), s);
    s.sample = oneFrame.get();
    const auto withSample = runTexture(std::vector<float>(960, 0.0f), s);
    EXPECT_EQ(withSample.left, noiseBed.left);
    EXPECT_EQ(withSample.right, noiseBed.right);

    EXPECT_FALSE(vfx::SampleBuffer::make({0.1f, NAN}, {}));
    EXPECT_FALSE(vfx::SampleBuffer::make({0.1f, 0.2f}, {INFINITY, 0.0f}));
    EXPECT_FALSE(vfx::SampleBuffer::make({0.1f, 0.2f}, {0.0f}));
    EXPECT_FALSE(vfx::SampleBuffer::make({}, {}));
}

}  // namespace

namespace {

// --- slot instrument ---

vfx::InstrumentSettings plainInstrument() { return {0.0f, false, 12.0f, 150.0f, 0.0f, 16000.0f, 0.0f, 0.8f}; }

vfx::ZoneSet zonesAt(std::initializer_list<float> roots) {
    vfx::ZoneSet set;
    for (const float root : roots) EXPECT_TRUE(set.add(sine(440.0, 48000), {}, root, 48000.0f));
    return set;
}

struct InstrumentRun {
    vfx::InstrumentPlayer p;
    explicit InstrumentRun(const vfx::ZoneSet* zones) {
        p.prepare(kRate);
        p.adoptZones(zones);
        p.gate = true;
        p.level = 1.0f;
    }
    Stereo run(std::size_t length, const vfx::InstrumentSettings& s = plainInstrument()) {
        return renderPieces(std::vector<float>(length), [&](const float*, float* l, float* r, int n) { p.process(l, r, n, s); });
    }
};

TEST(InstrumentPlayer, OneZonePlaysTheNoteTransposedFromItsRoot) {
    const auto set = zonesAt({69.0f});
    InstrumentRun run(&set);
    run.p.targetNote = run.p.currentNote = 81.0f;
    const auto out = run.run(65536 + 4800);
    const std::vector<float> tail(out.left.end() - 65536, out.left.end());
    EXPECT_NEAR(peakHz(tail), 880.0, 4.4);
}

TEST(InstrumentPlayer, NearbyZonesTransposeAndDistantOnesCrossfade) {
    struct Case {
        float secondRoot;
        bool switches;
    };
    for (const Case c : {Case{65.0f, false}, Case{68.0f, true}}) {
        const auto set = zonesAt({60.0f, c.secondRoot});
        InstrumentRun run(&set);
        run.p.targetNote = run.p.currentNote = 60.0f;
        run.run(960);
        run.p.targetNote = c.secondRoot;
        run.run(1);
        const auto& active = run.p.voices[static_cast<std::size_t>(run.p.activeVoice)];
        EXPECT_EQ(active.zone, c.switches ? 1 : 0) << c.secondRoot;
        run.run(720);
        EXPECT_EQ(run.p.voices[static_cast<std::size_t>(1 - run.p.activeVoice)].zone, -1) << c.secondRoot;
        EXPECT_EQ(run.p.voices[static_cast<std::size_t>(run.p.activeVoice)].gain, 1.0f) << c.secondRoot;
    }
}

TEST(InstrumentPlayer, RetriggerOnALoudNoteRestartsTheAttackFromPointThree) {
    const auto set = zonesAt({69.0f});
    InstrumentRun run(&set);
    run.run(4800);
    ASSERT_EQ(run.p.envelopeState, vfx::InstrumentPlayer::Sustain);
    run.p.retrigger = true;
    run.run(1);
    EXPECT_EQ(run.p.envelopeState, vfx::InstrumentPlayer::Attack);
    EXPECT_NEAR(run.p.envelope, 0.3f + 1.0f / (0.012f * 48000.0f), 1e-6f);
}

TEST(InstrumentPlayer, ReleaseDecaysByItsFactorAloneWhateverTheLoudness) {
    const auto set = zonesAt({69.0f});
    InstrumentRun run(&set);
    run.run(4800);
    run.p.gate = false;
    run.p.level = 0.0f;
    run.run(32);
    ASSERT_EQ(run.p.envelopeState, vfx::InstrumentPlayer::Release);
    const float before = run.p.envelope;
    run.run(480);
    EXPECT_NEAR(run.p.envelope / before, std::exp(-480.0 / (0.150 * 48000.0)), 1e-4);
}

TEST(InstrumentPlayer, WithoutZonesSilentAndUnchanged) {
    vfx::ZoneSet empty;
    for (const vfx::ZoneSet* zones : std::array<const vfx::ZoneSet*, 2>{nullptr, &empty}) {
        InstrumentRun run(zones);
        run.p.targetNote = 72.0f;
        std::vector<float> l(32, 1.0f), r(32, 1.0f);
        run.p.process(l.data(), r.data(), 32, plainInstrument());
        EXPECT_EQ(l, std::vector<float>(32, 0.0f));
        EXPECT_EQ(r, std::vector<float>(32, 0.0f));
        EXPECT_EQ(run.p.currentNote, 60.0f);
        EXPECT_FALSE(run.p.sounding);
        EXPECT_EQ(run.p.envelopeState, vfx::InstrumentPlayer::Idle);
    }
}

TEST(InstrumentPlayer, TinyZonesLoopWithoutRunningAway) {
    for (const int frames : {1, 2, 3}) {
        vfx::ZoneSet set;
        ASSERT_TRUE(set.add(std::vector<float>(static_cast<std::size_t>(frames), 0.5f), {}, 60.0f, 48000.0f));
        InstrumentRun run(&set);
        run.p.targetNote = run.p.currentNote = 72.0f;
        const auto out = run.run(4800);
        EXPECT_LT(run.p.voices[static_cast<std::size_t>(run.p.activeVoice)].position, frames) << frames;
        EXPECT_NEAR(out.left.back(), 0.5f * (0.8f + 0.2f), 1e-3f) << frames;
    }
}

}  // namespace

namespace {

// --- spectral frame ---

// Plays the caller's part: writes the input ring, runs a frame every 256 samples, then reads
// and clears the 256 finished samples of each output ring.
struct SpectralDriver {
    vfx::SpectralStage st;
    std::uint32_t written = 0;
    SpectralDriver() { st.prepare(kRate, 7); }
    Stereo run(const std::vector<float>& input) {
        Stereo out{std::vector<float>(input.size()), std::vector<float>(input.size())};
        constexpr std::uint32_t mask = vfx::SpectralStage::kFrame - 1;
        for (std::size_t i = 0; i < input.size(); i += vfx::SpectralStage::kHop) {
            for (std::size_t j = 0; j < vfx::SpectralStage::kHop; ++j)
                st.frames[vfx::SpectralStage::InputRing][written++ & mask] = input[i + j];
            st.inputPosition = written & mask;
            st.processFrame();
            for (std::size_t j = 0; j < vfx::SpectralStage::kHop; ++j) {
                const std::uint32_t at = (st.outputPosition + static_cast<std::uint32_t>(j)) & mask;
                for (auto [ring, dest] : {std::pair{vfx::SpectralStage::OutputLeft, &out.left}, std::pair{vfx::SpectralStage::OutputRight, &out.right}}) {
                    (*dest)[i + j] = st.frames[ring][at];
                    st.frames[ring][at] = 0.0f;
                }
            }
            st.outputPosition = (st.outputPosition + vfx::SpectralStage::kHop) & mask;
        }
        return out;
    }
};

TEST(SpectralStage, ClearFrameResynthesisesTheInputDelayed) {
    SpectralDriver d;
    const auto input = noise(8192, 11, 0.5f);
    const auto out = d.run(input);
    std::size_t lag = 0;
    double best = -1.0;
    for (std::size_t l = 0; l <= 2048; ++l) {
        double c = 0.0;
        for (std::size_t i = 2048; i < 6144; ++i) c += double(input[i]) * out.left[i + l];
        if (c > best) best = c, lag = l;
    }
    double error = 0.0;
    for (std::size_t i = 1024; i + lag < input.size(); ++i)
        error = std::max({error, std::fabs(out.left[i + lag] - double(input[i])), std::fabs(out.right[i + lag] - double(input[i]))});
    EXPECT_LT(error, 1e-4) << "lag " << lag;
}

TEST(SpectralStage, FreezeHoldsMagnitudesAndDrawsPhasesOncePerFreeze) {
    SpectralDriver d;
    d.st.freeze = true;
    d.run(noise(256, 1));
    const auto phases = d.st.phaseIndex;
    const auto generator = d.st.rng.state;
    d.run(noise(256, 2));
    const auto held = d.st.bins[vfx::SpectralStage::Blurred];
    const auto out = d.run(sine(1000.0, 2048));
    EXPECT_EQ(d.st.bins[vfx::SpectralStage::Blurred], held);
    EXPECT_NE(out.left, out.right);

    d.run(std::vector<float>(990 * 256, 0.0f));  // ten frames so far
    EXPECT_EQ(d.st.frozenFrames, 1000);
    d.run(std::vector<float>(256, 0.0f));
    EXPECT_EQ(d.st.frozenFrames, 2);
    EXPECT_EQ(d.st.rng.state, generator);
    // Not redrawn: each bin's index has turned by k x 256 per frame over 1001 frames.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < vfx::SpectralStage::kBins; k += 37)
            EXPECT_EQ(d.st.phaseIndex[c][k], (phases[c][k] + 256u * k * 1000u) & 1023u) << c << ' ' << k;
}

TEST(SpectralStage, TransformMatchesFftw) {
    vfx::SpectralStage st;
    st.prepare(kRate, 1);
    auto re = noise(1024, 4), im = noise(1024, 5);
    std::vector<fftwf_complex> x(1024), y(1024);
    for (std::size_t i = 0; i < 1024; ++i) x[i][0] = re[i], x[i][1] = im[i];
    fftwf_plan plan = fftwf_plan_dft_1d(1024, x.data(), y.data(), FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    st.fft(re.data(), im.data());
    for (std::size_t i = 0; i < 1024; ++i) {
        EXPECT_NEAR(re[i], y[i][0], 1e-3f);
        EXPECT_NEAR(im[i], y[i][1], 1e-3f);
    }
}

}  // namespace

namespace {

// --- convolution reverb ---

struct Convolution {
    vfx::ConvolutionReverb c;
    explicit Convolution(float preDelayMs = 0.0f) {
        c.prepare(kRate, 1314);
        c.preDelayMs = preDelayMs;
    }
    void offer(const vfx::SampleBuffer* ir) {
        c.slotIr = ir;
        c.slotIrPending = true;
    }
    // Runs calls of 32 silent samples until the loader is idle with a slot playing.
    int settle() {
        int calls = 0;
        std::vector<float> z(32, 0.0f), l(32), r(32);
        do {
            c.process(z.data(), l.data(), r.data(), 32);
            ++calls;
        } while ((c.state != vfx::ConvolutionReverb::Idle || c.activeSlot < 0 || c.fadeDirection != 0 || c.swapPending) && calls < 100000);
        return calls;
    }
    Stereo run(const std::vector<float>& input) {
        return renderPieces(input, [&](const float* in, float* l, float* r, int n) { c.process(in, l, r, n); });
    }
};

std::unique_ptr<vfx::SampleBuffer> randomImpulse(int frames, std::uint32_t seed, float amplitude) {
    return vfx::SampleBuffer::make(noise(static_cast<std::size_t>(frames), seed, amplitude), noise(static_cast<std::size_t>(frames), seed + 1, amplitude));
}

TEST(ConvolutionReverb, LoadedImpulseConvolvesHalfGainAfterOneSampleAndOneBlock) {
    const auto ir = randomImpulse(300, 21, 0.1f);
    Convolution conv;
    conv.offer(ir.get());
    conv.settle();
    EXPECT_EQ(conv.c.slotPartitions[static_cast<std::size_t>(conv.c.activeSlot)], 2);
    conv.c.reset();
    const auto x = noise(4096, 22, 0.5f);
    const auto out = conv.run(x);
    double error = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        double l = 0.0, r = 0.0;
        const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(n) - 257;
        for (std::ptrdiff_t k = 0; k < 300 && k <= m; ++k) {
            l += double(x[static_cast<std::size_t>(m - k)]) * ir->left[static_cast<std::size_t>(k)];
            r += double(x[static_cast<std::size_t>(m - k)]) * ir->right[static_cast<std::size_t>(k)];
        }
        error = std::max({error, std::fabs(out.left[n] - 0.5 * l), std::fabs(out.right[n] - 0.5 * r)});
    }
    EXPECT_LT(error, 1e-5);
}

TEST(ConvolutionReverb, ImpulseLengthIsWholePartitionsOfAtLeast256) {
    struct Case {
        int frames, length, partitions;
    };
    for (const Case c : {Case{100, 256, 1}, Case{300, 300, 2}, Case{70000, 57600, 225}}) {
        const auto ir = randomImpulse(c.frames, 3, 0.1f);
        Convolution conv;
        conv.offer(ir.get());
        conv.settle();
        EXPECT_EQ(conv.c.irLength, c.length) << c.frames;
        EXPECT_EQ(conv.c.slotPartitions[0], c.partitions) << c.frames;
    }
}

TEST(ConvolutionReverb, SwitchWhilePlayingFadesOutAndInOverTenMilliseconds) {
    const auto first = randomImpulse(300, 4, 0.1f), second = randomImpulse(300, 5, 0.1f);
    Convolution conv;
    conv.offer(first.get());
    conv.settle();
    EXPECT_EQ(conv.c.fadeGain, 1.0f);  // the first impulse starts at full level
    conv.offer(second.get());
    float in = 0.0f, l = 0.0f, r = 0.0f;
    int out = 0, back = 0;
    while (conv.c.fadeDirection == 0) conv.c.process(&in, &l, &r, 1);
    while (conv.c.fadeDirection < 0) {
        conv.c.process(&in, &l, &r, 1);
        ++out;
    }
    EXPECT_EQ(conv.c.activeSlot, 1);
    while (conv.c.fadeDirection > 0) {
        conv.c.process(&in, &l, &r, 1);
        ++back;
    }
    EXPECT_NEAR(out, 480, 1);
    EXPECT_NEAR(back, 480, 1);
}

TEST(ConvolutionReverb, EarliestReflectionOfTheSmallestRoomIsTheCeiling) {
    Convolution conv;
    conv.c.size = 0.0f;
    conv.c.damping = 0.0f;
    conv.c.early = 1.0f;
    conv.c.irLength = conv.c.maxLength;
    conv.c.startSynthetic();
    std::size_t first = 0;
    while (conv.c.stageL[first] == 0.0f) ++first;
    EXPECT_EQ(first, 314u);  // 2.2508 m at 343 m/s
    const float a = conv.c.stageL[314], b = conv.c.stageL[315];
    EXPECT_NEAR(b / (a + b), 0.98, 0.01);
}

TEST(ConvolutionReverb, RoomChangesWithin150MsStartOneBuildAndStepsStayBounded) {
    Convolution conv;
    conv.c.decaySec = 1.2f;
    conv.settle();
    int builds = 0, largestFill = 0, largestTransform = 0;
    std::vector<float> z(32, 0.0f), l(32), r(32);
    for (int call = 0; call < 3000; ++call) {
        if (call % 30 == 0 && call < 150) conv.c.decaySec = 0.5f + 0.1f * static_cast<float>(call / 30);
        const auto before = conv.c.state;
        const int fill = conv.c.fillPos, transformed = conv.c.transformPos;
        conv.c.process(z.data(), l.data(), r.data(), 32);
        builds += before == vfx::ConvolutionReverb::Idle && conv.c.state != vfx::ConvolutionReverb::Idle;
        if (before == vfx::ConvolutionReverb::Filling) largestFill = std::max(largestFill, conv.c.fillPos - fill);
        if (before == vfx::ConvolutionReverb::Transforming)
            largestTransform = std::max(largestTransform, conv.c.transformPos - transformed);
    }
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(conv.c.builtDecay, 0.9f);
    EXPECT_EQ(largestFill, 4096);
    EXPECT_EQ(largestTransform, 4);
}

TEST(ConvolutionReverb, CapturedFeedBecomesAUnitEnergyImpulseWithTheRightChannel29Later) {
    Convolution conv;
    const std::vector<float> feed(1000, 0.5f);
    conv.c.feedIr = feed.data();
    conv.c.feedIrLength = 1000;
    conv.c.feedGeneration = 1;
    conv.settle();
    double energy = 0.0;
    for (int i = 0; i < 1000; ++i) energy += double(conv.c.stageL[static_cast<std::size_t>(i)]) * conv.c.stageL[static_cast<std::size_t>(i)];
    EXPECT_NEAR(energy, 1.0, 1e-5);
    EXPECT_EQ(conv.c.stageR[28], 0.0f);
    EXPECT_EQ(conv.c.stageR[529], conv.c.stageL[500]);
    EXPECT_LT(conv.c.stageL[999], conv.c.stageL[950]);  // the last tenth fades out
    EXPECT_EQ(conv.c.stageL[899], conv.c.stageL[500]);
}

// --- synthetic tail ---

vfx::ConvolutionReverb tailBuilt(int slice) {
    vfx::ConvolutionReverb c;
    c.prepare(kRate, 1314);
    c.size = 0.3f;
    c.decaySec = 1.0f;
    c.damping = 0.5f;
    c.early = 0.6f;
    c.beginImpulse();
    for (int from = 0; from < c.irLength; from += slice) c.synthesizeTail(from, std::min(c.irLength, from + slice));
    return c;
}

TEST(SyntheticTail, NormalisedToUnitMeanEnergyAndIndependentOfSlicing) {
    const auto whole = tailBuilt(1 << 30), sliced = tailBuilt(4096);
    double energy = 0.0;
    for (int n = 0; n < whole.irLength; ++n)
        energy += double(whole.stageL[static_cast<std::size_t>(n)]) * whole.stageL[static_cast<std::size_t>(n)] +
                  double(whole.stageR[static_cast<std::size_t>(n)]) * whole.stageR[static_cast<std::size_t>(n)];
    EXPECT_NEAR(energy, 2.0, 1e-4);
    EXPECT_EQ(whole.stageL, sliced.stageL);
    EXPECT_EQ(whole.stageR, sliced.stageR);
}

TEST(SyntheticTail, EnvelopeReachesMinusSixtyAtTheDecayAndFadesOut) {
    const auto c = tailBuilt(4096);
    EXPECT_NEAR(20.0 * std::log10(c.tailEnvelope(static_cast<float>(c.decaySec * kRate))), -60.0, 0.01);
    const auto length = static_cast<float>(c.irLength);
    EXPECT_NEAR(c.tailFade(length - 1.0f), 2.0f / (0.2f * length + 1.0f), 1e-6f);
}

}  // namespace

// --- real time: no block or loader step allocates ---

namespace {

TEST(RealTime, NoBlockOrLoaderStepAllocates) {
    vfx::Harmonizer h;
    h.prepare(kRate, 32);
    h.reset(1);
    vfx::Echo e;
    e.prepare(kRate);
    e.reset(2);
    vfx::LateReverb room;
    room.prepare(kRate);
    room.reset(3);
    vfx::Texture t;
    t.prepare(kRate, 32);
    const auto sample = vfx::SampleBuffer::make(noise(1000, 1), {});
    vfx::InstrumentPlayer p;
    p.prepare(kRate);
    vfx::ZoneSet zones = zonesAt({60.0f, 70.0f});
    p.adoptZones(&zones);
    p.gate = true;
    p.level = 1.0f;
    vfx::SpectralStage sp;
    sp.prepare(kRate, 3);
    sp.freeze = true;
    vfx::ConvolutionReverb c;
    c.prepare(kRate, 4);
    const auto ir = randomImpulse(60000, 8, 0.1f);
    const vfx::HarmonySettings hs = plainHarmony(5, 7.0f);
    vfx::TextureSettings ts = plainTexture();
    ts.sample = sample.get();
    ts.crackle = 1.0f;
    const auto in = noise(32, 9);
    std::vector<float> l(32), r(32);

    allocations = 0;
    counting = true;
    for (int call = 0; call < 2000; ++call) {
        if (call == 500) {
            c.slotIr = ir.get();
            c.slotIrPending = true;
        }
        if (call == 1000) p.targetNote = 72.0f;
        h.process(in.data(), l.data(), r.data(), 32, hs);
        e.process(in.data(), l.data(), r.data(), 32, plainEcho(120));
        room.process(in.data(), l.data(), r.data(), 32, {});
        t.process(in.data(), l.data(), r.data(), 32, ts);
        p.process(l.data(), r.data(), 32, plainInstrument());
        if (call % 8 == 0) sp.processFrame();
        c.process(in.data(), l.data(), r.data(), 32);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(c.activeSlot, 1);  // the synthetic room first, then the loaded impulse
}

}  // namespace

#ifdef QM_VOICEFX_HAS_MXCSR
namespace {

TEST(RealTime, ProcessSetsFlushToZeroInsideAndRestoresTheCallersMode) {
    const unsigned int caller = _mm_getcsr() & ~0x8040u;
    _mm_setcsr(caller);
    {
        vfx::DenormalGuard guard;
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
        volatile float tiny = 1e-38f;
        EXPECT_EQ(tiny * 1e-3f, 0.0f);
    }
    EXPECT_EQ(_mm_getcsr(), caller);
    vfx::Echo e;
    e.prepare(kRate);
    e.reset(1);
    std::vector<float> x(32, 0.1f), l(32), r(32);
    e.process(x.data(), l.data(), r.data(), 32, plainEcho(100));
    EXPECT_EQ(_mm_getcsr(), caller);
}

}  // namespace
#endif
