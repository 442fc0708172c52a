#include "ambient/voice_bank.h"

#include "ambient/dsp/code_path.h"
#include "ambient/dsp/osc_tables.h"
#include "ambient/dsp/stereo_effects.h"
#include "ambient/random.h"
#include "ambient/theory.h"

#include <algorithm>
#include <cmath>

namespace ambient {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCent = 0.000577623;  // ln(2) / 1200: one cent as a frequency factor minus one

struct LayerRecipe {
    float attack, release, level;
};
constexpr LayerRecipe kLayers[6] = {
    {1.5f, 2.5f, 0.5f}, {2.0f, 3.5f, 0.28f}, {0.004f, 1.4f, 0.22f},
    {0.006f, 0.4f, 0.22f}, {2.0f, 3.5f, 0.3f}, {3.0f, 4.0f, 0.2f},
};
constexpr double kTremoloPeriods[7] = {23, 31, 47, 59, 37, 43, 71};
constexpr double kPanPeriods[7] = {41, 53, 67, 79, 61, 73, 89};
constexpr double kMorphPeriods[7] = {31, 37, 41, 43, 47, 53, 59};
constexpr double kDriftPeriods[7] = {17.3, 23.1, 29.7, 19.9, 13.7, 26.3, 21.1};
constexpr double kJustRatios[12] = {1.0, 16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3, 45.0 / 32, 3.0 / 2, 8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8};

inline float u(std::uint32_t& random) { return static_cast<float>(nextUnit(random)); }
inline double wrap(double phase) { return phase - std::floor(phase); }
inline float formant(double x, double centre, double width) {
    const double d = (x - centre) / width;
    return static_cast<float>(std::exp(-0.5 * d * d));
}
inline float svfLow(float x, float& s1, float& s2, float a1, float a2, float a3) {
    const float v3 = x - s2;
    const float v1 = a1 * s1 + a2 * v3;
    const float v2 = s2 + a2 * s1 + a3 * v3;
    s1 = 2.0f * v1 - s1;
    s2 = 2.0f * v2 - s2;
    return v2;
}

}  // namespace

SynthVoice::SynthVoice() {
    std::fill(std::begin(partialRatio), std::end(partialRatio), 1.0);
    std::fill(std::begin(partialPitchFactor), std::end(partialPitchFactor), 1.0f);
}

void VoiceBank::prepare(double sampleRate) {
    chooseCodePath();
    sampleRate_ = sampleRate;
    sineValues_ = sineTable().values;
    sinePairs_ = sineTable().pairs;
    wavetables_.assign(static_cast<size_t>(kWavetableCount) * kWavetableFloats, 0.0f);
    buildWavetables(wavetables_.data());
    reset();
}

void VoiceBank::reset() {
    for (auto& v : voices_) v = SynthVoice();
    ageCounter_ = 0;
}

void VoiceBank::setLimits(int voices, int partials, int padOscillators) {
    usableVoices_ = voices;
    partialLimit_ = partials;
    padOscillators_ = padOscillators;
}

int VoiceBank::activeVoices() const {
    return static_cast<int>(std::count_if(std::begin(voices_), std::end(voices_), [](const SynthVoice& v) { return v.active; }));
}

bool VoiceBank::addPartial(SynthVoice& v, std::uint32_t& random, double ratio, float amp, double decaySeconds, float panWidth,
                           float panOffset, float vibratoCents, float tremoloDepth) {
    if (v.partialCount >= kMaxPartials || ratio * v.baseFrequency > 0.45 * sampleRate_) return false;
    const int i = v.partialCount++;
    const float pan = (2.0f * u(random) - 1.0f) * panWidth + panOffset;
    v.partialPhase[i] = nextUnit(random);
    v.partialLevel[i] = 1.0f;
    v.partialDecay[i] = decaySeconds > 0.0 ? static_cast<float>(std::exp(-1.0 / (decaySeconds * sampleRate_))) : 1.0f;
    const double angle = (std::clamp(pan, -1.0f, 1.0f) + 1.0) * kPi / 4.0;
    v.partialPanLeft[i] = static_cast<float>(std::cos(angle));
    v.partialPanRight[i] = static_cast<float>(std::sin(angle));
    v.partialRatio[i] = ratio;
    v.partialAmplitude[i] = amp;
    const double vu = nextUnit(random);
    v.partialVibratoPhase[i] = vu;
    v.partialVibratoRate[i] = 32.0 / ((11.0 + 19.0 * vu) * sampleRate_);
    v.partialVibratoCents[i] = vibratoCents;
    const double tu = nextUnit(random);
    v.partialTremoloPhase[i] = tu;
    v.partialTremoloRate[i] = 32.0 / ((7.0 + 17.0 * tu) * sampleRate_);
    v.partialTremoloDepth[i] = tremoloDepth;
    v.partialPitchFactor[i] = 1.0f;
    return true;
}

void VoiceBank::noteOn(const Event& event, const VoiceControls& controls, std::uint32_t& random) {
    int slot = -1;
    for (int i = 0; i < usableVoices_; ++i) {
        if (!voices_[i].active) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < usableVoices_; ++i)
            if (voices_[i].age < voices_[slot].age) slot = i;
    }
    SynthVoice& v = voices_[slot];
    v = SynthVoice();
    const int layer = event.layer > 5 ? 1 : event.layer;
    const LayerRecipe& recipe = kLayers[layer];

    const float vel = std::clamp(std::isfinite(event.velocity) ? event.velocity : 0.0f, 0.0f, 1.0f) * (0.95f + 0.1f * u(random));
    const float attackFactor = 0.85f + 0.3f * u(random);
    double attack = event.attack > 0.0f && std::isfinite(event.attack) ? event.attack : recipe.attack;
    attack *= attackFactor;
    v.attackCoefficient = static_cast<float>(std::exp(-1.0 / (std::max(attack / 3.0, 0.0015) * sampleRate_)));
    v.releaseCoefficient = static_cast<float>(std::exp(-1.0 / (std::max(recipe.release / 3.0, 0.01) * sampleRate_)));
    v.amplitude = (0.65f * vel + 0.35f) * recipe.level;

    v.active = true;
    v.gate = true;
    v.followsBend = event.generated == 0;
    v.note = std::min<int>(event.note, 127);
    v.layer = layer;
    v.velocity = vel;
    v.age = ++ageCounter_;

    if (controls.tuningMode == 1) {
        v.baseFrequency = 440.0 * std::pow(2.0, (v.note - 69) / 12.0);
    } else {
        const int i = pitchClass(v.note - controls.tonicPc);
        v.baseFrequency = 440.0 * std::pow(2.0, (v.note - i - 69) / 12.0) * kJustRatios[i];
    }
    const double f = v.baseFrequency;

    const int k = slot % 7;
    auto rate = [&](double period) { return 32.0 / (sampleRate_ * period); };
    v.tremoloRate = rate(kTremoloPeriods[k]);
    v.tremoloPhase = nextUnit(random);
    v.panRate = rate(kPanPeriods[k]);
    v.panPhase = nextUnit(random);
    v.morphRate = rate(kMorphPeriods[k]);
    v.morphPhase = nextUnit(random);
    for (int o = 0; o < 3; ++o) {
        v.driftRate[o] = rate(kDriftPeriods[(k + 3 * o) % 7]);
        v.driftPhase[o] = nextUnit(random);
        v.oscPhase[o] = nextUnit(random);
    }

    const double headroom = v.followsBend ? 1.156175 : 1.03;
    v.level = 8;
    for (int level = 0; level <= 7; ++level) {
        if ((512 >> level) * f * headroom <= 0.47 * sampleRate_) {
            v.level = level;
            break;
        }
    }

    const float w = 0.6f * vel + 0.4f;
    const double c = std::pow(440.0 / std::max(f, 40.0), 0.35);
    switch (layer) {
        case 0: {
            v.oscillatorCount = 1;
            v.shapeA = 2;
            v.shapeB = 0;
            v.morphDepth = 0.0f;
            v.oscAmplitude[0] = 0.9f;
            v.oscPosition[0] = 0.0f;
            v.morph = 0.35f * vel + 0.12f;
            double cutoff = std::max(std::min(6.0 * f, 1400.0), 220.0) * (0.6 * vel + 0.7);
            cutoff = std::max(std::min(cutoff, 0.45 * sampleRate_), 5.0);
            const double g = std::tan(kPi * cutoff / sampleRate_);
            const double a1 = 1.0 / (1.0 + g * (g + 1.2));
            v.bassA1 = static_cast<float>(a1);
            v.bassA2 = static_cast<float>(g * a1);
            v.bassA3 = static_cast<float>(g * g * a1);
            if (f / 2.0 >= 28.0) {
                v.subLevel = 0.5f;
                v.subIncrement = f / 2.0 / sampleRate_;
            }
            v.subPhase = nextUnit(random);
            break;
        }
        case 1:
            v.shapeA = 0;
            v.shapeB = 1;
            if (padOscillators_ <= 2) {
                v.oscillatorCount = 2;
                v.oscAmplitude[0] = v.oscAmplitude[1] = 0.46f;
                v.oscPosition[1] = 0.5f;
            } else {
                v.oscillatorCount = 3;
                v.oscAmplitude[0] = 0.3f;
                v.oscAmplitude[1] = 0.38f;
                v.oscAmplitude[2] = 0.3f;
            }
            v.panSpread = 0.55f;
            break;
        default:
            break;
    }

    switch (layer) {
        case 1: {
            const float amps[4] = {(vel + 0.5f) * 0.16f, 0.09f, 0.06f, 0.03f};
            const double ratios[4] = {2, 3, 4, 6};
            for (int i = 0; i < 4; ++i)
                if (!addPartial(v, random, ratios[i], amps[i], 0.0, 0.8f, 0.0f, 6.0f, 0.5f)) break;
            break;
        }
        case 2: {
            v.endsWhenSilent = true;
            if (u(random) < 0.6f) {
                const double ratios[6] = {1, 2, 2.756, 3, 5.404, 8.933};
                const float amps[6] = {1.0f, 0.5f, w * 0.35f, w * 0.12f, w * 0.2f, w * 0.08f};
                const double decays[6] = {6, 4, 2.5, 3, 1.2, 0.6};
                for (int i = 0; i < 6; ++i)
                    if (!addPartial(v, random, ratios[i], amps[i], c * decays[i], 0.5f, 0.0f, 1.5f, 0.0f)) break;
            } else {
                const double ratios[4] = {1, 2.01, 5.93, 9.5};
                const float amps[4] = {1.0f, 0.15f, w * 0.4f, w * 0.1f};
                const double decays[4] = {2.2, 1.0, 0.25, 0.1};
                for (int i = 0; i < 4; ++i)
                    if (!addPartial(v, random, ratios[i], amps[i], c * decays[i], 0.4f, 0.0f, 1.0f, 0.0f)) break;
            }
            break;
        }
        case 3: {
            v.endsWhenSilent = true;
            for (int n = 1; n <= 10; ++n) {
                const double ratio = n * std::sqrt(1.0 + 0.0003 * n * n);
                const float amp = static_cast<float>(1.4 * std::fabs(std::sin(n * kPi / 8.0 + 0.01)) * std::pow(n, -1.1) *
                                                     std::exp(-n * (0.55 - 0.4 * vel)));
                const double decay = c * 2.8 / (1.0 + 0.5 * (n - 1));
                const float offset = static_cast<float>(((n % 3) - 1) * 0.1);
                if (!addPartial(v, random, ratio, amp, decay, 0.1f, offset, 0.8f, 0.0f)) break;
            }
            break;
        }
        case 4: {
            const double t = controls.choirTimbre;
            for (int n = 1; n <= 32 && n * f <= 6000.0; ++n) {
                const double x = n * f;
                const float amp = static_cast<float>(0.5 * std::pow(n, -0.7) *
                                                     (formant(x, 730 - 430 * t, 110) + 0.08 + 0.55 * formant(x, 1090 - 220 * t, 150) +
                                                      0.25 * formant(x, 2440 - 200 * t, 250)));
                if (!addPartial(v, random, n, amp, 0.0, 0.6f, 0.0f, 4.0f, 0.3f)) break;
            }
            v.choirVibratoDepth = 0.0035f;
            v.choirVibratoRate = (4.8 + 0.8 * nextUnit(random)) * 32.0 / sampleRate_;
            v.choirVibratoPhase = nextUnit(random);
            break;
        }
        case 5: {
            const double ratios[6] = {1, 2.003, 3.01, 4.97, 7.1, 9.2};
            const float amps[6] = {0.5f, 0.4f, 0.3f, 0.2f, 0.12f, 0.08f};
            for (int i = 0; i < 6; ++i)
                if (!addPartial(v, random, ratios[i], amps[i], 0.0, 0.9f, 0.0f, 5.0f, 0.6f)) break;
            break;
        }
        default:
            break;
    }
    v.partialCount = std::min(v.partialCount, partialLimit_);
    const int padded = (v.partialCount + 3) / 4 * 4;
    for (int i = v.partialCount; i < std::max(padded, v.partialCount); ++i) {
        v.partialPhase[i] = v.partialIncrement[i] = 0.0;
        v.partialLevel[i] = v.partialGain[i] = v.partialDecay[i] = v.partialPanLeft[i] = v.partialPanRight[i] = 0.0f;
        v.partialAmplitude[i] = 0.0f;
    }
    updateVoice(v, controls);
}

void VoiceBank::noteOff(int note, int layer) {
    SynthVoice* oldest = nullptr;
    for (auto& v : voices_) {
        if (v.active && v.gate && v.note == note && v.layer == layer && (!oldest || v.age < oldest->age)) oldest = &v;
    }
    if (oldest) oldest->gate = false;
}

void VoiceBank::updateVoices(const VoiceControls& controls) {
    for (auto& v : voices_)
        if (v.active) updateVoice(v, controls);
}

int VoiceBank::updateVoice(SynthVoice& v, const VoiceControls& controls) {
    const float s = controls.tuningMode == 2 ? 3.0f : 1.0f;
    v.tremoloPhase = wrap(v.tremoloPhase + v.tremoloRate);
    v.tremoloFactor = v.layer == 0 ? 1.0f : 1.0f - (0.5f * tableSine(sineValues_, v.tremoloPhase) + 0.5f) * 0.22f;
    v.panPhase = wrap(v.panPhase + v.panRate);
    v.panOffset = tableSine(sineValues_, v.panPhase) * 0.35f;
    v.morphPhase = wrap(v.morphPhase + v.morphRate);
    if (v.layer == 1 && v.oscillatorCount > 0) v.morph = tableSine(sineValues_, v.morphPhase) * v.morphDepth + 0.5f;

    const double F = v.followsBend ? v.baseFrequency * controls.pitchRatio : v.baseFrequency;
    if (v.subLevel > 0.0f) v.subIncrement = F / 2.0 / sampleRate_;

    for (int i = 0; i < v.oscillatorCount; ++i) {
        v.driftPhase[i] = wrap(v.driftPhase[i] + v.driftRate[i]);
        double d = 0.0;
        if (v.oscillatorCount > 1)
            d = tableSine(sineValues_, v.driftPhase[i]) * (controls.padDetuneDepth * s * 0.5) + (i - 1) * (controls.padDetuneDepth * s) * 0.8;
        v.oscIncrement[i] = std::min((1.0 + d * kCent) * F / sampleRate_, 0.45);
        const float x = std::clamp(v.oscPosition[i] * v.panSpread + (v.oscillatorCount > 1 ? v.panOffset : 0.0f), -1.0f, 1.0f);
        v.oscGainLeft[i] = static_cast<float>(std::cos((x + 1.0) * kPi / 4.0));
        v.oscGainRight[i] = static_cast<float>(std::sin((x + 1.0) * kPi / 4.0));
    }

    if (v.layer == 4) {
        v.choirElapsed += 32.0 / sampleRate_;
        v.choirVibratoPhase = wrap(v.choirVibratoPhase + v.choirVibratoRate);
        const double fade = std::clamp((v.choirElapsed - 0.6) / 1.5, 0.0, 1.0);
        v.vibratoFactor = static_cast<float>(1.0 + tableSine(sineValues_, v.choirVibratoPhase) * fade * v.choirVibratoDepth);
    }

    v.partialEnergy = 0.0f;
    for (int i = 0; i < v.partialCount; ++i) {
        v.partialVibratoPhase[i] = wrap(v.partialVibratoPhase[i] + v.partialVibratoRate[i]);
        v.partialTremoloPhase[i] = wrap(v.partialTremoloPhase[i] + v.partialTremoloRate[i]);
        v.partialPitchFactor[i] = static_cast<float>(1.0 + tableSine(sineValues_, v.partialVibratoPhase[i]) * (v.partialVibratoCents[i] * s * kCent));
        const double increment = F * v.partialRatio[i] * v.partialPitchFactor[i] * v.vibratoFactor / sampleRate_;
        if (increment < 0.45) {
            v.partialIncrement[i] = increment;
            v.partialGain[i] = (1.0f - (0.5f * tableSine(sineValues_, v.partialTremoloPhase[i]) + 0.5f) * v.partialTremoloDepth[i]) *
                               v.partialAmplitude[i];
        } else {
            v.partialIncrement[i] = 0.45;
            v.partialGain[i] = 0.0f;
        }
        v.partialEnergy += v.partialAmplitude[i] * v.partialLevel[i];
    }
    if (v.endsWhenSilent && v.partialCount > 0 && v.partialEnergy < 0.00002f) v.active = false;
    return v.partialCount;
}

void VoiceBank::renderVoices(const VoiceControls& controls, int frames, float* left, float* right) {
    const int n = std::min(frames, kControlBlock);
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    const AmbientKernels& kernels = currentKernels();
    const float g = controls.padFilterCoefficient, kd = controls.padFilterDamping;
    const float a1 = 1.0f / (1.0f + g * (g + kd)), a2 = g * a1, a3 = g * a2;
    float env[kControlBlock], scratchL[kControlBlock], scratchR[kControlBlock];
    for (auto& v : voices_) {
        if (!v.active) continue;
        int count = n;
        for (int i = 0; i < n; ++i) {
            if (v.gate) {
                v.envelope += (1.0f - v.attackCoefficient) * (1.0f - v.envelope);
            } else {
                v.envelope += (1.0f - v.releaseCoefficient) * (0.0f - v.envelope);
                if (v.envelope < 0.0001f) {
                    v.active = false;
                    count = i;
                    break;
                }
            }
            env[i] = v.envelope;
        }
        if (count == 0) continue;
        if (v.oscillatorCount > 0) {
            const float* tableA = wavetables_.data() + static_cast<size_t>(wavetableIndex(v.shapeA, v.level)) * kWavetableFloats;
            const float* tableB = wavetables_.data() + static_cast<size_t>(wavetableIndex(v.shapeB, v.level)) * kWavetableFloats;
            kernels.renderMorphOscillators(v.oscillatorCount, v.oscPhase, v.oscIncrement, tableA, tableB, v.morph, v.oscAmplitude,
                                           v.oscGainLeft, v.oscGainRight, count, scratchL, scratchR);
        } else {
            std::fill(scratchL, scratchL + count, 0.0f);
            std::fill(scratchR, scratchR + count, 0.0f);
        }
        if (v.partialCount > 0) {
            kernels.renderPartials((v.partialCount + 3) / 4, v.partialPhase, v.partialIncrement, v.partialLevel, v.partialGain,
                                   v.partialDecay, v.partialPanLeft, v.partialPanRight, count, sinePairs_, scratchL, scratchR);
        }
        const float gain = v.amplitude * controls.layerGains[v.layer];
        switch (v.layer) {
            case 1:
                for (int i = 0; i < count; ++i) {
                    const float G = env[i] * gain * v.tremoloFactor;
                    float l = svfLow(scratchL[i], v.padState[0][0][0], v.padState[0][0][1], a1, a2, a3);
                    l = svfLow(l, v.padState[0][1][0], v.padState[0][1][1], a1, a2, a3);
                    float r = svfLow(scratchR[i], v.padState[1][0][0], v.padState[1][0][1], a1, a2, a3);
                    r = svfLow(r, v.padState[1][1][0], v.padState[1][1][1], a1, a2, a3);
                    left[i] += l * G;
                    right[i] += r * G;
                }
                break;
            case 0:
                for (int i = 0; i < count; ++i) {
                    const float m = svfLow(scratchL[i] + scratchR[i], v.bassS1, v.bassS2, v.bassA1, v.bassA2, v.bassA3);
                    const float s = (tableSine(sineValues_, v.subPhase) * v.subLevel * controls.subGain + 0.5f * m) * env[i] * gain;
                    v.subPhase = wrap(v.subPhase + v.subIncrement);
                    left[i] += s;
                    right[i] += s;
                }
                break;
            case 2:
            case 3:
                for (int i = 0; i < count; ++i) {
                    left[i] += scratchL[i] * env[i] * gain;
                    right[i] += scratchR[i] * env[i] * gain;
                }
                break;
            default:
                for (int i = 0; i < count; ++i) {
                    const float G = env[i] * gain * v.tremoloFactor;
                    left[i] += scratchL[i] * G;
                    right[i] += scratchR[i] * G;
                }
                break;
        }
    }
}

}  // namespace ambient
