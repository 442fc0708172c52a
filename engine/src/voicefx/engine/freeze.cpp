#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr double kPi = std::numbers::pi;

float wrapInto(float x, float length) {
    while (x >= length) x -= length;
    while (x < 0.0f) x += length;
    return x;
}

}  // namespace

void FreezeStage::prepare(double rate, int block, int newSeed) {
    setRate(rate, block);
    seed = newSeed;
    crossfadeLength = static_cast<int>(std::floor(0.05 * rate));
    maxSegment = static_cast<int>(std::floor(2.0 * rate));
    mask = sizeRing(ring, crossfadeLength + maxSegment + 8.0);
    segment.assign(static_cast<std::size_t>(maxSegment + 2), 0.0f);
    const int tenth = static_cast<int>(std::floor(0.1 * rate));
    voiceLength = tenth & ~1;
    spawnInterval = tenth / 2;
    window.resize(static_cast<std::size_t>(voiceLength));
    for (int i = 0; i < voiceLength; ++i)
        window[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / voiceLength));
    fadeStep = static_cast<float>(50.0 / rate);
    dcCoef = static_cast<float>(std::exp(-2.0 * kPi * std::min(0.45 * rate, 20.0) / rate));
    reset();
}

void FreezeStage::reset() {
    seedWith(seed);
    std::fill(ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    segmentLength = 1;
    fade = playhead = 0.0f;
    spawnCountdown = 0;
    voices.fill(FreezeVoice{});
    level = settings.targetLevel;
    dcLeft = dcRight = 0.0f;
}

void FreezeStage::captureSegment() {
    const double fs = sampleRate;
    const double x = fs * settings.segmentSec;
    const int d = static_cast<int>(x < 0.25 * fs ? 0.25 * fs : std::min(x, static_cast<double>(maxSegment)));
    segmentLength = std::max(d, 1);
    const std::uint64_t start = writeIndex - static_cast<std::uint64_t>(crossfadeLength + d);
    for (int k = 0; k < d; ++k) segment[static_cast<std::size_t>(k)] = ring[(start + static_cast<std::uint64_t>(k)) & mask];
    for (int i = 0; i < crossfadeLength && i < d; ++i) {
        const double theta = (i + 0.5) * (kPi / 2.0) / crossfadeLength;
        const float following = ring[(start + static_cast<std::uint64_t>(d + i)) & mask];
        auto& head = segment[static_cast<std::size_t>(i)];
        head = static_cast<float>(std::cos(theta) * following + std::sin(theta) * head);
    }
    playhead = 0.0f;
    spawnCountdown = 0;
    voices.fill(FreezeVoice{});
}

float FreezeStage::findBestMatch(float proposed, float direction) const {
    const FreezeVoice* reference = nullptr;
    for (const auto& v : voices)
        if (v.active && (!reference || v.age > reference->age)) reference = &v;
    if (!reference) return proposed;
    const auto length = static_cast<float>(segmentLength);
    const auto at = [&](float position) { return segment[static_cast<std::size_t>(std::floor(wrapInto(position, length)))]; };
    std::array<float, 256> pattern;
    for (int j = 0; j < 256; ++j) pattern[static_cast<std::size_t>(j)] = at(reference->position + static_cast<float>(j) * reference->increment);
    const float step = direction < 0.0f ? -1.0f : 1.0f;
    const int reach = static_cast<int>(std::floor(0.005 * sampleRate));
    int best = -reach;
    double bestScore = -1e300;
    for (int offset = -reach; offset <= reach; offset += 2) {
        double dot = 0.0, energy = 0.0;
        for (int j = 0; j < 256; j += 2) {
            const float s = at(proposed + static_cast<float>(offset) + step * static_cast<float>(j));
            dot += static_cast<double>(s) * pattern[static_cast<std::size_t>(j)];
            energy += static_cast<double>(s) * s;
        }
        const double score = dot / std::sqrt(1e-9 + energy);
        if (score > bestScore) {
            bestScore = score;
            best = offset;
        }
    }
    return wrapInto(proposed + static_cast<float>(best), length);
}

void FreezeStage::spawnVoice() {
    const float direction = settings.reverse ? -1.0f : 1.0f;
    for (auto& v : voices) {
        if (v.active) continue;
        const float start = findBestMatch(playhead, direction);
        const auto fs = static_cast<float>(sampleRate);
        v.position = wrapInto(start + (0.04f * rng.uniform() - 0.02f) * settings.jitter * fs, static_cast<float>(segmentLength));
        const float angle = static_cast<float>(kPi / 4.0) +
                            settings.width * (static_cast<float>(kPi / 2.0) * rng.uniform() - static_cast<float>(kPi / 4.0));
        v.gainL = std::cos(angle);
        v.gainR = std::sin(angle);
        v.age = 0;
        v.increment = direction;
        v.active = true;
        break;
    }
    playhead = wrapInto(playhead + static_cast<float>(spawnInterval) * direction / settings.stretch, static_cast<float>(segmentLength));
}

void FreezeStage::process(const float* input, const float* second, float* left, float* right, int count) {
    const DenormalGuard guard;
    if (settings.hold && fade <= 0.0f) captureSegment();
    const auto length = static_cast<float>(segmentLength);
    for (int n = 0; n < count; ++n) {
        ring[writeIndex++ & mask] = second ? 0.5f * (input[n] + second[n]) : input[n];
        fade = std::clamp(fade + (settings.hold ? fadeStep : -fadeStep), 0.0f, 1.0f);
        if (fade <= 0.0f) {
            for (auto& v : voices) v.active = false;
            continue;
        }
        if (--spawnCountdown <= 0) {
            spawnVoice();
            spawnCountdown += spawnInterval;
        }
        float l = 0.0f, r = 0.0f;
        for (auto& v : voices) {
            if (!v.active) continue;
            const auto i = static_cast<int>(std::floor(v.position));
            const int next = i + 1 >= segmentLength ? 0 : i + 1;
            const float a = segment[static_cast<std::size_t>(i)], b = segment[static_cast<std::size_t>(next)];
            const float value = (a + (b - a) * (v.position - static_cast<float>(i))) * window[static_cast<std::size_t>(v.age)];
            l += value * v.gainL;
            r += value * v.gainR;
            v.position = wrapInto(v.position + v.increment, length);
            if (++v.age >= voiceLength) v.active = false;
        }
        level += (settings.targetLevel - level) * 0.002f;
        const float g = level * (fade < 1.0f ? std::sin(fade * static_cast<float>(kPi / 2.0)) : 1.0f);
        left[n] += highPassClip(l * g, dcLeft, dcCoef);
        right[n] += highPassClip(r * g, dcRight, dcCoef);
    }
}

}  // namespace qm::voicefx::engine
