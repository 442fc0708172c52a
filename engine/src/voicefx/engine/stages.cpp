#include "voicefx/engine/stages.h"

#include "voicefx/engine/dsp_helpers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

void zero(std::vector<float>& v) { std::fill(v.begin(), v.end(), 0.0f); }

float highPassCoefficient(double sampleRate, double hz) {
    return static_cast<float>(std::exp(-kTwoPi * std::min(0.45 * sampleRate, hz) / sampleRate));
}

}  // namespace

void Harmonizer::prepare(double rate, int block) {
    sampleRate = rate;
    blockSize = block;
    mask = sizeRing(ring, 0.13 * rate + 8);
}

void Harmonizer::reset(int seed) {
    rng.state = static_cast<std::uint32_t>(seed);
    zero(ring);
    writeIndex = 0;
    humaniseCounter = 0;
    ratios.fill(1.0f);
    drifts.fill(0.0f);
    driftTargets.fill(0.0f);
    for (auto& p : phases) p = rng.uniform();
    firstBlock = true;
}

void Echo::prepare(double rate) {
    sampleRate = rate;
    for (auto& line : lines) mask = sizeRing(line, 3.0 * rate + 16);
}

void Echo::reset(int newSeed) {
    seed = newSeed;
    for (auto& line : lines) zero(line);
    writeIndex = 0;
    smoothedDelay.fill(0.0f);
    filterState.fill(0.0f);
    echoEnergy = inputEnergy = peakMemory = envelope = 0.0f;
    guard = false;
    guardGain = 1.0f;
    checkCounter = growthRun = longCheckCounter = slowGrowthRun = 0;
    energyAtCheck = energyAtLongCheck = 0.0f;
    firstBlock = true;
}

void LateReverb::prepare(double rate) {
    static constexpr float kBaseLengths[kLines] = {1087, 1283, 1481, 1699, 1951, 2203, 2459, 2711};
    static constexpr int kDiffusers[2] = {142, 107};
    sampleRate = rate;
    const double scale = rate / 48000.0;
    for (std::size_t i = 0; i < kLines; ++i) {
        lineLength[i] = static_cast<float>(kBaseLengths[i] * scale);
        lineMask[i] = sizeRing(lines[i], 2.0 * lineLength[i] + 16);
    }
    preDelayMask = sizeRing(preDelay, 0.2 * rate + 16);
    for (std::size_t i = 0; i < 2; ++i) {
        diffuserLength[i] = static_cast<int>(kDiffusers[i] * scale);
        diffuserMask[i] = sizeRing(diffusers[i], diffuserLength[i] + 16.0);
    }
}

void LateReverb::reset(int newSeed) {
    seed = newSeed;
    for (auto& line : lines) zero(line);
    zero(preDelay);
    for (auto& d : diffusers) zero(d);
    writeIndex = preDelayWrite = 0;
    diffuserWrite.fill(0);
    damping.fill(0.0f);
    smoothedLength.fill(0.0f);
    firstBlock = true;
}

void Texture::prepare(double rate, int block) {
    sampleRate = rate;
    blockSize = block;
    sample = nullptr;
    position = 0;
    reseed(1);
}

void Texture::reseed(int seed) {
    const auto s = static_cast<std::uint32_t>(seed);
    rng = {s, s ^ 0xA5A5A5A5u, s ^ 0x5A5A5A5Au};
    running.fill(0.0f);
    crackles.fill(0.0f);
    envelope = swellPhase = 0.0f;
}

void SpectralStage::prepare(double rate, int newSeed) {
    sampleRate = rate;
    seed = newSeed;
    cosTable.resize(kFrame);
    window.resize(kFrame);
    for (int i = 0; i < kFrame; ++i) {
        cosTable[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(kTwoPi * i / kFrame));
        window[static_cast<std::size_t>(i)] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(kTwoPi * i / kFrame)));
    }
    bitReverse = bitReversal(10);
    for (auto& f : frames) f.assign(kFrame, 0.0f);
    for (auto& b : bins) b.assign(kBins, 0.0f);
    fadeStep = static_cast<float>(50.0 / rate);
    dcCoef = highPassCoefficient(rate, 20.0);
    reset();
}

void SpectralStage::reset() {
    seedWith(seed);
    for (auto& f : frames) zero(f);
    for (auto& b : bins) zero(b);
    for (auto& p : phaseIndex) p.fill(0);
    inputPosition = outputPosition = 0;
    hopCount = 0;
    fade = 0.0f;
    level = targetLevel;
    dcLeft = dcRight = 0.0f;
    freezeMix = 0.0f;
    frozenFrames = 0;
}

void InstrumentPlayer::prepare(double rate) {
    sampleRate = rate;
    voices = {};
    activeVoice = 0;
    targetNote = currentNote = 60.0f;
}

void InstrumentPlayer::adoptZones(const ZoneSet* newZones) {
    zones = newZones;
    voices = {};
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
    harmonicCos.resize(200 * 13);
    harmonicSin.resize(200 * 13);
    for (int j = 0; j < 200; ++j)
        for (int k = 0; k <= 12; ++k) {
            const double phase = kTwoPi * (j * 20.100502) * k / analysisRate;
            harmonicCos[static_cast<std::size_t>(j * 13 + k)] = static_cast<float>(std::cos(phase));
            harmonicSin[static_cast<std::size_t>(j * 13 + k)] = static_cast<float>(std::sin(phase));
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
    history.assign(1024, 0.0f);
    reset();
}

void FormantTracker::reset() {
    zero(history);
    lowPass.z1 = lowPass.z2 = 0.0f;
    writeCount = 0;
    decimatorPhase = hopCounter = 0;
    trackedF1 = 500.0f;
    trackedF2 = 1500.0f;
    trackedConfidence = 0.0f;
    f1Hz = 500.0f;
    f2Hz = 1500.0f;
    confidence = 0.0f;
    frontness = openness = 0.5f;
}

void VoiceAnalysis::prepare(double rate) {
    sampleRate = rate > 8000.0 ? rate : 48000.0;
    hopSec = static_cast<float>(256.0 / sampleRate);
    ring.fill(0.0f);
    sampleCount = 0;
    eventWrite = eventRead = 0;
    intervals.fill(0.0f);
    intervalCount = 0;
    frame = lastOnsetFrame = 0;
    smoothedRate = rate = rhythm = 0.0f;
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

void PhraseReplay::prepare(double rate) {
    buffer.assign(static_cast<std::size_t>(std::floor(6.0 * rate)) + 16, 0.0f);
    length = 0;
    position = -1;
    fadeLength = 0;
    requested = false;
    requestedSec = 0.0f;
}

void CaptureSlot::prepare(double rate) {
    for (auto& b : buffers) b.assign(static_cast<std::size_t>(std::floor(4.0 * rate)) + 16, 0.0f);
    front.exchange(0);
    count.exchange(0);
    busy.exchange(0);
    generation.exchange(0);
}

}  // namespace qm::voicefx::engine
