// The per-tick evaluation of an installed modulation program: modulators, routes, destinations,
// and the check that orders the modulators before the audio thread may run a program.

#include "voicefx/engine/modulation_matrix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr int kLfos = ModulationState::kLfos;
constexpr int kEnvelopes = ModulationState::kEnvelopes;

// The mulberry32 output function of a state, without advancing it.
std::uint32_t mix(std::uint32_t z) {
    z = (z ^ (z >> 15)) * (z | 1u);
    z ^= z + (z ^ (z >> 7)) * (z | 61u);
    return z ^ (z >> 14);
}

// A uniform value in [0, 1) from the full 32-bit output.
double unit(std::uint32_t out) { return static_cast<double>(out) / 4294967296.0; }
float bipolarOf(std::uint32_t out) { return static_cast<float>(2.0 * unit(out) - 1.0); }

double draw(std::uint32_t& rng) {
    rng += 0x6D2B79F5u;
    return unit(mix(rng));
}

// The per-tick share of a one-pole step toward a target with time constant ms (a jump for 0).
float towardCoefficient(float ms, float dt) {
    return ms > 0.0f ? 1.0f - std::exp(-1000.0f * dt / ms) : 1.0f;
}

bool finite(float v) { return std::isfinite(v); }

template <std::size_t N>
bool allFinite(const std::array<float, N>& values) {
    return std::all_of(values.begin(), values.end(), finite);
}

float clampRange(float v, bool bipolar) { return std::clamp(v, bipolar ? -1.0f : 0.0f, 1.0f); }

}  // namespace

float ModulationMatrix::curve(int curve, float x, int steps, const std::array<float, 8>& custom) {
    x = std::clamp(x, 0.0f, 1.0f);
    switch (curve) {
    case 1: return (std::exp(3.0f * x) - 1.0f) * 0.052395698f;
    case 2: return std::log(1.0f + 19.0f * x) * 0.33380818f;
    case 3: return std::sqrt(x);
    case 4: return x * x * (3.0f - 2.0f * x);
    case 5: {
        const int c = std::max(steps, 2);
        return std::min(std::floor(static_cast<float>(c) * x), static_cast<float>(c - 1)) / static_cast<float>(c - 1);
    }
    case 6: {
        const float p = 7.0f * x;
        const int i = std::min(static_cast<int>(p), 6);
        const auto u = static_cast<std::size_t>(i);
        return custom[u] + (custom[u + 1] - custom[u]) * (p - static_cast<float>(i));
    }
    default: return x;
    }
}

bool ModulationMatrix::isBipolar(int s) const {
    const int n = state.nExt;
    if (s < 0) return false;
    if (s < n) return state.externalBipolar[static_cast<std::size_t>(s)];
    if (s < n + 8) return state.lfos[static_cast<std::size_t>(s - n)].bipolar;
    if (s >= n + 24 && s < n + 28) return state.sequencers[static_cast<std::size_t>(s - n - 24)].bipolar;
    if (s >= n + 28 && s < n + 32) return state.lanes[static_cast<std::size_t>(s - n - 28)].bipolar;
    return false;
}

void ModulationMatrix::resetRuntime(std::int32_t seedValue) {
    const auto x = static_cast<std::uint32_t>(seedValue);
    sources.fill(0.0f);
    routeState.fill(0.0f);
    destSum.fill(0.0f);
    for (std::uint32_t i = 0; i < kLfos; ++i) {
        auto& run = lfoRun[i];
        const float phase = state.lfos[i].phase;
        run.phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0f;
        const std::uint32_t d = i * 0x61C88647u + x * 0x61C8864Fu;
        run.prevHeld = bipolarOf(mix(~(d - 0x6D2B79F7u)));
        const std::uint32_t e = ~(d + 0x25A90C14u);
        run.held = bipolarOf(mix(e));
        run.rng = e;
    }
    envelopeRun.fill(EnvelopeRun{});
    for (std::uint32_t i = 0; i < ModulationState::kLanes; ++i) {
        auto& run = laneRun[i];
        run.time = 0.0f;
        run.restartWas = false;
        run.rng = i * 0x27D4EB2Fu - x * 0x3D4D51C3u + 0x6D2B7A00u;
        run.offset = bipolarOf(mix(run.rng));
    }
    const std::uint32_t y = x * 0x85EBCA77u;
    const std::uint32_t sequencerSeeds[4] = {y + 7u, y - 2048144782u, y + 198677725u, y - 1849467064u};
    for (std::size_t i = 0; i < ModulationState::kSequencers; ++i) sequencerRun[i] = {-1, 0.0f, 0.0f, 0.0f, sequencerSeeds[i]};
    for (std::size_t d = 0; d < ModulationState::kMaxDestinations; ++d) {
        const auto& dest = state.destinations[d];
        destValue[d] = std::max(std::min(dest.base, dest.maximum), dest.minimum);
    }
    const int n = std::clamp(state.nExt, 0, ModulationState::kMaxExternal);
    for (std::size_t m = 0; m < ModulationState::kMacros; ++m) sources[static_cast<std::size_t>(n + 16) + m] = macroValues[m];
}

ModulationMatrix::CheckStatus ModulationMatrix::compile() {
    valid = false;
    evalCount = 0;
    paramRouteCount = 0;
    lfoRouteCount.fill(0);
    const ModulationState& s = state;
    const int n = s.nExt;
    auto result = [this](std::uint8_t code, std::int32_t index) {
        status = {code, index};
        return status;
    };
    if (n < 0 || n > ModulationState::kMaxExternal || s.destinationCount < 0 ||
        s.destinationCount > ModulationState::kMaxDestinations || s.routeCount < 0 ||
        s.routeCount > ModulationState::kMaxRoutes)
        return result(2, -1);
    const int limit = n + 32;
    if (s.voicedSource >= limit || s.phraseSource >= limit) return result(5, -1);
    for (int k = 0; k < kLfos; ++k) {
        const auto& l = s.lfos[static_cast<std::size_t>(k)];
        if (!finite(l.rateHz) || !finite(l.syncMultiplier) || !finite(l.level)) return result(8, k);
        if (l.syncSource >= limit) return result(7, k);
    }
    for (int k = 0; k < kEnvelopes; ++k)
        if (s.envelopes[static_cast<std::size_t>(k)].inputSource >= limit) return result(7, 8 + k);
    for (int k = 0; k < ModulationState::kSequencers; ++k) {
        const auto& q = s.sequencers[static_cast<std::size_t>(k)];
        if (!finite(q.rateHz) || !finite(q.syncMultiplier) || !finite(q.glideMs) || !allFinite(q.values) ||
            !allFinite(q.probabilities))
            return result(8, k);
        if (q.syncSource >= n) return result(7, k);
    }
    for (int k = 0; k < ModulationState::kLanes; ++k) {
        const auto& l = s.lanes[static_cast<std::size_t>(k)];
        for (const auto& key : l.keys)
            if (!finite(key.t) || !finite(key.v)) return result(8, k);
        if (l.restartSource >= n) return result(7, k);
    }

    // Dependency edges among the 16 modulators (LFO k is k, envelope k is 8 + k).
    std::array<std::array<bool, kModulators>, kModulators> edge{};
    auto modulatorOf = [n](int source) { return source >= n && source < n + kModulators ? source - n : -1; };
    auto addEdge = [&](int source, int to) {
        if (const int from = modulatorOf(source); from >= 0) edge[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] = true;
    };
    for (int r = 0; r < s.routeCount; ++r) {
        const auto& route = s.routes[static_cast<std::size_t>(r)];
        bool numbersFinite = finite(route.amount) && finite(route.minimum) && finite(route.maximum) && finite(route.riseMs) &&
                             finite(route.fallMs) && finite(route.depthAmount) && allFinite(route.custom);
        if (!numbersFinite) return result(8, r);
        if (route.source < 0 || route.source >= limit) return result(3, r);
        if (route.depthSource >= limit) return result(6, r);
        if (!route.enabled) continue;
        const int dst = route.destination;
        if (dst >= 0 && dst < s.destinationCount) {
            paramRoutes[static_cast<std::size_t>(paramRouteCount++)] = static_cast<std::int16_t>(r);
        } else if (dst >= kLfoDestinations && dst < kLfoDestinations + 2 * kLfos) {
            const int k = (dst - kLfoDestinations) / 2;
            auto& count = lfoRouteCount[static_cast<std::size_t>(k)];
            lfoRoutes[static_cast<std::size_t>(k)][static_cast<std::size_t>(count++)] = static_cast<std::int16_t>(r);
            addEdge(route.source, k);
            addEdge(route.depthSource, k);
            if (route.gate == RouteGate::Voiced) addEdge(s.voicedSource, k);
            if (route.gate == RouteGate::Phrase) addEdge(s.phraseSource, k);
        } else {
            paramRouteCount = 0;
            lfoRouteCount.fill(0);
            return result(4, r);
        }
    }
    for (int k = 0; k < kLfos; ++k) addEdge(s.lfos[static_cast<std::size_t>(k)].syncSource, k);
    for (int k = 0; k < kEnvelopes; ++k) addEdge(s.envelopes[static_cast<std::size_t>(k)].inputSource, 8 + k);

    // Kahn's order: sources first, first in first out, successors in index order.
    std::array<int, kModulators> incoming{};
    for (std::size_t a = 0; a < kModulators; ++a)
        for (std::size_t b = 0; b < kModulators; ++b) incoming[b] += edge[a][b] ? 1 : 0;
    std::array<int, kModulators> queue{};
    int head = 0, tail = 0;
    for (int m = 0; m < kModulators; ++m)
        if (incoming[static_cast<std::size_t>(m)] == 0) queue[static_cast<std::size_t>(tail++)] = m;
    while (head < tail) {
        const int m = queue[static_cast<std::size_t>(head++)];
        evalOrder[static_cast<std::size_t>(evalCount++)] = static_cast<std::int8_t>(m);
        for (int b = 0; b < kModulators; ++b)
            if (edge[static_cast<std::size_t>(m)][static_cast<std::size_t>(b)] && --incoming[static_cast<std::size_t>(b)] == 0)
                queue[static_cast<std::size_t>(tail++)] = b;
    }
    if (evalCount != kModulators) {
        evalCount = 0;
        return result(9, -1);
    }
    valid = true;
    return result(0, -1);
}

float ModulationMatrix::evaluateRoute(int r) {
    const auto& route = state.routes[static_cast<std::size_t>(r)];
    const int s = route.source;
    const bool b = isBipolar(s);
    float x = sources[static_cast<std::size_t>(s)];
    if (route.macroSource && !b) x = 2.0f * x - 1.0f;
    const bool wide = b || route.macroSource;
    x = clampRange(x, wide);
    if (route.invert) x = wide ? -x : 1.0f - x;
    if (route.curve == RouteCurve::Expr) {
        if (route.expression.count() > 0) x = Expression::evaluate(route.expression, x);
    } else {
        const float shaped = curve(static_cast<int>(route.curve), std::fabs(x), route.steps, route.custom);
        x = x < 0.0f ? -shaped : shaped;
    }
    float a = route.amount;
    if (route.depthSource >= 0 && route.depthAmount != 0.0f) {
        const bool depthBipolar = isBipolar(route.depthSource);
        float d = clampRange(sources[static_cast<std::size_t>(route.depthSource)], depthBipolar);
        if (!depthBipolar) d = 2.0f * d - 1.0f;
        a *= std::max(1.0f + route.depthAmount * d, 0.0f);
    }
    float target = a * x;
    auto gateOpen = [this](std::int32_t source) {
        return source >= 0 && sources[static_cast<std::size_t>(source)] > 0.5f;
    };
    if ((route.gate == RouteGate::Voiced && !gateOpen(state.voicedSource)) ||
        (route.gate == RouteGate::Phrase && !gateOpen(state.phraseSource)))
        target = 0.0f;
    float& smoothed = routeState[static_cast<std::size_t>(r)];
    smoothed += (target - smoothed) * towardCoefficient(target > smoothed ? route.riseMs : route.fallMs, controlStepSec);
    float v = smoothed;
    if (v > route.maximum) v = route.maximum;
    if (v < route.minimum) v = route.minimum;
    return v;
}

float ModulationMatrix::stepLfo(int k, float rateMod, float levelMod) {
    const auto& l = state.lfos[static_cast<std::size_t>(k)];
    auto& run = lfoRun[static_cast<std::size_t>(k)];
    if (!l.enabled) return 0.0f;
    float f = l.rateHz;
    if (l.syncSource >= 0 && sources[static_cast<std::size_t>(l.syncSource)] > 0.05f)
        f = sources[static_cast<std::size_t>(l.syncSource)] * l.syncMultiplier;
    f = std::clamp(f * std::exp2(2.0f * rateMod), 0.0f, 200.0f);
    if (!(f >= 0.0f)) f = 0.0f;
    run.phase += f * controlStepSec;
    bool wrapped = false;
    if (run.phase >= 1.0f) {
        run.phase -= std::floor(run.phase);
        wrapped = true;
    }
    const float p = run.phase;
    float shape = 0.0f;
    switch (l.shape) {
    case LfoShape::Sine: shape = std::sin(2.0f * std::numbers::pi_v<float> * p); break;
    case LfoShape::Tri: shape = 1.0f - 4.0f * std::fabs(p - 0.5f); break;
    case LfoShape::Saw: shape = 2.0f * p - 1.0f; break;
    case LfoShape::Square: shape = p < 0.5f ? 1.0f : -1.0f; break;
    case LfoShape::SampleHold:
        if (wrapped) run.held = static_cast<float>(2.0 * draw(run.rng) - 1.0);
        shape = run.held;
        break;
    case LfoShape::Smooth:
        if (wrapped) {
            run.prevHeld = run.held;
            run.held = static_cast<float>(2.0 * draw(run.rng) - 1.0);
        }
        shape = run.prevHeld + (run.held - run.prevHeld) * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * p));
        break;
    }
    const float v = std::clamp(shape * std::max((1.0f + levelMod) * l.level, 0.0f), -1.0f, 1.0f);
    return l.bipolar ? v : (v + 1.0f) * 0.5f;
}

float ModulationMatrix::stepEnvelope(int k) {
    const auto& e = state.envelopes[static_cast<std::size_t>(k)];
    auto& run = envelopeRun[static_cast<std::size_t>(k)];
    if (!e.enabled) return 0.0f;
    const float g = e.inputSource >= 0 ? sources[static_cast<std::size_t>(e.inputSource)] : 0.0f;
    const float dt = controlStepSec;
    if (e.mode == EnvelopeMode::Follower) {
        const float target = g >= -1.0f && g < 1.0f ? std::fabs(g) : 1.0f;
        run.level += (target - run.level) * towardCoefficient(target > run.level ? e.attackMs : e.releaseMs, dt);
        return run.level;
    }
    const bool gate = g > 0.5f;
    if (gate && !run.gateWas) run.stage = 1;
    if (!gate && run.gateWas) run.stage = 4;
    run.gateWas = gate;
    const float sustain = std::clamp(e.sustain, 0.0f, 1.0f);
    switch (run.stage) {
    case 1:
        run.level = e.attackMs > 0.0f ? run.level + 1000.0f * dt / e.attackMs : 1.0f;
        if (run.level >= 1.0f) {
            run.level = 1.0f;
            run.stage = 2;
        }
        break;
    case 2:
        run.level += (sustain - run.level) * towardCoefficient(e.decayMs, dt);
        if (std::fabs(run.level - sustain) < 1e-4f) {
            run.level = sustain;
            run.stage = 3;
        }
        break;
    case 3: run.level = sustain; break;
    case 4:
        run.level -= run.level * towardCoefficient(e.releaseMs, dt);
        if (run.level < 1e-5f) {
            run.level = 0.0f;
            run.stage = 0;
        }
        break;
    default: break;
    }
    return run.level;
}

float ModulationMatrix::stepSequencer(int k) {
    const auto& q = state.sequencers[static_cast<std::size_t>(k)];
    auto& run = sequencerRun[static_cast<std::size_t>(k)];
    if (!q.enabled) {
        run.step = -1;
        run.output = 0.0f;
        return 0.0f;
    }
    const int steps = std::clamp(q.steps, 1, MatrixSequencer::kMaxSteps);
    float f = q.rateHz;
    if (q.syncSource >= 0 && q.syncSource < state.nExt && sources[static_cast<std::size_t>(q.syncSource)] > 0.05f)
        f = sources[static_cast<std::size_t>(q.syncSource)] * q.syncMultiplier;
    auto enter = [&](int step) {
        const auto j = static_cast<std::size_t>(step);
        const bool plays = draw(run.rng) < static_cast<double>(std::clamp(q.probabilities[j], 0.0f, 1.0f));
        run.target = plays ? clampRange(q.values[j], q.bipolar) : 0.0f;
    };
    if (run.step < 0 || run.step >= steps) {
        run.step = 0;
        run.phase = 0.0f;
        enter(0);
    }
    run.phase += std::clamp(f, 0.0f, 64.0f) * controlStepSec;
    for (int advances = 0; run.phase >= 1.0f && advances < 8; ++advances) {
        run.phase -= 1.0f;
        run.step = (run.step + 1) % steps;
        enter(run.step);
    }
    if (run.phase >= 1.0f) run.phase = 0.0f;
    run.output += (run.target - run.output) * towardCoefficient(q.glideMs, controlStepSec);
    return run.output;
}

float ModulationMatrix::stepLane(int k) {
    const auto& l = state.lanes[static_cast<std::size_t>(k)];
    auto& run = laneRun[static_cast<std::size_t>(k)];
    const int count = std::min(l.keyCount, MatrixLane::kMaxKeys);
    if (!l.enabled || count <= 0) {
        run.time = 0.0f;
        return 0.0f;
    }
    if (l.restartSource >= 0 && l.restartSource < state.nExt) {
        const bool high = sources[static_cast<std::size_t>(l.restartSource)] > 0.5f;
        if (high && !run.restartWas) {
            run.time = 0.0f;
            run.offset = static_cast<float>(2.0 * draw(run.rng) - 1.0);
        }
        run.restartWas = high;
    }
    run.time += controlStepSec;
    const float length = std::max(l.lengthSec, 0.05f);
    if (run.time >= length) {
        if (l.loop) {
            run.time -= std::floor(run.time / length) * length;
            run.offset = static_cast<float>(2.0 * draw(run.rng) - 1.0);
        } else {
            run.time = length;
        }
    }
    const auto& keys = l.keys;
    float value = keys[0].v;
    const auto last = static_cast<std::size_t>(count - 1);
    if (run.time > keys[0].t) {
        value = keys[last].v;
        for (std::size_t i = 0; i < last; ++i) {
            if (run.time <= keys[i + 1].t) {
                float w = std::clamp((run.time - keys[i].t) / std::max(keys[i + 1].t - keys[i].t, 1e-6f), 0.0f, 1.0f);
                if (keys[i].ease == 1) w = w * w * (3.0f - 2.0f * w);
                if (keys[i].ease == 2) w = 0.0f;
                value = keys[i].v + (keys[i + 1].v - keys[i].v) * w;
                break;
            }
        }
    }
    value += run.offset * l.random * (l.bipolar ? 1.0f : 0.5f);
    return clampRange(value, l.bipolar);
}

bool ModulationMatrix::process(const ModulationInputs& inputs, float* outputs) {
    if (!valid) return false;
    const int n = state.nExt;
    for (int i = 0; i < n; ++i) {
        const float v = i < inputs.featureCount && inputs.features ? inputs.features[i] : 0.0f;
        sources[static_cast<std::size_t>(i)] = std::isfinite(v) ? v : 0.0f;
    }
    auto* src = sources.data() + n;
    for (std::size_t m = 0; m < ModulationState::kMacros; ++m) src[16 + m] = macroValues[m];
    for (int k = 0; k < ModulationState::kSequencers; ++k) src[24 + k] = stepSequencer(k);
    for (int k = 0; k < ModulationState::kLanes; ++k) src[28 + k] = stepLane(k);
    for (int i = 0; i < evalCount; ++i) {
        const int m = evalOrder[static_cast<std::size_t>(i)];
        if (m >= kLfos) {
            src[m] = stepEnvelope(m - kLfos);
            continue;
        }
        float in[2] = {0.0f, 0.0f};
        const auto& list = lfoRoutes[static_cast<std::size_t>(m)];
        for (int j = 0; j < lfoRouteCount[static_cast<std::size_t>(m)]; ++j) {
            const int r = list[static_cast<std::size_t>(j)];
            in[state.routes[static_cast<std::size_t>(r)].destination & 1] += evaluateRoute(r);
        }
        src[m] = stepLfo(m, in[0], in[1]);
    }
    const int destinations = state.destinationCount;
    std::fill_n(destSum.begin(), destinations, 0.0f);
    for (int j = 0; j < paramRouteCount; ++j) {
        const int r = paramRoutes[static_cast<std::size_t>(j)];
        destSum[static_cast<std::size_t>(state.routes[static_cast<std::size_t>(r)].destination)] += evaluateRoute(r);
    }
    for (int d = 0; d < destinations; ++d) {
        const auto i = static_cast<std::size_t>(d);
        const auto& dest = state.destinations[i];
        float e = dest.base + (dest.maximum - dest.minimum) * destSum[i];
        e = std::max(std::min(e, dest.maximum), dest.minimum);
        destValue[i] += (e - destValue[i]) * towardCoefficient(dest.tauMs, controlStepSec);
        outputs[d] = destValue[i];
    }
    return true;
}

}  // namespace qm::voicefx::engine
