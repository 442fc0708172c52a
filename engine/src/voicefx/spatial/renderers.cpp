#include "voicefx/spatial/renderers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::spatial {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float flush(float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; }

float onePoleCoef(double hz, double sampleRate) {
    return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * hz / sampleRate));
}

}  // namespace

ObjectState ObjectRendererBase::targets(const RenderObject& o, bool full, bool binaural, float rear, float depth) const {
    ObjectState t;
    const float lateral = std::asin(std::clamp(std::sin(o.azimuth) * std::cos(o.elevation), -1.0f, 1.0f));
    const float d = std::max(o.distance, 0.1f);
    const float s = std::clamp(o.size, 0.0f, 1.0f);
    const float occ = std::clamp(o.occlusion, 0.0f, 1.0f);
    const float narrowed = lateral * (1.0f - 0.5f * s);
    const float amp = o.gain * (d > 1.0f ? 1.0f / d : 1.0f) * (1.0f - 0.35f * occ);
    const float p = std::clamp(narrowed * (2.0f / kPi) * panAmount, -1.0f, 1.0f);
    t.gainL = std::cos((p + 1.0f) * kPi / 4.0f) * amp;
    t.gainR = std::sin((p + 1.0f) * kPi / 4.0f) * amp;
    if (!full) return t;
    const float a = std::min(std::fabs(narrowed), kPi / 2.0f);
    const float itd = std::min((std::sin(a) + a) * headRadius * static_cast<float>(sampleRate) / 343.0f, maxItd);
    const float shade = std::pow(10.0f, -std::fabs(narrowed * 2.0f / kPi) * ildMaxDb / 20.0f);
    if (narrowed > 0.0f) {
        t.delayL = itd;
        t.shadeL = shade;
    } else {
        t.delayR = itd;
        t.shadeR = shade;
    }
    const float ds = (d - 1.0f) * distanceDarkening + 1.0f;
    const float floorHz = occ > 0.0f ? 250.0f : 1500.0f;
    float fc = 18000.0f / ds;
    if (binaural) {
        const float rearAmount = std::max(-std::cos(o.azimuth) * std::cos(o.elevation), 0.0f) * std::clamp(rear, 0.0f, 1.0f);
        fc = 18000.0f / ds - 10800.0f / ds * rearAmount;
    }
    fc *= std::exp(-3.8f * occ);
    fc = std::min(std::clamp(fc, floorHz, 18000.0f), 0.45f * static_cast<float>(sampleRate));
    t.lowpassCoef = onePoleCoef(fc, sampleRate);
    if (binaural && depth > 0.0f) {
        const float e = std::clamp(o.elevation * 2.0f / kPi, -1.0f, 1.0f);
        const float gainA = std::pow(10.0f, (-0.0125f - 0.0125f * std::fabs(e)) * depth);
        const float f0 = std::min(8000.0f + 3000.0f * e, 0.42f * static_cast<float>(sampleRate));
        const float w = 2.0f * kPi * f0 / static_cast<float>(sampleRate);
        const float alpha = std::sin(w) * 5.0f / 12.0f;
        const float n = 1.0f + alpha / gainA;
        t.eqB0 = (1.0f + alpha * gainA) / n;
        t.eqB1 = -2.0f * std::cos(w) / n;
        t.eqB2 = (1.0f - alpha * gainA) / n;
        t.eqA1 = t.eqB1;
        t.eqA2 = (1.0f - alpha / gainA) / n;
    }
    return t;
}

void ObjectRendererBase::clearObjects() {
    std::fill(rings.begin(), rings.end(), 0.0f);
    states.fill(ObjectState{});
}

void ObjectRendererBase::renderObjects(const RenderObjects& table, int frames, float* outL, float* outR, bool binaural,
                                       float crossCoef, float rear, float depth) {
    if (frames > 0) {
        std::fill_n(outL, frames, 0.0f);
        std::fill_n(outR, frames, 0.0f);
    }
    const float step = frames < 1 ? 0.0f : 1.0f / static_cast<float>(frames);
    const bool haveRings = rings.size() >= static_cast<std::size_t>(RenderObjects::kCount) * kRingLength;
    for (int k = 0; k < RenderObjects::kCount; ++k) {
        const RenderObject& object = table.objects[static_cast<std::size_t>(k)];
        const float* x = table.inputs[static_cast<std::size_t>(k)];
        if (!object.active || x == nullptr) continue;
        const bool full = k < table.objectCount && haveRings;
        ObjectState& st = states[static_cast<std::size_t>(k)];
        const ObjectState target = targets(object, full, binaural, rear, depth);
        if (!st.primed) {
            const std::int32_t index = st.writeIndex;
            const float lp = st.lowpassState, cl = st.crossL, cr = st.crossR, z1 = st.eqZ1, z2 = st.eqZ2;
            st = target;
            st.writeIndex = index;
            st.lowpassState = lp;
            st.crossL = cl;
            st.crossR = cr;
            st.eqZ1 = z1;
            st.eqZ2 = z2;
            st.primed = true;
        }
        const float dGainL = (target.gainL - st.gainL) * step, dGainR = (target.gainR - st.gainR) * step;
        if (!full) {
            for (int i = 0; i < frames; ++i) {
                outL[i] += x[i] * st.gainL;
                outR[i] += x[i] * st.gainR;
                st.gainL += dGainL;
                st.gainR += dGainR;
            }
            st.gainL = target.gainL;
            st.gainR = target.gainR;
            continue;
        }
        const float dDelayL = (target.delayL - st.delayL) * step, dDelayR = (target.delayR - st.delayR) * step;
        const float dShadeL = (target.shadeL - st.shadeL) * step, dShadeR = (target.shadeR - st.shadeR) * step;
        const float dCoef = (target.lowpassCoef - st.lowpassCoef) * step;
        const float dB0 = (target.eqB0 - st.eqB0) * step, dB1 = (target.eqB1 - st.eqB1) * step, dB2 = (target.eqB2 - st.eqB2) * step;
        const float dA1 = (target.eqA1 - st.eqA1) * step, dA2 = (target.eqA2 - st.eqA2) * step;
        float* ring = rings.data() + static_cast<std::size_t>(k) * kRingLength;
        for (int i = 0; i < frames; ++i) {
            st.lowpassCoef += dCoef;
            st.lowpassState = flush(st.lowpassState + (x[i] - st.lowpassState) * st.lowpassCoef);
            const float v = st.lowpassState;
            float y = v;
            if (binaural) {
                y = st.eqB0 * v + st.eqZ1;
                st.eqZ1 = flush(st.eqB1 * v - st.eqA1 * y + st.eqZ2);
                st.eqZ2 = flush(st.eqB2 * v - st.eqA2 * y);
            }
            const std::uint32_t w = static_cast<std::uint32_t>(st.writeIndex);
            ring[w & mask] = y;
            auto tap = [&](float delay) {
                const float whole = std::floor(delay);
                const float f = delay - whole;
                const std::uint32_t j = (w - static_cast<std::uint32_t>(whole)) & mask;
                return (1.0f - f) * ring[j] + f * ring[(j - 1u) & mask];
            };
            const float tapL = tap(st.delayL), tapR = tap(st.delayR);
            st.writeIndex = static_cast<std::int32_t>(w + 1u);
            st.crossL = flush(st.crossL + (tapL - st.crossL) * crossCoef);
            st.crossR = flush(st.crossR + (tapR - st.crossR) * crossCoef);
            outL[i] += ((tapL - st.crossL) * st.shadeL + st.crossL) * st.gainL;
            outR[i] += ((tapR - st.crossR) * st.shadeR + st.crossR) * st.gainR;
            st.gainL += dGainL;
            st.gainR += dGainR;
            st.delayL += dDelayL;
            st.delayR += dDelayR;
            st.shadeL += dShadeL;
            st.shadeR += dShadeR;
            st.eqB0 += dB0;
            st.eqB1 += dB1;
            st.eqB2 += dB2;
            st.eqA1 += dA1;
            st.eqA2 += dA2;
        }
        st.gainL = target.gainL;
        st.gainR = target.gainR;
        st.delayL = target.delayL;
        st.delayR = target.delayR;
        st.shadeL = target.shadeL;
        st.shadeR = target.shadeR;
        st.lowpassCoef = target.lowpassCoef;
        st.eqB0 = target.eqB0;
        st.eqB1 = target.eqB1;
        st.eqB2 = target.eqB2;
        st.eqA1 = target.eqA1;
        st.eqA2 = target.eqA2;
    }
}

StereoObjectRenderer::StereoObjectRenderer() {
    panAmount = 0.6f;
    ildMaxDb = 8.0f;
    maxItd = 30.0f;
}

void ObjectRendererBase::prepareRings(double rate, int block) {
    sampleRate = rate;
    maxBlock = block;
    mask = kRingLength - 1;
    rings.assign(static_cast<std::size_t>(RenderObjects::kCount) * kRingLength, 0.0f);
}

void StereoObjectRenderer::prepare(double rate, int block) {
    prepareRings(rate, block);
    crossCoef = onePoleCoef(1500.0, rate);
    bassCoef = onePoleCoef(120.0, rate);
    maxItd = std::min(static_cast<float>(mask) - 4.0f, static_cast<float>(0.00075 * rate));
    reset();
}

void StereoObjectRenderer::reset() {
    clearObjects();
    allpassL = {};
    allpassR = {};
    bassL = {};
    bassR = {};
}

void StereoObjectRenderer::process(const RenderObjects& objects, int frames, float* outL, float* outR) {
    renderObjects(objects, frames, outL, outR, false, crossCoef, 0.0f, 0.0f);
    float w = 0.0f, dc = 0.0f;
    bool mono = false;
    if (speakerSafe) {
        w = std::min(width, 0.5f);
        mono = true;
    } else {
        w = std::clamp(width, 0.0f, 2.0f);
        dc = std::clamp(decorrelation, 0.0f, 1.0f);
        mono = bassMono;
    }
    static constexpr std::array<float, 4> kLeft{0.62f, -0.47f, 0.35f, -0.27f};
    static constexpr std::array<float, 4> kRight{-0.58f, 0.51f, -0.31f, 0.24f};
    auto allpass = [](float u, const std::array<float, 4>& coefs, std::array<float, 4>& z) {
        for (std::size_t s = 0; s < 4; ++s) {
            const float out = flush(z[s] - coefs[s] * u);
            z[s] = u + coefs[s] * out;
            u = out;
        }
        return u;
    };
    for (int i = 0; i < frames; ++i) {
        float l = outL[i], r = outR[i];
        if (dc > 0.0f) {
            const float al = allpass(l, kLeft, allpassL), ar = allpass(r, kRight, allpassR);
            l += (al - l) * dc;
            r += (ar - r) * dc;
        }
        if (w != 1.0f) {
            const float mid = (l + r) * 0.5f, side = (l - r) * 0.5f * w;
            l = mid + side;
            r = mid - side;
        }
        if (mono) {
            bassL[0] = flush(bassL[0] + (l - bassL[0]) * bassCoef);
            bassL[1] = flush(bassL[1] + (bassL[0] - bassL[1]) * bassCoef);
            bassR[0] = flush(bassR[0] + (r - bassR[0]) * bassCoef);
            bassR[1] = flush(bassR[1] + (bassR[0] - bassR[1]) * bassCoef);
            const float m = (bassL[1] + bassR[1]) * 0.5f;
            l = l - bassL[1] + m;
            r = r - bassR[1] + m;
        }
        outL[i] = l;
        outR[i] = r;
    }
}

BinauralObjectRenderer::BinauralObjectRenderer() {
    panAmount = 0.3f;
    ildMaxDb = 9.0f;
    maxItd = 45.0f;
}

void BinauralObjectRenderer::prepare(double rate, int block) {
    prepareRings(rate, block);
    stereo.prepare(rate, block);
    maxItd = std::min(static_cast<float>(mask) - 4.0f, static_cast<float>(0.00095 * rate));
    reset();
}

void BinauralObjectRenderer::reset() {
    clearObjects();
    stereo.reset();
}

void BinauralObjectRenderer::process(const RenderObjects& objects, int frames, float* outL, float* outR) {
    if (!binauralOn) {
        stereo.process(objects, frames, outL, outR);
        return;
    }
    const float cross = onePoleCoef(std::min(static_cast<double>(ildCrossoverHz), 0.45 * sampleRate), sampleRate);
    renderObjects(objects, frames, outL, outR, true, cross, rearShade, elevationDepth);
    for (int i = 0; i < frames; ++i) {
        outL[i] = flush(outL[i]);
        outR[i] = flush(outR[i]);
    }
}

}  // namespace qm::voicefx::spatial
