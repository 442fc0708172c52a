#include "voicefx/engine/voice_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The per-hop share of a one-pole step with time constant tauMs.
float hopCoefficient(double hopSec, double tauMs) { return static_cast<float>(1.0 - std::exp(-hopSec / (tauMs * 0.001))); }

// A duration in whole hops, at least one.
int hopsOf(double ms, double rate) { return std::max(1, static_cast<int>(ms * rate / 256000.0 + 0.5)); }

int edgeBin(double hz, double rate) {
    return std::clamp(static_cast<int>(std::floor(hz * 512.0 / rate + 0.5)), 1, 256);
}

// Four floats handled as one value; the compiler maps them onto its vector registers.
typedef float Lanes __attribute__((vector_size(16)));

Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

float flushDenormal(float v) { return v > -1e-20f && v < 1e-20f ? 0.0f : v; }

}  // namespace

void VoiceAnalysis::prepare(double rate) {
    sampleRate = rate > 8000.0 ? rate : 48000.0;
    const double R = sampleRate;
    const double hop = 256.0 / R;
    hopSec = static_cast<float>(hop);
    double windowPower = 0.0;
    for (int i = 0; i < kWindow; ++i) {
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * i / kWindow);
        window[static_cast<std::size_t>(i)] = static_cast<float>(w);
        windowPower += w * w;
    }
    for (int i = 0; i < kWindow / 2; ++i) {
        int reversed = 0;
        for (int b = 0; b < 8; ++b) reversed |= ((i >> b) & 1) << (7 - b);
        bitReverse[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(reversed);
    }
    for (int j = 0; j < kWindow / 2; ++j) {
        twiddleCos[static_cast<std::size_t>(j)] = static_cast<float>(std::cos(kTwoPi * j / kWindow));
        twiddleSin[static_cast<std::size_t>(j)] = static_cast<float>(-std::sin(kTwoPi * j / kWindow));
    }
    for (int h = 1; h < kWindow / 2; h <<= 1)
        for (int j = 0; j < h; ++j) {
            spanCos[static_cast<std::size_t>(h + j)] = twiddleCos[static_cast<std::size_t>(j * (kWindow / (2 * h)))];
            spanSin[static_cast<std::size_t>(h + j)] = twiddleSin[static_cast<std::size_t>(j * (kWindow / (2 * h)))];
        }
    powerScale = 1.0 / (256.0 * windowPower);
    edge100 = edgeBin(100, R);
    edge150 = edgeBin(150, R);
    edge1000 = edgeBin(1000, R);
    edge2000 = edgeBin(2000, R);
    edge4000 = edgeBin(4000, R);
    edge8000 = edgeBin(8000, R);
    if (edge4000 >= edge8000) edge8000 = 256;

    ring.fill(0.0f);
    writePos = hopCounter = 0;
    magnitudes.fill(0.0f);
    hasPrevious = false;
    features = VoiceSpectralFeatures{};
    sampleCount = 0;

    k60 = hopCoefficient(hop, 60);
    k25 = hopCoefficient(hop, 25);
    k150 = hopCoefficient(hop, 150);
    k20 = hopCoefficient(hop, 20);
    k300 = hopCoefficient(hop, 300);
    k400 = hopCoefficient(hop, 400);
    k50 = hopCoefficient(hop, 50);
    kGlide = static_cast<float>(1.0 - std::exp(-12.5 * hop));
    framesOnsetGap = hopsOf(onsetGapMs, R);
    framesPhraseEnd = hopsOf(phraseEndMs, R);
    framesPhraseStart = hopsOf(phraseStartMs, R);
    framesBreathMin = hopsOf(breathMinMs, R);
    framesBreathMax = hopsOf(breathMaxMs, R);
    framesUnpitched = hopsOf(150, R);
    framesLeapCooldown = hopsOf(250, R);
    framesIntensityHold = hopsOf(120, R);

    noiseFloorDb = -90.0f;
    peakDb = -20.0f;
    fastDb = slowDb = -90.0f;
    onsetArmed = true;
    breathCounter = 0;
    breathFired = phraseActive = fryActive = voiceActive = false;
    voicedRun = silenceCounter = phraseLength = hopsSincePhrase = 0;
    referencePitch = 0.0f;
    unpitchedCounter = leapCooldown = 0;
    centroid = tilt = flux = breathiness = phrase = sincePhrase = intensity = loudness = 0.0f;

    eventWrite = eventRead = 0;
    fired.fill(false);
    intervals.fill(0.0f);
    intervalCount = intervalWrite = 0;
    frame = 0;
    lastOnsetFrame = -100000;
    smoothedRate = this->rate = rhythm = 0.0f;
}

void VoiceAnalysis::transform() {
    constexpr int kHalf = kWindow / 2;
    float* __restrict zr = packedRe.data();
    float* __restrict zi = packedIm.data();
    for (int m = 0; m < kHalf; ++m) {
        const auto k = bitReverse[static_cast<std::size_t>(m)];
        const int n = 2 * m;
        zr[k] = ring[static_cast<std::size_t>((writePos + n) & (kWindow - 1))] * window[static_cast<std::size_t>(n)];
        zi[k] = ring[static_cast<std::size_t>((writePos + n + 1) & (kWindow - 1))] * window[static_cast<std::size_t>(n + 1)];
    }
    // Radix-2 decimation in time; the first span needs no twiddle.
    for (int a = 0; a < kHalf; a += 2) {
        const float tr = zr[a + 1], ti = zi[a + 1];
        zr[a + 1] = zr[a] - tr;
        zi[a + 1] = zi[a] - ti;
        zr[a] += tr;
        zi[a] += ti;
    }
    // Span 4: twiddles 1 and -i.
    for (int a = 0; a < kHalf; a += 4) {
        float tr = zr[a + 2], ti = zi[a + 2];
        zr[a + 2] = zr[a] - tr;
        zi[a + 2] = zi[a] - ti;
        zr[a] += tr;
        zi[a] += ti;
        tr = zi[a + 3];
        ti = -zr[a + 3];
        zr[a + 3] = zr[a + 1] - tr;
        zi[a + 3] = zi[a + 1] - ti;
        zr[a + 1] += tr;
        zi[a + 1] += ti;
    }
    for (int half = 4; half < kHalf; half <<= 1) {
        const float* __restrict wc = spanCos.data() + half;
        const float* __restrict ws = spanSin.data() + half;
        for (int group = 0; group < kHalf; group += 2 * half) {
            float* __restrict ar = zr + group;
            float* __restrict ai = zi + group;
            float* __restrict br = zr + group + half;
            float* __restrict bi = zi + group + half;
            // Four butterflies at a time: every span from 8 on is a multiple of four wide.
            for (int j = 0; j < half; j += 4) {
                const Lanes c = load(wc + j), sn = load(ws + j), xr = load(br + j), xi = load(bi + j);
                const Lanes yr = load(ar + j), yi = load(ai + j);
                const Lanes tr = xr * c - xi * sn, ti = xr * sn + xi * c;
                store(br + j, yr - tr);
                store(bi + j, yi - ti);
                store(ar + j, yr + tr);
                store(ai + j, yi + ti);
            }
        }
    }
    // Split: X[k] = E[k] + W^k O[k], with E and O the spectra of the even and odd samples.
    for (int k = 0; k <= kHalf; ++k) {
        const int p = k & (kHalf - 1), q = (kHalf - k) & (kHalf - 1);
        const float ar = zr[p], ai = zi[p], br = zr[q], bi = -zi[q];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float or_ = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        const float wr = k < kHalf ? twiddleCos[static_cast<std::size_t>(k)] : -1.0f;
        const float wi = k < kHalf ? twiddleSin[static_cast<std::size_t>(k)] : 0.0f;
        re[static_cast<std::size_t>(k)] = er + or_ * wr - oi * wi;
        im[static_cast<std::size_t>(k)] = ei + or_ * wi + oi * wr;
    }
}

void VoiceAnalysis::analyseFrame() {
    transform();
    const double binHz = sampleRate / kWindow;
    double total = 0, band = 0, low = 0, high = 0, above = 0, centroidPower = 0, centroidSum = 0, logSum = 0,
           flatPower = 0, fluxMagnitude = 0, fluxRise = 0;
    for (int i = 1; i <= 256; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const double p = static_cast<double>(re[u]) * re[u] + static_cast<double>(im[u]) * im[u];
        const double m = std::sqrt(p);
        total += p;
        if (i >= edge100 && i <= edge4000) {
            band += p;
            fluxMagnitude += m;
            if (hasPrevious) fluxRise += std::max(m - static_cast<double>(magnitudes[u]), 0.0);
        }
        if (i >= edge100 && i < edge1000) low += p;
        if (i >= edge2000 && i <= edge8000) high += p;
        if (i > edge4000) above += p;
        if (i >= edge100 && i <= edge8000) {
            centroidPower += p;
            centroidSum += i * p * binHz;
        }
        if (i >= edge150 && i <= edge8000) {
            logSum += std::log(p + 1e-20);
            flatPower += p;
        }
        magnitudes[u] = static_cast<float>(m);
    }
    auto& f = features;
    f.levelDb = static_cast<float>(10.0 * std::log10(powerScale * total + 1e-12));
    f.bandLevelDb = static_cast<float>(10.0 * std::log10(powerScale * band + 1e-12));
    f.centroid = centroidPower > 1e-9
                     ? static_cast<float>(std::clamp(std::log2(centroidSum / centroidPower / 100.0) * 0.15817959093978226, 0.0, 1.0))
                     : 0.0f;
    f.tilt = static_cast<float>(std::clamp(0.25 * std::log10(high / (edge8000 - edge2000 + 1) + 1e-12) -
                                               0.25 * std::log10(low / std::max(edge1000 - edge100, 1) + 1e-12) + 1.0,
                                           0.0, 1.0));
    const int K = edge8000 - edge150 + 1;
    f.noisiness = flatPower > 1e-9 ? static_cast<float>(std::clamp(
                                         0.5 * std::log10(std::exp(logSum / K) * K / flatPower + 1e-12) + 1.25, 0.0, 1.0))
                                   : 0.0f;
    f.flux = fluxMagnitude > 1e-6 ? static_cast<float>(std::clamp(1.5 * fluxRise / fluxMagnitude, 0.0, 1.0)) : 0.0f;
    f.highRatio = total > 1e-9 ? static_cast<float>(above / total) : 0.0f;
    hasPrevious = true;
}

void VoiceAnalysis::postEvent(std::uint32_t type, float value) {
    if (type < fired.size()) fired[type] = true;
    if (eventWrite - eventRead >= static_cast<std::uint32_t>(kEventRing)) return;
    events[eventWrite & (kEventRing - 1)] = {sampleCount, type, value};
    ++eventWrite;
}

void VoiceAnalysis::updateEvents() {
    ++frame;
    const VoiceSpectralFeatures& f = features;
    const float B = std::max(f.bandLevelDb, -100.0f);

    noiseFloorDb = B >= noiseFloorDb ? noiseFloorDb + 1.5f * hopSec : noiseFloorDb + 0.3f * (B - noiseFloorDb);
    noiseFloorDb = std::min(noiseFloorDb, -45.0f);
    peakDb = B > peakDb ? B : peakDb - 0.5f * hopSec;
    peakDb = std::max(peakDb, -40.0f);
    const bool quiet = B <= std::max(noiseFloorDb + 10.0f, voiceFloorDb);

    if (quiet) {
        flux *= 1.0f - k50;
    } else {
        flux += (f.flux - flux) * k50;
        tilt += (f.tilt - tilt) * k50;
        centroid += (f.centroid - centroid) * k50;
    }

    float breathTarget = 0.0f;
    if (f.levelDb > breathGateDb) {
        breathTarget = 0.7f * f.noisiness + (f.tilt > 0.5f ? 0.3f : 0.6f * f.tilt);
        if (pitchConfidence >= 0.0f) breathTarget *= 1.0f - 0.6f * std::min(pitchConfidence, 1.0f);
        breathTarget *= std::min((f.levelDb - breathGateDb) / 12.0f, 1.0f);
    }
    breathiness += (breathTarget - breathiness) * k60;

    const bool breathLike = !quiet && f.noisiness > 0.45f && pitchConfidence < 0.5f && B < peakDb - 14.0f;
    if (!breathLike) {
        breathCounter = 0;
        breathFired = false;
        voiceActive = !quiet;
    } else if (++breathCounter > framesBreathMax) {
        voiceActive = true;
    } else {
        voiceActive = false;
        if (!phraseActive && !breathFired && breathCounter >= framesBreathMin) {
            breathFired = true;
            postEvent(BreathIn, 0.0f);
        }
    }

    fastDb = B > fastDb ? B : fastDb + (B - fastDb) * k25;
    const float rise = fastDb - slowDb;
    if (!onsetArmed) {
        if (rise < onsetRearmDb) onsetArmed = true;
    } else if (rise > onsetRiseDb && voiceActive && frame - lastOnsetFrame >= framesOnsetGap) {
        onsetArmed = false;
        const float interval = static_cast<float>(frame - lastOnsetFrame) * hopSec;
        if (lastOnsetFrame < -999 || interval > 1.0f) {
            intervalCount = intervalWrite = 0;
        } else {
            intervals[static_cast<std::size_t>(intervalWrite)] = interval;
            intervalWrite = (intervalWrite + 1) & 7;
            intervalCount = std::min(intervalCount + 1, 8);
        }
        lastOnsetFrame = frame;
        postEvent(Onset, rise);
    }
    slowDb += (B - slowDb) * k150;
    updateRhythm();

    if (!phraseActive) {
        ++hopsSincePhrase;
        voicedRun = voiceActive ? voicedRun + 1 : 0;
        if (voicedRun >= framesPhraseStart) {
            phraseActive = true;
            silenceCounter = hopsSincePhrase = 0;
            phraseLength = voicedRun;
            postEvent(PhraseStart, 0.0f);
        }
    } else {
        ++phraseLength;
        silenceCounter = voiceActive ? 0 : silenceCounter + 1;
        if (silenceCounter >= framesPhraseEnd) {
            phraseActive = false;
            voicedRun = 0;
            hopsSincePhrase = silenceCounter;
            postEvent(PhraseEnd, static_cast<float>(phraseLength - silenceCounter) * hopSec);
        }
    }
    phrase += ((phraseActive ? 1.0f : 0.0f) - phrase) * k20;
    sincePhrase = phraseActive ? 0.0f : std::min(static_cast<float>(hopsSincePhrase) * hopSec * 0.5f, 1.0f);

    loudness += (std::clamp((B + 60.0f) / 54.0f, 0.0f, 1.0f) - loudness) * k50;

    const float level = feedLevel >= 0.0f ? feedLevel : loudness;
    const float r = std::clamp(rate / 6.0f, 0.0f, 1.0f);
    float target = std::clamp(0.4f * flux + 0.45f * level + 0.15f * tilt + 0.2f * r, 0.0f, 1.0f);
    if (!phraseActive || silenceCounter > framesIntensityHold) target = 0.0f;
    intensity += (target - intensity) * (target > intensity ? k300 : k400);

    const float fryThreshold = fryActive ? fryOff : fryOn;
    if (fry > fryThreshold && !fryActive) postEvent(FryStart, fry);
    fryActive = fry > fryThreshold;

    if (leapCooldown > 0) --leapCooldown;
    if (pitchHz <= 0.0f || pitchConfidence < 0.6f) {
        if (++unpitchedCounter > framesUnpitched) referencePitch = 0.0f;
        return;
    }
    unpitchedCounter = 0;
    if (referencePitch <= 0.0f) {
        referencePitch = pitchHz;
        return;
    }
    // A change of exactly the leap size is no leap; the margin keeps float rounding of a pitch
    // ratio on that side.
    const double semitones = 12.0 * std::log2(static_cast<double>(pitchHz) / referencePitch);
    if (std::fabs(semitones) > leapSemitones + 1e-4 && leapCooldown == 0) {
        postEvent(Leap, static_cast<float>(semitones));
        leapCooldown = framesLeapCooldown;
        referencePitch = pitchHz;
        return;
    }
    referencePitch += (pitchHz - referencePitch) * kGlide;
}

void VoiceAnalysis::updateRhythm() {
    const float h = hopSec;
    float raw = 0.0f;
    if (intervalCount >= 2) {
        std::array<float, 8> sorted = intervals;
        const auto n = static_cast<std::size_t>(std::min(intervalCount, 8));
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
        const float median = n % 2 ? sorted[n / 2] : 0.5f * (sorted[n / 2 - 1] + sorted[n / 2]);
        const float sinceOnset = static_cast<float>(frame - lastOnsetFrame) * h;
        if (median > 0.05f && sinceOnset < std::max(2.5f * median, 1.2f)) raw = 1.0f / median;
    }
    smoothedRate += (raw - smoothedRate) * (1.0f - std::exp(-4.0f * h));
    if (smoothedRate >= 0.01f) {
        rate = smoothedRate;
        rhythm = std::clamp(smoothedRate / 8.0f, 0.0f, 1.0f);
    } else {
        smoothedRate = rate = rhythm = 0.0f;
    }
}

void FormantTracker::prepare(double sampleRate) {
    inputRate = sampleRate > 8000.0 ? sampleRate : 48000.0;
    decimation = std::max(1, static_cast<int>(std::floor(inputRate * 0.0000625 + 0.5)));
    analysisRate = inputRate / decimation;
    windowLength = std::min(512, static_cast<int>(std::floor(analysisRate * 0.0215)));
    window.resize(static_cast<std::size_t>(windowLength));
    for (int i = 0; i < windowLength; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos((kTwoPi * i + std::numbers::pi) / windowLength));
    harmonicCos.resize(kGrid * (kOrder + 1));
    harmonicSin.resize(kGrid * (kOrder + 1));
    for (int j = 0; j < kGrid; ++j)
        for (int k = 0; k <= kOrder; ++k) {
            const double phase = kTwoPi * (j * kGridStepHz) * k / analysisRate;
            harmonicCos[static_cast<std::size_t>(j * (kOrder + 1) + k)] = static_cast<float>(std::cos(phase));
            harmonicSin[static_cast<std::size_t>(j * (kOrder + 1) + k)] = static_cast<float>(std::sin(phase));
        }
    const double w = kTwoPi * 0.42 * analysisRate / inputRate;
    const double alpha = std::sin(w) * 0.7071135624381276;
    const double norm = 1.0 + alpha;
    lowPass = {};
    lowPass.b0 = static_cast<float>((1.0 - std::cos(w)) / 2.0 / norm);
    lowPass.b1 = static_cast<float>((1.0 - std::cos(w)) / norm);
    lowPass.b2 = lowPass.b0;
    lowPass.a1 = static_cast<float>(-2.0 * std::cos(w) / norm);
    lowPass.a2 = static_cast<float>((1.0 - alpha) / norm);
    lowPass2 = lowPass;
    history.assign(kRing, 0.0f);
    reset();
}

void FormantTracker::reset() {
    std::fill(history.begin(), history.end(), 0.0f);
    lowPass.z1 = lowPass.z2 = lowPass2.z1 = lowPass2.z2 = 0.0f;
    writeCount = 0;
    filled = 0;
    decimatorPhase = hopCounter = 0;
    result = FormantResult{};
}

const FormantResult& FormantTracker::push(const float* samples, int count) {
    for (int n = 0; n < count; ++n) {
        float x = samples[n];
        if (decimation > 1) x = flushDenormal(runBiquad(lowPass2, flushDenormal(runBiquad(lowPass, x))));
        if (++decimatorPhase >= decimation) {
            decimatorPhase = 0;
            history[static_cast<std::size_t>(writeCount & (kRing - 1))] = x;
            ++writeCount;
            filled = std::min(filled + 1, kRing);
        }
        if (++hopCounter >= 256) {
            hopCounter = 0;
            if (filled >= windowLength) analyse();
        }
    }
    return result;
}

void FormantTracker::analyse() {
    const int N = windowLength;
    const std::uint64_t start = writeCount - static_cast<std::uint64_t>(N);
    float previous = history[static_cast<std::size_t>((start - 1) & (kRing - 1))];
    double energy = 0.0;
    for (int i = 0; i < N; ++i) {
        const float x = history[static_cast<std::size_t>((start + static_cast<std::uint64_t>(i)) & (kRing - 1))];
        const float v = (x - 0.9f * previous) * window[static_cast<std::size_t>(i)];
        previous = x;
        frame[static_cast<std::size_t>(i)] = v;
        energy += static_cast<double>(v) * v;
    }
    const double rms = std::sqrt(energy / N);
    std::array<double, kOrder + 1> r{};
    for (int k = 0; k <= kOrder; ++k) {
        double sum = 0.0;
        for (int i = 0; i + k < N; ++i)
            sum += static_cast<double>(frame[static_cast<std::size_t>(i)]) * frame[static_cast<std::size_t>(i + k)];
        r[static_cast<std::size_t>(k)] = sum;
    }

    auto decay = [this] { result.confidence *= 0.85f; };
    auto finish = [this] {
        if (result.confidence > 0.3f) {
            result.frontness = std::clamp(std::log(result.f2Hz / 800.0f) * 0.87762845f, 0.0f, 1.0f);
            result.openness = std::clamp(std::log(result.f1Hz / 250.0f) * 0.7806804f, 0.0f, 1.0f);
        }
    };
    if (rms <= 0.0002 || r[0] <= 1e-12) {
        decay();
        return finish();
    }

    // Levinson-Durbin recursion.
    const double r0 = r[0] * 1.0001 + 1e-12;
    r[0] = r0;
    std::array<double, kOrder + 1> a{}, previousA{};
    a[0] = 1.0;
    double error = r0;
    for (int i = 1; i <= kOrder; ++i) {
        double acc = r[static_cast<std::size_t>(i)];
        for (int j = 1; j < i; ++j) acc += a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i - j)];
        const double k = -acc / error;
        if (!(k > -1.0 && k < 1.0)) {
            decay();
            return finish();
        }
        previousA = a;
        for (int j = 1; j < i; ++j)
            a[static_cast<std::size_t>(j)] = previousA[static_cast<std::size_t>(j)] + k * previousA[static_cast<std::size_t>(i - j)];
        a[static_cast<std::size_t>(i)] = k;
        error *= 1.0 - k * k;
    }

    std::array<float, kGrid> envelope{};
    double mean = 0.0;
    for (int j = 0; j < kGrid; ++j) {
        const float* c = &harmonicCos[static_cast<std::size_t>(j * (kOrder + 1))];
        const float* s = &harmonicSin[static_cast<std::size_t>(j * (kOrder + 1))];
        double real = 0.0, imag = 0.0;
        for (int k = 0; k <= kOrder; ++k) {
            real += a[static_cast<std::size_t>(k)] * c[k];
            imag -= a[static_cast<std::size_t>(k)] * s[k];
        }
        const double db = -10.0 * std::log10(real * real + imag * imag + 1e-12);
        envelope[static_cast<std::size_t>(j)] = static_cast<float>(db);
        mean += db;
    }
    mean /= kGrid;

    struct Peak {
        double hz, prominence;
    };
    std::array<Peak, 8> peaks{};
    int peakCount = 0;
    for (int j = 1; j + 1 < kGrid && peakCount < 8; ++j) {
        const double left = envelope[static_cast<std::size_t>(j - 1)], centre = envelope[static_cast<std::size_t>(j)],
                     right = envelope[static_cast<std::size_t>(j + 1)];
        if (!(centre > left && centre >= right)) continue;
        const double hz = j * kGridStepHz;
        if (hz < 150.0 || hz > 3600.0) continue;
        const double denominator = left - 2.0 * centre + right;
        const double offset = denominator < -1e-6 ? 0.5 * (left - right) / denominator : 0.0;
        peaks[static_cast<std::size_t>(peakCount++)] = {(j + offset) * kGridStepHz, centre - mean};
    }
    int first = -1, second = -1;
    for (int p = 0; p < peakCount; ++p) {
        const auto& peak = peaks[static_cast<std::size_t>(p)];
        if (peak.prominence < 6.0) continue;
        if (first < 0) {
            first = p;
        } else if (peak.hz > peaks[static_cast<std::size_t>(first)].hz + 250.0) {
            second = p;
            break;
        }
    }
    float c = 0.0f;
    if (first >= 0 && second >= 0 && peaks[static_cast<std::size_t>(first)].hz <= 1100.0) {
        const auto& p1 = peaks[static_cast<std::size_t>(first)];
        const auto& p2 = peaks[static_cast<std::size_t>(second)];
        c = static_cast<float>(std::clamp((std::min(p1.prominence, p2.prominence) - 6.0) / 12.0, 0.0, 1.0) *
                               std::clamp((std::log10(r0 / std::max(error, 1e-30)) - 0.8) / 1.4, 0.0, 1.0));
        if (c > 0.3f) {
            result.f1Hz += (static_cast<float>(p1.hz) - result.f1Hz) * 0.35f * c;
            result.f2Hz += (static_cast<float>(p2.hz) - result.f2Hz) * 0.35f * c;
            result.confidence += (c - result.confidence) * 0.5f;
            return finish();
        }
    }
    decay();
    finish();
}

}  // namespace qm::voicefx::engine
