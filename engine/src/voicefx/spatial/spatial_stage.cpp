#include "voicefx/spatial/spatial_stage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::spatial {

SpatialScene SpatialScene::defaults() {
    SpatialScene scene;
    struct Place { float azimuth, elevation, distance, size; };
    static constexpr std::array<Place, kLayers> kPlaces{{
        {-0.6f, 0.0f, 2.0f, 0.3f}, {0.6f, 0.0f, 2.0f, 0.3f}, {2.6f, 0.0f, 3.0f, 0.6f}, {0.0f, 0.0f, 4.0f, 1.0f}, {0.0f, 0.3f, 1.5f, 1.0f}}};
    for (std::size_t k = 0; k < kLayers; ++k) {
        StageObject& o = scene.objects[k];
        o.azimuth = kPlaces[k].azimuth;
        o.elevation = kPlaces[k].elevation;
        o.distance = kPlaces[k].distance;
        o.size = kPlaces[k].size;
    }
    return scene;
}

int stageLayerFromName(std::string_view name) {
    struct Entry { std::string_view name; int slot; };
    static constexpr std::array<Entry, 14> kNames{{
        {"grainCloud", 0}, {"grain", 0}, {"harmonicChoir", 1}, {"harmonizer", 1}, {"choir", 1},
        {"pastEcho", 2}, {"delay", 2}, {"echo", 2}, {"bigRoom", 3}, {"space", 3}, {"hall", 3},
        {"breathTexture", 4}, {"texture", 4}, {"", -1}}};
    for (const Entry& e : kNames)
        if (!e.name.empty() && e.name == name) return e.slot;
    return -1;
}

void PropagationLine::prepare(double rate) {
    sampleRate = rate;
    maxDistance = 60.0f;
    rolloff = 0.0f;
    airAmount = 0.0f;
    std::size_t length = 256;
    while (static_cast<double>(length) < rate * 72.0 / 343.0 + 16.0) length *= 2;
    mask = static_cast<std::uint32_t>(length - 1);
    buffer.assign(length, 0.0f);
    writeIndex = 0;
    lowpass = 0.0f;
    primed = false;
}

void PropagationLine::process(const float* input, float* output, int frames, float distanceMetres) {
    if (frames < 1 || buffer.size() != static_cast<std::size_t>(mask) + 1) return;
    const float d = std::clamp(distanceMetres, 0.0f, maxDistance);
    const float r = std::max(refDistance, 0.01f), dd = std::max(d, 0.01f);
    float targetGain = dd > r ? std::pow(r / dd, std::max(rolloff, 0.0f)) : 1.0f;
    targetGain = std::max(minGain, targetGain);
    float fc = 18000.0f / (1.0f + (std::max(d, refDistance) - 1.0f) * airAmount);
    fc = std::min(std::clamp(fc, 1500.0f, 18000.0f), 0.45f * static_cast<float>(sampleRate));
    const float targetCoef = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * fc / sampleRate));
    float targetDelay = 0.0f;
    if (dopplerOn)
        targetDelay = std::min(std::max(d - std::max(refDistance, 0.0f), 0.0f) / speedOfSound * static_cast<float>(sampleRate) *
                                   std::clamp(dopplerAmount, 0.0f, 1.0f),
                               static_cast<float>(mask) - 4.0f);
    if (!primed) {
        gain = targetGain;
        coef = targetCoef;
        delay = targetDelay;
        primed = true;
    }
    const float s = static_cast<float>(1.0 - std::exp(-1000.0 / (std::max(smoothingMs, 0.1f) * sampleRate)));
    const float maxMove = std::pow(2.0f, std::max(maxPitchSemitones, 0.0f) / 12.0f) - 1.0f;
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        gain += (targetGain - gain) * s;
        coef += (targetCoef - coef) * s;
        delay += std::clamp(targetDelay - delay, -maxMove, maxMove);
        lowpass += (x - lowpass) * coef;
        if (std::fabs(lowpass) < 1e-20f) lowpass = 0.0f;
        buffer[writeIndex & mask] = lowpass;
        const float whole = std::floor(delay);
        const float f = delay - whole;
        const std::uint32_t j = writeIndex - static_cast<std::uint32_t>(whole);
        const float y = (1.0f - f) * buffer[j & mask] + f * buffer[(j - 1u) & mask];
        ++writeIndex;
        output[i] = y * gain;
    }
    if (std::fabs(gain) < 1e-20f) gain = 0.0f;
}

SpatialStage::SpatialStage() = default;

void SpatialStage::prepare(double sampleRate, int maxBlock) {
    const auto block = static_cast<std::size_t>(std::max(maxBlock, 0));
    renderer.prepare(sampleRate, maxBlock);
    for (PropagationLine& line : propagation) line.prepare(sampleRate);
    for (auto& buffer : objectBuffers) buffer.assign(block, 0.0f);
    for (int k = kLayerObjects; k < kBuffers; ++k) render.objects[static_cast<std::size_t>(k)].active = false;
    mixL.assign(block, 0.0f);
    mixR.assign(block, 0.0f);
    render.inputs.fill(nullptr);
    sceneSlots[0] = SpatialScene::defaults();
    applyScene(sceneSlots[0]);
    sceneFront_ = 0;
    sceneBack_ = 1;
    sceneExchange_.store(2, std::memory_order_release);
    sceneInUse_.store(0, std::memory_order_release);
}

void SpatialStage::publishScene(const SpatialScene& scene) {
    sceneSlots[sceneBack_] = scene;
    sceneBack_ = sceneExchange_.exchange(sceneBack_ | kFreshScene, std::memory_order_acq_rel) & 3u;
}

bool SpatialStage::takeScene() {
    if ((sceneExchange_.load(std::memory_order_acquire) & kFreshScene) == 0) return false;
    sceneFront_ = sceneExchange_.exchange(sceneFront_, std::memory_order_acq_rel) & 3u;
    sceneInUse_.store(static_cast<std::int32_t>(sceneFront_), std::memory_order_release);
    applyScene(sceneSlots[sceneFront_]);
    return true;
}

std::int32_t SpatialStage::latestScene() const {
    const std::uint32_t word = sceneExchange_.load(std::memory_order_acquire);
    return (word & kFreshScene) != 0 ? static_cast<std::int32_t>(word & 3u) : -1;
}

void SpatialStage::applyScene(const SpatialScene& scene) {
    for (std::size_t k = 0; k < SpatialScene::kLayers; ++k) {
        const StageObject& o = scene.objects[k];
        RenderObject& r = render.objects[k];
        r.azimuth = o.azimuth;
        r.elevation = o.elevation;
        r.distance = o.distance;
        r.size = o.size;
        r.gain = o.gain;
        r.occlusion = o.occlusion;
        r.active = true;
        worldAzimuth[k] = o.azimuth;
        worldElevation[k] = o.elevation;
        motions[k] = o.motion;
    }
    doppler = scene.doppler;
    renderer.stereo.decorrelation = scene.decorrelate;
}

void SpatialStage::advanceMotions(int frames, double sampleRate) {
    bool anyPhysical = false;
    for (std::size_t k = 0; k < motions.size(); ++k) {
        StageMotion& m = motions[k];
        RenderObject& r = render.objects[k];
        if (!r.active || m.type == MotionNone) continue;
        if (m.physical()) {
            anyPhysical = true;
            continue;
        }
        m.tickClock += static_cast<double>(frames) / sampleRate;
        while (m.tickClock >= 0.005) {
            m.tickClock -= 0.005;
            m.tick();
        }
        r.azimuth = m.current.azimuth;
        r.elevation = m.current.elevation;
        r.distance = m.current.distance;
        r.size = m.current.size;
    }
    if (!anyPhysical) {
        physics.previousLevel = physics.level;
        physics.physicsClock = 0.0;
        return;
    }
    physics.physicsClock += static_cast<double>(frames) / sampleRate;
    for (int steps = 0; steps < 64 && physics.physicsClock >= 0.005; ++steps) {
        physics.physicsClock -= 0.005;
        physicsStep();
    }
    for (std::size_t k = 0; k < motions.size(); ++k) {
        const StageMotion& m = motions[k];
        RenderObject& r = render.objects[k];
        if (!r.active || !m.physical()) continue;
        r.azimuth = m.current.azimuth;
        r.elevation = m.current.elevation;
        r.distance = m.current.distance;
        r.size = m.current.size;
    }
}

void SpatialStage::physicsStep() {
    struct Member { std::array<float, 3> position, velocity; std::size_t index; };
    std::array<Member, RenderObjects::kCount> flock{};
    std::size_t members = 0;
    for (std::size_t k = 0; k < motions.size(); ++k)
        if (render.objects[k].active && motions[k].type == Flock) flock[members++] = {motions[k].position, motions[k].velocity, k};
    for (std::size_t k = 0; k < motions.size(); ++k) {
        StageMotion& m = motions[k];
        if (!render.objects[k].active || !m.physical()) continue;
        FlockSummary summary;
        if (m.type == Flock) {
            for (std::size_t i = 0; i < members; ++i) {
                const Member& other = flock[i];
                if (other.index == k) continue;
                ++summary.neighbours;
                float d2 = 0.0f;
                for (std::size_t a = 0; a < 3; ++a) {
                    summary.position[a] += other.position[a];
                    summary.velocity[a] += other.velocity[a];
                    const float diff = m.position[a] - other.position[a];
                    d2 += diff * diff;
                }
                if (d2 < 2.25f)
                    for (std::size_t a = 0; a < 3; ++a) summary.separation[a] += (m.position[a] - other.position[a]) / (d2 + 0.05f);
            }
            if (summary.neighbours > 0)
                for (std::size_t a = 0; a < 3; ++a) {
                    summary.position[a] /= static_cast<float>(summary.neighbours);
                    summary.velocity[a] /= static_cast<float>(summary.neighbours);
                }
        }
        m.physicsStep(physics, physics.previousLevel, summary);
    }
    physics.previousLevel = physics.level;
}

int SpatialStage::step(const SpatialStepInputs& in) {
    takeScene();
    physics.level = in.level;
    physics.steer = in.steer;
    const int grains = std::clamp(static_cast<int>(in.grainObjects + 0.5f), 0, kGrainObjects);
    render.objectCount = std::clamp(grains + kLayerObjects, 0, RenderObjects::kCount);
    advanceMotions(in.frames, in.sampleRate);
    for (std::size_t k = 0; k < kLayerObjects; ++k) {
        RenderObject& r = render.objects[k];
        if (motions[k].type != MotionNone) {
            worldAzimuth[k] = r.azimuth;
            worldElevation[k] = r.elevation;
        }
        r.azimuth = wrapAngle(worldAzimuth[k] - in.headYaw);
        r.elevation = std::clamp(worldElevation[k] - in.headPitch, -1.5f, 1.5f);
    }
    for (int j = 0; j < kGrainObjects; ++j) {
        RenderObject& r = render.objects[static_cast<std::size_t>(kLayerObjects + j)];
        const engine::GrainObject place = in.grainCloud != nullptr ? (*in.grainCloud)[static_cast<std::size_t>(j)] : engine::GrainObject{};
        if (j < grains || place.active) {
            r.active = true;
            r.azimuth = wrapAngle(place.azimuth - in.headYaw);
            r.elevation = std::clamp(place.elevation - in.headPitch, -1.5f, 1.5f);
            r.distance = place.distance;
            r.size = 0.15f;
            r.gain = 1.0f;
            r.occlusion = 0.0f;
        } else {
            r.active = false;
        }
    }
    const bool sized = in.frames > 0 && objectBuffers[0].size() >= static_cast<std::size_t>(in.frames);
    for (std::size_t i = 0; i < kBuffers; ++i) {
        if (i < kLayerObjects && doppler && sized) {
            propagation[i].dopplerOn = true;
            propagation[i].process(objectBuffers[i].data(), objectBuffers[i].data(), in.frames, render.objects[i].distance);
        }
        render.inputs[i] = objectBuffers[i].empty() ? nullptr : objectBuffers[i].data();
    }
    return grains;
}

}  // namespace qm::voicefx::spatial
