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

void PhraseReplay::prepare(double rate) {
    buffer.assign(static_cast<std::size_t>(std::floor(6.0 * rate)) + 16, 0.0f);
    length = 0;
    position = -1;
    startCountdown = 0;
    examined = 0;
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
