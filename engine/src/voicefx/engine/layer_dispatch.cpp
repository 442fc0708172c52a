// Which layers run in a sub-block, waking them with a cleared state, and the settings and calls
// of every stage, including the room's choice between convolution and the algorithmic reverb,
// the modal layer's excitation and the instrument sample standing in for the synth voice.

#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/render_parts.h"

#include <algorithm>
#include <cmath>

namespace qm::voicefx::engine {
namespace {

constexpr float kAudible = 1e-5f;

enum Layer { Grain, Harmony, EchoLayer, Room, TextureLayer, Freeze, Spectral, Shimmer, Formant, Vocoder, Modal, Strings,
             Saturation, Synth, PitchShift };

// The quality gate that silences a layer at the lowest level (-1 none).
constexpr std::array<int, VoiceFxEngine::kLayers> kGate{-1, -1, -1, 0, -1, -1, 1, 2, -1, 3, 3, 3, -1, -1, -1};

void clear(std::array<float, 32>& a, int m) { std::fill(a.begin(), a.begin() + m, 0.0f); }

bool sameModal(const ModalSettings& a, const ModalSettings& b) {
    return a.preset == b.preset && a.modeCount == b.modeCount && a.baseHz == b.baseHz && a.pitchSt == b.pitchSt &&
           a.size == b.size && a.decaySec == b.decaySec && a.damping == b.damping && a.brightness == b.brightness &&
           a.follow == b.follow && a.trackedHz == b.trackedHz;
}

bool sameStrings(const StringSettings& a, const StringSettings& b) {
    return a.stringCount == b.stringCount && a.root == b.root && a.scaleMask == b.scaleMask && a.feedback == b.feedback &&
           a.damping == b.damping && a.excite == b.excite;
}

}  // namespace

int VoiceFxEngine::qualityGate(int layer) const {
    const int gate = kGate[static_cast<std::size_t>(layer)];
    return gate < 0 || featureGates[static_cast<std::size_t>(gate)] ? 1 : 0;
}

void VoiceFxEngine::resetRoom(int w) {
    lateReverb.reset(w);
    convolution.reset();
    earlyReflections.reset();
}

void VoiceFxEngine::wakeLayer(int k) {
    const int w = k * 101 + seed;
    switch (k) {
    case Harmony: harmonizer.reset(w); break;
    case EchoLayer: echo.reset(w); break;
    case Room: resetRoom(w); break;
    case TextureLayer: texture.reseed(w); break;
    case Freeze: freeze.reset(); break;
    case Spectral: spectral.reset(); break;
    case Shimmer: shimmer.reset(); break;
    case Formant: formant.reset(); break;
    case Vocoder: vocoder.reset(w); break;
    case Modal:
        modal.reset(w);
        modalBuilt = false;
        break;
    case Strings:
        strings.reset(w);
        stringsBuilt = false;
        break;
    case Saturation: saturation.reset(w); break;
    case Synth: synth.reset(w); break;
    case PitchShift: pitchShifter.reset(); break;
    default: break;
    }
}

void VoiceFxEngine::runRoom(const float* x, int m, LayerBuffers& b) {
    const RenderIndex& ix = RenderIndex::get();
    const ParamValues P(paramCurrent_.data(), EngineParams::kCount);
    auto& L = b.left[Room];
    auto& R = b.right[Room];
    const bool convolutionMode = (P[ix.spcMode] > 0.5f || std::floor(P[ix.spcIr] + 0.5f) >= 1.0f) && featureGates[4];
    if (convolutionMode != roomConvolution) {
        roomConvolution = convolutionMode;
        resetRoom(3 * 101 + seed);
    }
    if (convolutionMode) {
        const SampleBuffer* impulse = currentSample(ImpulseSource);
        const bool user = P[ix.spcSlotIr] > 0.5f && impulse && impulse->frames >= 1;
        if (user != userImpulse || (user && impulseChanged)) {
            convolution.slotIr = user ? impulse : nullptr;
            convolution.slotIrPending = true;
            userImpulse = user;
            impulseChanged = false;
        }
        const int i = static_cast<int>(std::floor(P[ix.spcIr] + 0.5f));
        const CaptureSlot* slot = !user && (i == 1 || i == 2) ? &captures[static_cast<std::size_t>(i - 1)] : nullptr;
        const std::int32_t n = slot ? slot->count.load(std::memory_order_relaxed) : 0;
        if (slot && n >= 1) {
            convolution.feedIr = slot->buffers[static_cast<std::size_t>(slot->front.load(std::memory_order_relaxed))].data();
            convolution.feedIrLength = n;
            convolution.feedGeneration = static_cast<std::uint32_t>(slot->generation.load(std::memory_order_acquire)) + 1u;
        } else {
            convolution.feedIr = nullptr;
            convolution.feedIrLength = 0;
            convolution.feedGeneration = 0;
        }
        convolution.setRoom(convolutionRoom(P));
        clear(L, m);
        clear(R, m);
        convolution.process(x, L.data(), R.data(), m);
        return;
    }
    const ReflectionRoom room = reflectionRoom(P);
    if (room.level > 1e-4f) {
        earlyReflections.configure(room.width, room.depth, room.height, room.absorption, room.sourceDistance);
        clear(b.earlyL, m);
        clear(b.earlyR, m);
        earlyReflections.process(x, b.earlyL.data(), b.earlyR.data(), b.roomSend.data(), m, room.level);
        for (int j = 0; j < m; ++j) b.roomInput[static_cast<std::size_t>(j)] = x[j] + b.roomSend[static_cast<std::size_t>(j)];
        lateReverb.process(b.roomInput.data(), L.data(), R.data(), m, spaceSettings(P));
        for (int j = 0; j < m; ++j) {
            L[static_cast<std::size_t>(j)] += b.earlyL[static_cast<std::size_t>(j)];
            R[static_cast<std::size_t>(j)] += b.earlyR[static_cast<std::size_t>(j)];
        }
    } else {
        lateReverb.process(x, L.data(), R.data(), m, spaceSettings(P));
    }
}

void VoiceFxEngine::runLayers(const float* x, int m, LayerBuffers& b, bool firstSubBlock) {
    const RenderIndex& ix = RenderIndex::get();
    const ParamValues P(paramCurrent_.data(), EngineParams::kCount);
    const Gains& t = b.target;
    for (int k = 1; k < kLayers; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const bool silent = t.left[i] <= kAudible && t.right[i] <= kAudible && previousGains.left[i] <= kAudible &&
                            previousGains.right[i] <= kAudible;
        if (silent) {
            layerAwake[i] = false;
            continue;
        }
        if (!layerAwake[i]) wakeLayer(k);
        layerAwake[i] = true;
    }
    if (phraseReplay.requested) phraseReplay.capture(history, sampleRate);

    const bool source = featureSource != nullptr;
    const float v = b.voicedPitch;
    const VoiceState voice{v, source ? features.voiced != 0 : voiceAnalysis.voiceActive,
                           std::clamp(source ? features.loudness : voiceAnalysis.loudness, 0.0f, 1.0f),
                           firstSubBlock && voiceAnalysis.fired[Onset]};
    const auto awake = [this](int k) { return layerAwake[static_cast<std::size_t>(k)]; };
    const auto zeroed = [&b, m](int k) {
        clear(b.left[static_cast<std::size_t>(k)], m);
        clear(b.right[static_cast<std::size_t>(k)], m);
    };
    const auto L = [&b](int k) { return b.left[static_cast<std::size_t>(k)].data(); };
    const auto R = [&b](int k) { return b.right[static_cast<std::size_t>(k)].data(); };

    if (awake(Harmony)) harmonizer.process(x, L(Harmony), R(Harmony), m, harmonySettings(P, harmonizer.voiceCap, b.referenceNote));
    if (awake(EchoLayer)) echo.process(x, L(EchoLayer), R(EchoLayer), m, echoSettings(P));
    if (awake(Room)) runRoom(x, m, b);
    if (awake(TextureLayer)) texture.process(x, L(TextureLayer), R(TextureLayer), m, textureSettings(P, currentSample(TextureSource)));
    if (awake(Freeze)) {
        zeroed(Freeze);
        freeze.settings = freezeSettings(P);
        freeze.process(x, nullptr, L(Freeze), R(Freeze), m);
    }
    if (awake(Spectral)) {
        zeroed(Spectral);
        const SpectralSettings s = spectralSettings(P);
        spectral.freeze = s.freeze;
        spectral.blur = s.blur;
        spectral.targetLevel = s.targetLevel;
        spectral.width = s.width;
        spectral.process(x, nullptr, L(Spectral), R(Spectral), m);
    }
    if (awake(Shimmer)) {
        zeroed(Shimmer);
        shimmer.settings = shimmerSettings(P);
        shimmer.process(x, nullptr, L(Shimmer), R(Shimmer), m);
    }

    const ZoneSet* zones = currentZones();
    const bool haveZones = zones && !zones->zones.empty();
    const bool instrumentForSynth = haveZones && awake(Synth) && P[ix.vsSlotSrc] > 0.5f;
    const bool instrumentForModal = haveZones && awake(Modal) && P[ix.mdlSlotSrc] > 0.5f;
    if (instrumentForSynth || instrumentForModal) {
        if (v > 20.0f && v < 4000.0f) {
            instrument.targetNote = 12.0f * std::log2(v * 0.0022727272f) + 69.0f;
            if (!instrument.noteSet) instrument.currentNote = instrument.targetNote;
            instrument.noteSet = true;
        }
        instrument.level = voice.loudness;
        instrument.gate = voice.voiced;
        if (voice.onset) instrument.retrigger = true;
        instrument.process(b.instrumentL.data(), b.instrumentR.data(), m, instrumentSettings(P));
    }

    if (awake(Formant)) {
        zeroed(Formant);
        const bool follow = formantFollow && formantTracker.result.confidence > 0.3f;
        formant.settings = formantSettings(P, follow, formantTracker.result.f1Hz, formantTracker.result.f2Hz);
        formant.process(x, nullptr, L(Formant), R(Formant), m);
    }
    if (awake(Vocoder)) {
        zeroed(Vocoder);
        const VocoderSettings s = vocoderSettings(P, v);
        if (s.bandCount != vocoder.bandCount || vocoder.lowHz != VocoderStage::kLowHz || vocoder.highHz != VocoderStage::kHighHz)
            vocoder.buildBank(s.bandCount, VocoderStage::kLowHz, VocoderStage::kHighHz);
        vocoder.carrierHz = s.carrierHz;
        vocoder.follow = s.follow;
        vocoder.trackedHz = s.trackedHz;
        vocoder.noise = s.noise;
        vocoder.attackMs = 4.0f;
        vocoder.releaseMs = 40.0f;
        vocoder.targetLevel = 1.0f;
        vocoder.process(x, nullptr, L(Vocoder), R(Vocoder), m);
    }
    if (awake(Modal)) {
        zeroed(Modal);
        const ModalSettings s = modalSettings(P, appliedQuality == 1 ? 12 : ModalBank::kModes, v);
        if (!modalBuilt || !sameModal(s, modalCache)) {
            modal.configure(s);
            modalCache = s;
            modalBuilt = true;
        }
        const float* excitation = x;
        if (instrumentForModal) {
            const bool withVoice = P[ix.mdlSlotSrc] > 1.5f;
            for (int j = 0; j < m; ++j) {
                const auto i = static_cast<std::size_t>(j);
                b.excitation[i] = 0.5f * (b.instrumentL[i] + b.instrumentR[i]) + (withVoice ? x[j] : 0.0f);
            }
            excitation = b.excitation.data();
        }
        modal.process(excitation, L(Modal), R(Modal), m);
    }
    if (awake(Strings)) {
        zeroed(Strings);
        const StringSettings s = stringSettings(P);
        if (!stringsBuilt || !sameStrings(s, stringCache)) {
            strings.configure(s);
            stringCache = s;
            stringsBuilt = true;
        }
        strings.process(x, L(Strings), R(Strings), m);
    }
    if (awake(Saturation)) {
        zeroed(Saturation);
        saturation.settings = saturationSettings(P, features.fry);
        saturation.process(x, L(Saturation), R(Saturation), m);
    }
    if (awake(Synth)) {
        if (instrumentForSynth) {
            std::copy(b.instrumentL.begin(), b.instrumentL.begin() + m, L(Synth));
            std::copy(b.instrumentR.begin(), b.instrumentR.begin() + m, R(Synth));
        } else {
            zeroed(Synth);
            synth.settings = synthSettings(P);
            synth.follow(voice);
            synth.process(L(Synth), R(Synth), m);
        }
    }
    if (awake(PitchShift)) {
        zeroed(PitchShift);
        pitchShifter.settings = pitchShiftSettings(P);
        pitchShifter.follow(VoiceState{v, v > 40.0f, voice.loudness, voice.onset});
        pitchShifter.process(x, L(PitchShift), R(PitchShift), m);
    }

    std::int32_t latency = 0;
    if (awake(Spectral)) latency += SpectralStage::kFrame;
    if (awake(Shimmer)) latency += static_cast<std::int32_t>(std::floor(0.5f * shimmer.window));
    if (awake(PitchShift)) latency += static_cast<std::int32_t>(std::floor(2.0 * 0.005 * pitchShifter.sampleRate));
    latencySamples.store(latency, std::memory_order_relaxed);
}

}  // namespace qm::voicefx::engine
