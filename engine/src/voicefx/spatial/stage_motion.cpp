#include "voicefx/spatial/stage_motion.h"

#include "voicefx/engine/json_value.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::spatial {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

constexpr std::array<std::string_view, 11> kTypeNames{
    "none", "orbit", "figure_eight", "spiral", "random_walk", "lfo_path", "timeline", "spring", "gravity", "flock", "bounce"};
constexpr std::array<std::string_view, 6> kShapeNames{"sine", "tri", "saw", "square", "sh", "smooth"};
constexpr std::array<std::string_view, 4> kEaseNames{"linear", "ease_in_out", "ease_in", "ease_out"};

template <std::size_t N>
std::uint8_t nameIndex(const engine::JsonValue* value, const std::array<std::string_view, N>& names) {
    if (value == nullptr || value->kind != engine::JsonValue::String) return 0;
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == value->text) return static_cast<std::uint8_t>(i);
    return 0;
}

void readFloat(const engine::JsonValue& object, std::string_view key, float& field) {
    field = static_cast<float>(object.numberOr(key, field));
}

float frac(float x) { return x - std::floor(x); }

float ease(float f, std::uint8_t kind) {
    switch (kind) {
        case 1: return f * f * (3.0f - 2.0f * f);
        case 2: return f * f;
        case 3: return 1.0f - (1.0f - f) * (1.0f - f);
        default: return f;
    }
}

MotionPosition keyPosition(const Keyframe& k) { return {k.azimuth, k.elevation, k.distance, k.size}; }

}  // namespace

float wrapAngle(float x) {
    if (!std::isfinite(x)) return 0.0f;
    // Far outside one turn, take whole turns away at once; then settle step by step.
    if (std::fabs(x) > 64.0f * kTwoPi) x = static_cast<float>(std::remainder(static_cast<double>(x), 2.0 * std::numbers::pi));
    while (x > kPi) x -= kTwoPi;
    while (x < -kPi) x += kTwoPi;
    return x;
}

float lerpAngle(float a, float b, float f) { return wrapAngle(a + f * wrapAngle(b - a)); }

float drawUnit(std::uint32_t& state) {
    state += 0x6D2B79F5u;
    std::uint32_t t = state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    t ^= t >> 14;
    return static_cast<float>(static_cast<double>(t) / 4294967296.0);
}

bool StageMotion::fromJson(std::string_view text, StageMotion& out) {
    engine::JsonValue root;
    if (!engine::JsonValue::parse(text, root) || root.kind != engine::JsonValue::Object) return false;
    StageMotion m;
    const std::uint8_t motionType = nameIndex(root.find("type"), kTypeNames);
    readFloat(root, "az", m.azimuth);
    readFloat(root, "el", m.elevation);
    readFloat(root, "dist", m.distance);
    readFloat(root, "size", m.size);
    readFloat(root, "rate", m.rate);
    readFloat(root, "radius", m.radius);
    readFloat(root, "elevAmp", m.elevAmp);
    readFloat(root, "spiralTime", m.spiralTime);
    readFloat(root, "distMin", m.distMin);
    readFloat(root, "distMax", m.distMax);
    readFloat(root, "walkStep", m.walkStep);
    readFloat(root, "walkPull", m.walkPull);
    readFloat(root, "lfoRate", m.lfoRate);
    readFloat(root, "lfoDepthAz", m.lfoDepthAz);
    readFloat(root, "lfoDepthEl", m.lfoDepthEl);
    readFloat(root, "lfoDepthDist", m.lfoDepthDist);
    readFloat(root, "lfoDepthSize", m.lfoDepthSize);
    readFloat(root, "stiffness", m.stiffness);
    readFloat(root, "damping", m.damping);
    readFloat(root, "pull", m.pull);
    readFloat(root, "gravity", m.gravity);
    readFloat(root, "sepW", m.sepW);
    readFloat(root, "aliW", m.aliW);
    readFloat(root, "cohW", m.cohW);
    readFloat(root, "bound", m.bound);
    readFloat(root, "speed", m.speed);
    readFloat(root, "kick", m.kick);
    readFloat(root, "length", m.length);
    m.lfoShape = nameIndex(root.find("lfoShape"), kShapeNames);
    if (const auto* loop = root.find("loop"); loop != nullptr && loop->kind == engine::JsonValue::Bool) m.loop = loop->boolean;
    if (const auto* keys = root.find("keys"); keys != nullptr && keys->kind == engine::JsonValue::Array) {
        for (const auto& item : keys->items) {
            if (item.kind != engine::JsonValue::Object || m.keyCount >= kMaxKeys) break;
            Keyframe& k = m.keys[static_cast<std::size_t>(m.keyCount++)];
            k.t = static_cast<float>(item.numberOr("t", 0.0));
            k.elevation = static_cast<float>(item.numberOr("el", 0.0));
            k.distance = static_cast<float>(item.numberOr("dist", 2.0));
            k.size = static_cast<float>(item.numberOr("size", 0.0));
            k.azimuth = static_cast<float>(item.numberOr("az", 0.0));
            k.ease = nameIndex(item.find("ease"), kEaseNames);
        }
    }
    std::uint32_t motionSeed = 1;
    if (const auto* s = root.find("seed"); s != nullptr && s->kind == engine::JsonValue::Number && std::isfinite(s->number)) {
        // The low 32 bits of the truncated value; a value beyond 64 bits keeps only its low bits too.
        const double truncated = std::trunc(s->number);
        const double low = std::fmod(truncated, 4294967296.0);
        motionSeed = static_cast<std::uint32_t>(static_cast<std::int64_t>(low < 0 ? low + 4294967296.0 : low));
    }
    m.seed(motionType, motionSeed);
    out = m;
    return true;
}

void StageMotion::seed(std::uint8_t motionType, std::uint32_t motionSeed) {
    type = motionType;
    seedNumber = motionSeed == 0 ? 1u : motionSeed;
    rng = seedNumber;
    elapsed = phase = walkVelAz = walkVelEl = 0.0f;
    tickClock = 0.0;
    lfoPrevPhase = {};
    for (std::size_t j = 0; j < 4; ++j) {
        lfoHeld[j] = 2.0f * drawUnit(rng) - 1.0f;
        lfoNext[j] = 2.0f * drawUnit(rng) - 1.0f;
    }
    current = {azimuth, elevation, distance, size};
    velocity = {};
    if (physical()) {
        position = {distance * std::cos(elevation) * std::sin(azimuth), distance * std::sin(elevation),
                    distance * std::cos(elevation) * std::cos(azimuth)};
    }
    if (type == Bounce) {
        const float a = 2.0f * drawUnit(rng) - 1.0f, b = 2.0f * drawUnit(rng) - 1.0f, c = 2.0f * drawUnit(rng) - 1.0f;
        const float n = std::sqrt(a * a + 0.16f * b * b + c * c);
        if (n >= 0.001f) velocity = {speed * a / n, speed * 0.4f * b / n, speed * c / n};
        else velocity = {speed, 0.0f, 0.0f};
    }
}

void StageMotion::tick() {
    elapsed += kTick;
    auto advancePhase = [this] { phase = std::fmod(rate * 0.031415928f + phase, kTwoPi); };
    switch (type) {
        case Orbit:
            advancePhase();
            current = {wrapAngle(phase + azimuth), std::sin(phase) * elevAmp + elevation, distance, size};
            break;
        case FigureEight:
            advancePhase();
            current = {wrapAngle(std::sin(phase) * radius + azimuth), std::sin(2.0f * phase) * elevAmp + elevation, distance, size};
            break;
        case Spiral: {
            advancePhase();
            const float period = std::max(spiralTime, 0.001f);
            const float v = std::fmod(elapsed, period) / period;
            const float tri = v < 0.5f ? 2.0f * v : 2.0f - 2.0f * v;
            current = {wrapAngle(phase + azimuth), elevation, distMin + (distMax - distMin) * tri, size};
            break;
        }
        case RandomWalk: {
            const float u1 = drawUnit(rng), u2 = drawUnit(rng);
            walkVelAz = (walkVelAz + ((16.0f * u1 - 8.0f) * walkStep - wrapAngle(current.azimuth - azimuth) * walkPull) * kTick) * 0.9925f;
            const float az = wrapAngle(current.azimuth + walkVelAz * kTick);
            walkVelEl = (walkVelEl + ((2.0f * u2 - 1.0f) * 2.0f * walkStep - walkPull * (current.elevation - elevation)) * kTick) * 0.9925f;
            const float el = std::clamp(current.elevation + walkVelEl * kTick, -0.6f, 0.9f);
            current = {az, el, distance, size};
            break;
        }
        case LfoPath: {
            phase = frac(phase + lfoRate * kTick);
            const std::array<float, 4> offsets{0.0f, lfoPhaseEl, lfoPhaseDist, lfoPhaseSize};
            const std::array<float, 4> depths{lfoDepthAz, lfoDepthEl, lfoDepthDist, lfoDepthSize};
            std::array<float, 4> o{};
            for (std::size_t j = 0; j < 4; ++j) {
                const float m = frac(offsets[j] + phase);
                if (m < lfoPrevPhase[j]) {
                    lfoHeld[j] = lfoNext[j];
                    lfoNext[j] = 2.0f * drawUnit(rng) - 1.0f;
                }
                lfoPrevPhase[j] = m;
                float s = 0.0f;
                switch (lfoShape) {
                    case 1: s = m < 0.5f ? 4.0f * m - 1.0f : 3.0f - 4.0f * m; break;
                    case 2: s = 2.0f * m - 1.0f; break;
                    case 3: s = m < 0.5f ? 1.0f : -1.0f; break;
                    case 4: s = lfoHeld[j]; break;
                    case 5: s = lfoHeld[j] + (lfoNext[j] - lfoHeld[j]) * m * m * (3.0f - 2.0f * m); break;
                    default: s = std::sin(kTwoPi * m); break;
                }
                o[j] = s * depths[j];
            }
            current = {wrapAngle(o[0] + azimuth), o[1] + elevation, std::max(o[2] + distance, 0.1f), std::clamp(o[3] + size, 0.0f, 1.0f)};
            break;
        }
        case Timeline: current = timelineAt(elapsed); break;
        default: break;
    }
}

MotionPosition StageMotion::timelineAt(float time) const {
    if (keyCount <= 0) return {azimuth, elevation, distance, size};
    const int n = std::min(keyCount, kMaxKeys);
    if (n == 1) return keyPosition(keys[0]);
    const float span = std::max(length, 0.001f);
    const float tau = loop ? std::fmod(time, span) : std::min(time, span);
    if (tau <= keys[0].t) return keyPosition(keys[0]);
    const Keyframe* from = nullptr;
    const Keyframe* to = nullptr;
    float f = 0.0f;
    for (int i = 0; i + 1 < n; ++i) {
        const Keyframe& a = keys[static_cast<std::size_t>(i)];
        const Keyframe& b = keys[static_cast<std::size_t>(i + 1)];
        if (tau <= b.t) {
            from = &a;
            to = &b;
            f = (tau - a.t) / std::max(b.t - a.t, 0.000001f);
            break;
        }
    }
    const Keyframe& last = keys[static_cast<std::size_t>(n - 1)];
    if (from == nullptr) {
        if (!loop) return keyPosition(last);
        from = &last;
        to = &keys[0];
        f = (tau - last.t) / std::max(span - last.t, 0.000001f);
    }
    f = ease(std::clamp(f, 0.0f, 1.0f), from->ease);
    return {lerpAngle(from->azimuth, to->azimuth, f), from->elevation + (to->elevation - from->elevation) * f,
            from->distance + (to->distance - from->distance) * f, from->size + (to->size - from->size) * f};
}

void StageMotion::physicsStep(const PhysicsInputs& inputs, float previousLevel, const FlockSummary& summary) {
    const std::array<float, 3> home{distance * std::cos(elevation) * std::sin(azimuth), distance * std::sin(elevation),
                                    distance * std::cos(elevation) * std::cos(azimuth)};
    const float theta = 2.0f * std::clamp(inputs.steer, 0.0f, 1.0f) - 1.0f;
    const std::array<float, 3> pitchPoint{1.2f * std::sin(theta), 0.0f, 1.2f * std::cos(theta)};
    const float e = std::clamp(inputs.level, 0.0f, 1.0f);
    float c = damping;
    std::array<float, 3> force{};
    std::array<float, 3>& p = position;
    std::array<float, 3>& v = velocity;
    switch (type) {
        case Spring: {
            const float w = e * std::clamp(pull, 0.0f, 1.0f);
            force[0] = stiffness * ((pitchPoint[0] - home[0]) * w + home[0] - p[0]);
            force[2] = stiffness * ((pitchPoint[2] - home[2]) * w + home[2] - p[2]);
            force[1] = stiffness * (home[1] - home[1] * w - p[1]);
            break;
        }
        case Gravity: {
            const float dx = pitchPoint[0] - p[0], dz = pitchPoint[2] - p[2];
            const float g = e * gravity / (dz * dz + p[1] * p[1] + dx * dx + 0.5f);
            force[0] = dx * g - (p[0] - home[0]) * stiffness * 0.15f;
            force[2] = dz * g - (p[2] - home[2]) * stiffness * 0.15f;
            force[1] = -g * p[1] - (p[1] - home[1]) * stiffness * 0.15f;
            break;
        }
        case Flock: {
            const float a = (e + 0.3f) * 0.4f;
            force[0] = (pitchPoint[0] - p[0]) * a - (p[0] - home[0]) * stiffness * 0.1f;
            force[2] = (pitchPoint[2] - p[2]) * a - (p[2] - home[2]) * stiffness * 0.1f;
            force[1] = -p[1] * a - (p[1] - home[1]) * stiffness * 0.1f;
            if (summary.neighbours > 0)
                for (std::size_t i = 0; i < 3; ++i)
                    force[i] += (summary.velocity[i] - v[i]) * aliW + (summary.position[i] - p[i]) * cohW + sepW * summary.separation[i];
            c = damping * 0.5f;
            break;
        }
        case Bounce: {
            c = 0.0f;
            const float target = (1.2f * e + 0.4f) * speed;
            const float norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (norm > 0.0001f)
                for (float& component : v) component = component * target / norm;
            break;
        }
        default: return;
    }
    if (type != Bounce && e - previousLevel > 0.12f) {
        const float u1 = drawUnit(rng), u2 = drawUnit(rng), u3 = drawUnit(rng);
        v[0] += (2.0f * u1 - 1.0f) * kick;
        v[1] += (0.6f * u2 - 0.3f) * kick;
        v[2] += (2.0f * u3 - 1.0f) * kick;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        v[i] = std::clamp(v[i] + (force[i] - v[i] * c) * kTick, -6.0f, 6.0f);
        p[i] += v[i] * kTick;
    }
    const float bounds = std::max(bound, 0.8f);
    if (type == Bounce) {
        const std::array<float, 3> walls{bounds, 0.4f * bounds, bounds};
        for (std::size_t i = 0; i < 3; ++i) {
            if (p[i] > walls[i]) { p[i] = walls[i]; v[i] = -std::fabs(v[i]); }
            else if (p[i] < -walls[i]) { p[i] = -walls[i]; v[i] = std::fabs(v[i]); }
        }
    }
    const float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (r > bounds) {
        for (float& component : p) component *= bounds / r;
        const float outward = (v[0] * p[0] + v[1] * p[1] + v[2] * p[2]) / bounds;
        if (outward > 0.0f)
            for (std::size_t i = 0; i < 3; ++i) v[i] -= 1.6f * outward * p[i] / bounds;
    } else if (r < 0.3f) {
        if (r > 0.001f) for (float& component : p) component *= 0.3f / r;
        else p[2] = 0.3f;
    }
    const float dist = std::max(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 0.1f);
    current = {std::atan2(p[0], p[2]), std::asin(std::clamp(p[1] / dist, -1.0f, 1.0f)), dist, size};
    elapsed += kTick;
}

}  // namespace qm::voicefx::spatial
