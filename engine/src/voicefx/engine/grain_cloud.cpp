#include "voicefx/engine/scale_snap.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {

void GrainCloud::prepare(double rate) {
    sampleRate = rate;
    for (int g = 0; g < kWindow; ++g) {
        const double s = std::sin(std::numbers::pi * g / 1024.0);
        windowTable[static_cast<std::size_t>(g)] = static_cast<float>(s * s);
    }
}

void GrainCloud::reset(int seed) {
    spawnRng.state = static_cast<std::uint32_t>(seed);
    objectRng.state = 77u - static_cast<std::uint32_t>(seed) * 0x61C8864Fu;
    slots.fill(GrainSlot{});
    objects.fill(GrainObject{});
    objectInUse.fill(false);
    objectSends.fill(0.0f);
    spawnThreshold = 1.0f;
    spawnPhase = 0.0f;
}

void GrainCloud::spawnGrain(const HistoryRing& ring, const GrainParams& p) {
    const float u1 = spawnRng.uniform(), u2 = spawnRng.uniform(), b3 = spawnRng.bipolar(), b4 = spawnRng.bipolar();
    if (activeCount >= maxGrains) return;
    GrainSlot* slot = nullptr;
    for (auto& s : slots)
        if (!s.active) {
            slot = &s;
            break;
        }
    if (!slot) return;
    const auto fs = static_cast<float>(sampleRate);
    float size = std::max(p.sizeMs * fs / 1000.0f * (1.0f + p.spray * (u2 - 0.5f)), 16.0f);
    float delay = p.posMs * fs / 1000.0f * (1.0f - p.spray * u1);
    if (p.maxDelay > 0.0f) delay = std::min(delay, p.maxDelay);
    float pitch = p.pitchSt + p.scatterSt * b3;
    if (p.scaleAmount > 0.0f && p.scaleMask != 0) {
        const float ref = p.referenceNote >= 0.0f ? p.referenceNote : static_cast<float>(p.scaleRoot);
        const float snapped = snapToScaleNear(ref + pitch, p.scaleRoot, p.scaleMask);
        pitch += std::min(p.scaleAmount, 1.0f) * (snapped - ref - pitch);
    }
    const float rate = std::exp2(pitch / 12.0f);
    const auto ringLength = static_cast<float>(ring.capacity());
    if (rate > 1.0f) {
        if (delay < (rate - 1.0f) * size + 4.0f) {
            size = (delay - 4.0f) / (rate - 1.0f);
            if (size < 16.0f) {
                size = 16.0f;
                delay = (rate - 1.0f) * 16.0f + 4.0f;
            }
        }
    } else if (rate < 1.0f) {
        float limit = ringLength - 8.0f - (1.0f - rate) * size;
        if (limit < 4.0f) {
            size = 16.0f;
            limit = ringLength - 8.0f - (1.0f - rate) * 16.0f;
        }
        delay = std::min(delay, limit);
    }
    delay = std::max(delay, 4.0f);
    const float pan = std::clamp(p.panCentre + p.panSpread * b4, -1.0f, 1.0f);
    int object = -1;
    for (int o = 0; o < std::min(p.objectCount, kObjects); ++o) {
        const auto i = static_cast<std::size_t>(o);
        if (objectInUse[i]) continue;
        objectInUse[i] = true;
        GrainObject& g = objects[i];
        const auto pi = static_cast<float>(std::numbers::pi);
        float az = p.objAz + p.objSpread * pi * (2.0f * objectRng.uniform() - 1.0f);
        if (az > pi) az -= 2.0f * pi;
        if (az < -pi) az += 2.0f * pi;
        g.azimuth = az;
        g.elevation = p.objElev * (1.2f * objectRng.uniform() - 0.6f);
        g.distance = std::clamp(p.objDist * (1.0f + p.objDistSpread * (1.6f * objectRng.uniform() - 0.8f)), 0.3f, 8.0f);
        g.active = true;
        object = o;
        break;
    }
    slot->active = true;
    slot->age = 0;
    slot->delay = delay;
    slot->rate = rate;
    slot->length = static_cast<std::int32_t>(size);
    slot->windowStep = 1.0f / static_cast<float>(slot->length);
    slot->gainL = pan > 0.0f ? 1.0f - pan : 1.0f;
    slot->gainR = pan > 0.0f ? 1.0f : 1.0f + pan;
    slot->object = object;
    ++activeCount;
}

void GrainCloud::process(const HistoryRing& ring, const GrainParams& p, float& left, float& right) {
    spawnPhase += p.density / static_cast<float>(sampleRate);
    if (spawnPhase >= spawnThreshold) {
        spawnPhase -= spawnThreshold;
        spawnThreshold = 1.0f + p.jitter * (1.8f * spawnRng.uniform() - 0.9f);
        spawnGrain(ring, p);
    }
    objectSends.fill(0.0f);
    if (activeCount == 0) return;
    const float overlap = p.sizeMs * p.density * 0.001f;
    const float norm = overlap > 1.0f ? 1.0f / std::sqrt(overlap) : 1.0f;
    const std::uint64_t newest = ring.writeCount - 1;
    const float* y = ring.samples.data();
    for (auto& s : slots) {
        if (!s.active) continue;
        // newest - delay split into a whole sample and a fraction without leaving integers (the
        // delay is never below 4).
        const auto whole = static_cast<std::int32_t>(s.delay);
        const float part = s.delay - static_cast<float>(whole);
        const std::uint64_t i = newest - static_cast<std::uint64_t>(whole) - (part > 0.0f ? 1u : 0u);
        const float x = part > 0.0f ? 1.0f - part : 0.0f;
        const float ym1 = y[(i - 1) & ring.mask], y0 = y[i & ring.mask], y1 = y[(i + 1) & ring.mask],
                    y2 = y[(i + 2) & ring.mask];
        const float value =
            y0 + x * (0.5f * (y1 - ym1) + x * ((ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) + x * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1))));
        const float a = static_cast<float>(s.age) * s.windowStep * 1024.0f;
        const std::int32_t j = std::min(static_cast<std::int32_t>(a), 1023);
        const float w = windowTable[static_cast<std::size_t>(j)] +
                        (windowTable[static_cast<std::size_t>(j) + 1] - windowTable[static_cast<std::size_t>(j)]) * (a - static_cast<float>(j));
        const float v = value * w * norm;
        if (s.object < 0) {
            left += v * s.gainL;
            right += v * s.gainR;
        } else {
            objectSends[static_cast<std::size_t>(s.object)] += v;
        }
        ++s.age;
        s.delay += 1.0f - s.rate;
        if (s.age >= s.length) {
            s.active = false;
            --activeCount;
            if (s.object >= 0) {
                objectInUse[static_cast<std::size_t>(s.object)] = false;
                objects[static_cast<std::size_t>(s.object)].active = false;
                s.object = -1;
            }
        }
    }
}

}  // namespace qm::voicefx::engine
