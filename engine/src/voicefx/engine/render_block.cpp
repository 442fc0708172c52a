// The block render: commands and material in, the voice analysis and its events, then sub-blocks
// of at most 32 samples with modulation, parameter smoothing, layer gains, the layers and the
// per-sample mix with bypass crossfade, output clip, runaway guard and meters.

#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/render_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace qm::voicefx::engine {
namespace {

constexpr int kBlock = VoiceFxEngine::kControlBlock;

RenderIndex buildIndex() {
    static constexpr const char* kStrips[VoiceFxEngine::kLayers] = {"grain", "harm", "dly",  "spc",  "tex", "freeze", "spectral", "shim",
                                                                    "form",  "voc",  "mdl",  "strg", "sat", "vs",     "ps"};
    const auto at = [](std::string_view name) { return EngineParams::findExact(name); };
    const auto strip = [&at](std::string_view prefix) {
        char level[24] = {}, mute[24] = {}, pan[24] = {};
        std::snprintf(level, sizeof level, "%.*sLevel", static_cast<int>(prefix.size()), prefix.data());
        std::snprintf(mute, sizeof mute, "%.*sMute", static_cast<int>(prefix.size()), prefix.data());
        std::snprintf(pan, sizeof pan, "%.*sPan", static_cast<int>(prefix.size()), prefix.data());
        return RenderIndex::Strip{at(level), at(mute), at(pan)};
    };
    RenderIndex ix{};
    for (int k = 0; k < VoiceFxEngine::kLayers; ++k) ix.layers[static_cast<std::size_t>(k)] = strip(kStrips[k]);
    ix.dry = strip("dry");
    static constexpr std::pair<int RenderIndex::*, const char*> kNamed[] = {
        {&RenderIndex::wetLevel, "wetLevel"},   {&RenderIndex::formLevel, "formLevel"},   {&RenderIndex::formFollow, "formFollow"},
        {&RenderIndex::spcMode, "spcMode"},     {&RenderIndex::spcIr, "spcIr"},           {&RenderIndex::spcSlotIr, "spcSlotIr"},
        {&RenderIndex::spcErLevel, "spcErLevel"}, {&RenderIndex::grainSrc, "grainSrc"},   {&RenderIndex::grainSlotSrc, "grainSlotSrc"},
        {&RenderIndex::vsSlotSrc, "vsSlotSrc"}, {&RenderIndex::mdlSlotSrc, "mdlSlotSrc"}};
    for (const auto& [member, name] : kNamed) ix.*member = at(name);
    return ix;
}

// Linear to 0.7 with slope 1 at the knee, approaching 0.89125092 (-1 dBFS).
float outputClip(float v) {
    const float a = std::fabs(v);
    if (!(a > 0.7f)) return v;
    return std::copysign(0.7f + 0.19125092f * std::tanh((a - 0.7f) * 5.228733f), v);
}

// The linear balance law: full gain at the centre, the far side fading out.
void balance(float g, float pan, float& left, float& right) {
    left = pan > 0.0f ? g * (1.0f - pan) : g;
    right = pan < 0.0f ? g * (1.0f + pan) : g;
}

}  // namespace

const RenderIndex& RenderIndex::get() {
    static const RenderIndex index = buildIndex();
    return index;
}

void VoiceFxEngine::postHostEvent(const VoiceEvent& event) {
    const std::uint32_t write = hostEventWrite.load(std::memory_order_relaxed);
    if (write - hostEventRead.load(std::memory_order_acquire) >= kHostEvents) return;
    hostEventRing[write & (kHostEvents - 1)] = event;
    hostEventWrite.store(write + 1, std::memory_order_release);
}

bool VoiceFxEngine::popHostEvent(VoiceEvent& event) {
    const std::uint32_t read = hostEventRead.load(std::memory_order_relaxed);
    if (read == hostEventWrite.load(std::memory_order_acquire)) return false;
    event = hostEventRing[read & (kHostEvents - 1)];
    hostEventRead.store(read + 1, std::memory_order_release);
    return true;
}

void VoiceFxEngine::handleEvents() {
    auto& a = voiceAnalysis;
    for (; a.eventRead != a.eventWrite; ++a.eventRead) {
        const VoiceEvent& e = a.events[a.eventRead & (VoiceAnalysis::kEventRing - 1)];
        if (e.type >= 1 && e.type <= 6) {
            ++eventCounters[e.type - 1];
            triggerFlashes[e.type - 1] = 1.0f;
        }
        if (e.type == PhraseStart) phraseReplay.position = -1;
        if (e.type == PhraseEnd && activeSlot >= 0 && phraseEcho[static_cast<std::size_t>(activeSlot)]) {
            phraseReplay.requested = true;
            phraseReplay.requestedSec = e.value;
        }
        postHostEvent(e);
    }
}

void VoiceFxEngine::writeFeatureRecord() {
    const auto put = [this](int i, float v) { featureRecord[static_cast<std::size_t>(i)].store(v, std::memory_order_relaxed); };
    const auto& a = voiceAnalysis;
    put(0, features.pitchHz);
    put(1, features.pitchConfidence);
    put(2, features.loudness);
    put(3, features.altLevel);
    put(4, features.fry);
    put(5, a.breathiness);
    put(6, a.phrase);
    put(7, a.rhythm);
    put(8, static_cast<float>(features.voicingState));
    put(9, a.loudness);
    put(10, a.intensity);
    put(11, features.pitch);
    for (int i = 0; i < 6; ++i) put(12 + i, static_cast<float>(static_cast<std::uint32_t>(eventCounters[static_cast<std::size_t>(i)])));
    put(18, static_cast<float>(latencySamples.load(std::memory_order_relaxed)));
    put(19, runawayGain);
    put(29, features.note);
    put(31, a.centroid);
    put(32, a.tilt);
    put(33, a.flux);
    put(34, formantRan ? formantTracker.result.f1Hz : 0.0f);
    put(35, formantRan ? formantTracker.result.f2Hz : 0.0f);
    put(36, formantRan ? formantTracker.result.confidence : 0.0f);
}

int VoiceFxEngine::chooseGrainSource() {
    const RenderIndex& ix = RenderIndex::get();
    const SampleBuffer* sample = currentSample(GrainSource);
    if (paramCurrent_[static_cast<std::size_t>(ix.grainSlotSrc)] > 0.5f && sample && sample->frames >= 2) return 1;
    const int i = static_cast<int>(std::floor(paramCurrent_[static_cast<std::size_t>(ix.grainSrc)] + 0.5f));
    if (i != 1 && i != 2) return 0;
    const CaptureSlot& slot = captures[static_cast<std::size_t>(i - 1)];
    const std::int32_t n = slot.count.load(std::memory_order_relaxed);
    if (n < 1) return 0;
    const std::int32_t generation = slot.generation.load(std::memory_order_acquire);
    if (i != captureSource || generation != captureGeneration) {
        captureSource = i;
        captureGeneration = generation;
        captureReadPosition = 0;
    }
    captureLength = n;
    if (captureReadPosition >= captureLength) captureReadPosition = 0;
    return 2;
}

const HistoryRing& VoiceFxEngine::feedGrainSource(int source) {
    if (source == 1) {
        const SampleBuffer& s = *currentSample(GrainSource);
        if (grainSourcePosition >= s.frames) grainSourcePosition = 0;
        grainSourceRing.samples[grainSourceRing.writeCount++ & grainSourceRing.mask] = s.left[static_cast<std::size_t>(grainSourcePosition++)];
        return grainSourceRing;
    }
    if (source == 2) {
        const CaptureSlot& slot = captures[static_cast<std::size_t>(captureSource - 1)];
        const auto& buffer = slot.buffers[static_cast<std::size_t>(slot.front.load(std::memory_order_relaxed))];
        captureRing.samples[captureRing.writeCount++ & captureRing.mask] = buffer[static_cast<std::size_t>(captureReadPosition)];
        if (++captureReadPosition >= captureLength) captureReadPosition = 0;
        return captureRing;
    }
    return history;
}

void VoiceFxEngine::renderBlock(const float* input, float* outL, float* outR, int frames, const RenderStems* stems) {
    const DenormalGuard denormals;
    drainCommands();
    takeSources();
    applyQuality();

    if (featureSource) {
        VoiceFeatureFrame fresh = features;
        if (featureSource->read(fresh)) features = fresh;
    }
    const bool source = featureSource != nullptr;
    const int n = std::max(frames, 0);

    // Fully bypassed: the input passes untouched and the parameters stand at their values.
    if (bypass.load(std::memory_order_relaxed) && bypassFade >= 1.0f) {
        for (int i = 0; i < n; ++i) {
            history.samples[history.writeCount++ & history.mask] = input[i];
            outL[i] = outR[i] = input[i];
        }
        if (stems) {
            for (float* s : stems->layerStems)
                if (s) std::fill(s, s + n, 0.0f);
            if (stems->objectStems[0])
                for (float* s : stems->objectStems)
                    if (s) std::fill(s, s + n, 0.0f);
        }
        for (int p = 0; p < EngineParams::kCount; ++p) {
            const auto i = static_cast<std::size_t>(p);
            params[i].current = params[i].target = paramCurrent_[i] = paramValues[i];
        }
        return;
    }

    const RenderIndex& ix = RenderIndex::get();
    if (analysisOn || activeSlot >= 0) {
        auto& a = voiceAnalysis;
        a.pitchHz = source ? features.pitchHz : 0.0f;
        a.pitchConfidence = source ? features.pitchConfidence : -1.0f;
        a.fry = source ? features.fry : 0.0f;
        a.feedLevel = source ? features.loudness : -1.0f;
        a.fired.fill(false);
        a.push(input, n);
        handleEvents();
    }

    formantFollow = paramValues[static_cast<std::size_t>(ix.formLevel)] > 0.0f && paramValues[static_cast<std::size_t>(ix.formFollow)] > 0.5f;
    formantRan = formantFollow || appliedQuality < 2;
    if (formantRan && n > 0) formantTracker.push(input, n);

    LayerBuffers b;
    const bool objectStems = stems && stems->objectStems[0];
    const float voicedPitch = source && features.voiced && features.pitchHz > 20.0f ? features.pitchHz : 0.0f;
    const float referenceNote = features.voicingState == 2 && features.note > 0.0f ? features.note : -1.0f;
    std::array<float, kBlock> replay{};
    std::uint32_t nonFinite = 0;

    for (int start = 0; start < n; start += kBlock) {
        const int m = std::min(kBlock, n - start);
        const float* x = input + start;

        // 1. A requested capture; a request written meanwhile survives the compare-and-swap.
        if (std::int32_t slot = captureRequest.slot.load(std::memory_order_acquire); slot == 0 || slot == 1)
            if (captureInput(slot, captureRequest.seconds.load(std::memory_order_relaxed)))
                captureRequest.slot.compare_exchange_strong(slot, -1, std::memory_order_acq_rel);

        // 2, 3. Modulation offsets.
        modOffsets_.fill(0.0f);
        if (activeSlot >= 0 && modulationSlots[static_cast<std::size_t>(activeSlot)]) {
            ModulationMatrix& program = *modulationSlots[static_cast<std::size_t>(activeSlot)];
            for (int k = 0; k < kMacros; ++k)
                if (macroChanged & (1u << k))
                    program.macroValues[static_cast<std::size_t>(k)] = std::clamp(finiteOrZero(macroValues[static_cast<std::size_t>(k)]), 0.0f, 1.0f);
            const auto& an = voiceAnalysis;
            const float pitch = program.state.externalBipolar[1] ? 2.0f * features.pitch - 1.0f : features.pitch;
            const std::array<float, 17> inputs{features.loudness, pitch, features.fry, an.breathiness, an.rhythm,
                                               features.voicingState == 2 ? 1.0f : 0.0f, an.phrase, triggerFlashes[0],
                                               triggerFlashes[1], triggerFlashes[2], triggerFlashes[3], triggerFlashes[4],
                                               triggerFlashes[5], an.intensity, an.centroid, an.tilt, an.flux};
            std::array<float, ModulationState::kMaxDestinations> out{};
            if (program.process(ModulationInputs{inputs.data(), static_cast<int>(inputs.size())}, out.data())) {
                const auto& map = destinationMaps[static_cast<std::size_t>(activeSlot)];
                for (int d = 0; d < program.state.destinationCount; ++d) {
                    const int p = map[static_cast<std::size_t>(d)];
                    const auto& dest = program.state.destinations[static_cast<std::size_t>(d)];
                    const float span = dest.maximum - dest.minimum;
                    if (p < 0 || !(span > 0.0f)) continue;
                    const auto& info = EngineParams::at(p);
                    modOffsets_[static_cast<std::size_t>(p)] += (out[static_cast<std::size_t>(d)] - dest.base) / span * (info.maximum - info.minimum);
                }
            }
        }

        // 4. Trigger flashes fade with a 0.25 s time constant.
        for (float& f : triggerFlashes) f *= triggerFlashDecay;

        // 5. Every parameter glides towards its modulated target.
        for (int p = 0; p < EngineParams::kCount; ++p) {
            const auto i = static_cast<std::size_t>(p);
            const auto& info = EngineParams::at(p);
            const float raw = paramValues[i] + modOffsets_[i];
            const float target = !(raw > info.minimum) ? info.minimum : raw > info.maximum ? info.maximum : raw;
            SmoothedParam& s = params[i];
            s.target = target;
            if (s.current != target) {
                s.current += (target - s.current) * s.coefficient;
                if (std::fabs(target - s.current) < 1e-6f) s.current = target;
            }
            paramCurrent_[i] = s.current;
        }
        const auto P = [this](int i) { return paramCurrent_[static_cast<std::size_t>(i)]; };

        // 6, 7. Gain targets for the end of the sub-block.
        Gains& t = b.target;
        const std::int32_t muteMask = layerMuteMask.load(std::memory_order_relaxed);
        for (int k = 0; k < kLayers; ++k) {
            const auto& strip = ix.layers[static_cast<std::size_t>(k)];
            const float g = qualityGate(k) ? (1.0f - P(strip.mute)) * P(strip.level) : 0.0f;
            auto& l = t.left[static_cast<std::size_t>(k)];
            auto& r = t.right[static_cast<std::size_t>(k)];
            balance(g, P(strip.pan), l, r);
            if (k >= 1 && (muteMask & (1 << k))) l = r = 0.0f;
        }
        balance((1.0f - P(ix.dry.mute)) * P(ix.dry.level), P(ix.dry.pan), t.dryL, t.dryR);
        t.out = P(ix.wetLevel) * runawayGain;
        // 8. The first sub-block after preparation starts at its targets.
        if (!previousGainsValid) {
            previousGains = t;
            previousGainsValid = true;
        }

        // 9. Phrase replay.
        replay.fill(0.0f);
        if (phraseReplay.position >= 0 && phraseReplay.length >= 1) {
            const int fade = static_cast<int>(std::floor(0.005 * sampleRate));
            auto& r = phraseReplay;
            for (int j = 0; j < m; ++j) {
                if (r.position < 0) break;
                if (r.startCountdown > 0) {
                    --r.startCountdown;
                    continue;
                }
                const int pos = r.position;
                float g = 1.0f;
                if (pos < fade) g *= static_cast<float>(pos) / static_cast<float>(fade);
                if (r.length - pos - 1 < fade) g *= static_cast<float>(r.length - pos - 1) / static_cast<float>(fade);
                replay[static_cast<std::size_t>(j)] = r.buffer[static_cast<std::size_t>(pos)] * g;
                if (++r.position >= r.length) r.position = -1;
            }
        }

        // 10. The layers.
        b.voicedPitch = voicedPitch;
        b.referenceNote = referenceNote;
        runLayers(x, m, b, start == 0);

        // 11. The grain cloud's parameters and source, then the mix sample by sample.
        const int grainSource = chooseGrainSource();
        const HistoryRing& grainRing = grainSource == 1 ? grainSourceRing : grainSource == 2 ? captureRing : history;
        const GrainParams grainSettings = grainParams(ParamValues(paramCurrent_.data(), EngineParams::kCount), referenceNote,
                                                      grainRing.capacity(), sampleRate, objectStems);
        const Gains& from = previousGains;
        const float step = 1.0f / static_cast<float>(m);
        const bool bypassed = bypass.load(std::memory_order_relaxed) != 0;
        float inputSum = 0.0f, outputSum = 0.0f;
        for (int j = 0; j < m; ++j) {
            const float xj = x[j];
            history.samples[history.writeCount++ & history.mask] = xj;
            feedGrainSource(grainSource);
            float grainL = 0.0f, grainR = 0.0f;
            grain.process(grainRing, grainSettings, grainL, grainR);
            b.left[0][static_cast<std::size_t>(j)] = grainL;
            b.right[0][static_cast<std::size_t>(j)] = grainR;

            const float f = static_cast<float>(j + 1) * step;
            const auto ramp = [f](float a, float z) { return a + f * (z - a); };
            const float dryL = ramp(from.dryL, t.dryL), dryR = ramp(from.dryR, t.dryR), outGain = ramp(from.out, t.out);
            const float d = xj + replay[static_cast<std::size_t>(j)];
            float mixL = dryL * d, mixR = dryR * d;
            std::array<float, kLayers> gl{}, gr{};
            for (int k = 0; k < kLayers; ++k) {
                const auto i = static_cast<std::size_t>(k);
                if (k > 0 && !layerAwake[i]) continue;
                gl[i] = ramp(from.left[i], t.left[i]);
                gr[i] = ramp(from.right[i], t.right[i]);
                mixL += gl[i] * b.left[i][static_cast<std::size_t>(j)];
                mixR += gr[i] * b.right[i][static_cast<std::size_t>(j)];
            }
            const float wetL = outGain * mixL, wetR = outGain * mixR;

            bypassFade = bypassed ? std::min(1.0f, bypassFade + bypassStep) : std::max(0.0f, bypassFade - bypassStep);
            float a = 1.0f, c = 0.0f;
            if (bypassFade > 0.0f) {
                const float phi = bypassFade * std::numbers::pi_v<float> / 2.0f;
                a = std::cos(phi);
                c = std::sin(phi);
            }
            float l, r;
            if (!stems) {
                l = outputClip(a * wetL + c * xj);
                r = outputClip(a * wetR + c * xj);
            } else {
                l = outputClip(a * outGain * dryL * d + c * xj);
                r = outputClip(a * outGain * dryR * d + c * xj);
                const float s = 0.5f * a * outGain;
                const auto layer = [&](int k) {
                    const auto i = static_cast<std::size_t>(k);
                    if (k > 0 && !layerAwake[i]) return 0.0f;
                    return gl[i] * b.left[i][static_cast<std::size_t>(j)] + gr[i] * b.right[i][static_cast<std::size_t>(j)];
                };
                for (int k = 0; k < RenderStems::kLayerStems; ++k)
                    if (float* stem = stems->layerStems[static_cast<std::size_t>(k)]) stem[start + j] = s * layer(k);
                if (float* room = stems->layerStems[3])  // freeze .. pitch shifter join the big room
                    for (int k = 5; k < kLayers; ++k) room[start + j] += s * layer(k);
                if (objectStems)
                    for (int o = 0; o < RenderStems::kObjectStems; ++o)
                        if (float* stem = stems->objectStems[static_cast<std::size_t>(o)])
                            stem[start + j] = s * (gl[0] + gr[0]) * grain.objectSends[static_cast<std::size_t>(o)];
            }
            // A value that is not finite never leaves the engine.
            if (!std::isfinite(l)) l = 0.0f, ++nonFinite;
            if (!std::isfinite(r)) r = 0.0f, ++nonFinite;
            outL[start + j] = l;
            outR[start + j] = r;
            inputSum += xj * xj;
            outputSum += 0.5f * wetL * wetL + 0.5f * wetR * wetR;
        }

        // 12. Gains carry over; the meters follow with a 0.2 s time constant.
        previousGains = t;
        if (!std::isfinite(inputSum) || !std::isfinite(outputSum) || !std::isfinite(inputPower) || !std::isfinite(outputPower)) {
            inputSum = outputSum = inputPower = outputPower = 0.0f;
            nonFiniteMeters.fetch_add(1, std::memory_order_relaxed);
            postHostEvent(VoiceEvent{voiceAnalysis.sampleCount, NonFiniteMeter, 0.0f});
        }
        inputPower += (inputSum / static_cast<float>(m) - inputPower) * meterCoefficient;
        outputPower += (outputSum / static_cast<float>(m) - outputPower) * meterCoefficient;

        // 13. Runaway guard.
        if (outputPower > 0.0025f && outputPower > 16.0f * inputPower + 1e-6f)
            runawayTimer += runawayStep;
        else
            runawayTimer = 0.0f;
        const float guardTarget = runawayTimer > 3.0f ? 0.1f : 1.0f;
        const float rate = guardTarget < runawayGain ? 2.0f * runawayStep : runawayStep;
        runawayGain += std::min(rate, 1.0f) * (guardTarget - runawayGain);
    }
    if (nonFinite) {
        nonFiniteSamples.fetch_add(nonFinite, std::memory_order_relaxed);
        postHostEvent(VoiceEvent{voiceAnalysis.sampleCount, NonFiniteOutput, static_cast<float>(nonFinite)});
    }
    writeFeatureRecord();
}

}  // namespace qm::voicefx::engine
