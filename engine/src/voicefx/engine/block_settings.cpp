#include "voicefx/engine/block_settings.h"

#include "voicefx/engine/samples.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace qm::voicefx::engine {
namespace {

// Indexes never move, so each name is looked up once.
int at(std::string_view name) { return EngineParams::findExact(name); }

float raw(ParamValues values, int index) { return values[static_cast<std::size_t>(index)]; }

float value(ParamValues values, int index);

// round(x) = floor(x + 0.5) of a parameter.
int rounded(ParamValues values, int index) { return static_cast<int>(std::floor(value(values, index) + 0.5f)); }

// A non-finite value never reaches a block: it reads as the parameter's lower bound.
float value(ParamValues values, int index) {
    const float v = raw(values, index);
    return std::isfinite(v) ? v : EngineParams::at(index).minimum;
}

}  // namespace

HarmonySettings harmonySettings(ParamValues values, int voiceCap, float sungNote) {
    static const int voices = at("harmVoices"), int0 = at("harmInt0"), detune = at("harmDetuneCents"),
                     humanize = at("harmHumanizeCents"), window = at("harmWindowMs"), spread = at("harmSpread"),
                     quantize = at("harmQuantize"), root = at("harmRoot"), mask = at("harmScaleMask");
    HarmonySettings s;
    s.voices = std::min(std::max(static_cast<int>(std::lround(value(values, voices))), 1), voiceCap);
    for (int v = 0; v < 5; ++v) s.intervals[static_cast<std::size_t>(v)] = value(values, int0 + v);
    s.detuneCents = value(values, detune);
    s.humanizeCents = value(values, humanize);
    s.windowMs = value(values, window);
    s.spread = value(values, spread);
    s.gain = 1.0f;
    s.quantize = value(values, quantize) > 0.5f;
    s.root = static_cast<int>(value(values, root) + 0.5f);
    s.scaleMask = static_cast<std::uint16_t>(static_cast<int>(value(values, mask) + 0.5f) & 0xFFF);
    s.sungNote = sungNote > 0.0f ? sungNote : -1.0f;
    return s;
}

EchoSettings echoSettings(ParamValues values) {
    static const int time = at("dlyTimeMs"), feedback = at("dlyFeedback"), damp = at("dlyDampHz"),
                     spread = at("dlySpread"), duck = at("dlyDuck");
    return {value(values, time), value(values, feedback), value(values, damp), value(values, spread),
            value(values, duck)};
}

SpaceSettings spaceSettings(ParamValues values) {
    static const int size = at("spcSize"), decay = at("spcDecaySec"), damping = at("spcDamping"),
                     preDelay = at("spcPreDelayMs");
    return {value(values, size), value(values, decay), value(values, damping), value(values, preDelay), 1.0f};
}

TextureSettings textureSettings(ParamValues values, const SampleBuffer* slotSample) {
    static const int bed = at("texBed"), follow = at("texFollow"), sens = at("texSens"), colour = at("texColour"),
                     breath = at("texBreath"), crackle = at("texCrackle"), slot = at("texSlotSrc");
    TextureSettings s{value(values, bed), value(values, follow), value(values, sens), 20.0f, 250.0f,
                      value(values, colour), value(values, breath), value(values, crackle), nullptr};
    if (value(values, slot) > 0.5f && slotSample && slotSample->frames >= 2) s.sample = slotSample;
    return s;
}

InstrumentSettings instrumentSettings(ParamValues values) {
    static const int transpose = at("vsInstTransposeSt"), quantize = at("vsInstQuantize"), attack = at("vsAttackMs"),
                     release = at("vsReleaseMs"), glide = at("vsGlideMs"), cutoff = at("vsCutoffHz"),
                     octave = at("vsOctave");
    return {value(values, transpose), value(values, quantize) > 0.5f, value(values, attack), value(values, release),
            value(values, glide), value(values, cutoff), value(values, octave), 0.8f};
}

ConvolutionRoom convolutionRoom(ParamValues values) {
    static const int size = at("spcSize"), decay = at("spcDecaySec"), damping = at("spcDamping"),
                     preDelay = at("spcPreDelayMs"), early = at("spcEarly");
    return {std::clamp(value(values, size), 0.0f, 1.0f), std::clamp(value(values, decay), 0.2f, 1.2f),
            std::clamp(value(values, damping), 0.0f, 1.0f), std::clamp(value(values, preDelay), 0.0f, 200.0f),
            std::clamp(value(values, early), 0.0f, 1.0f), 1.0f};
}

SaturationSettings saturationSettings(ParamValues values, float fry) {
    static const int drive = at("satDrive"), bias = at("satBias"), bits = at("satBits"), srDiv = at("satSrDiv"),
                     tone = at("satToneHz"), low = at("satLowHz"), fryDrive = at("satFryDrive");
    SaturationSettings s;
    s.drive = value(values, drive);
    s.bias = value(values, bias);
    s.bits = value(values, bits);
    s.srDiv = value(values, srDiv);
    s.toneHz = value(values, tone);
    s.lowHz = value(values, low);
    s.outputGain = 1.0f;
    s.fryDrive = std::clamp(value(values, fryDrive) * fry, -1.0f, 1.0f);
    return s;
}

ReflectionRoom reflectionRoom(ParamValues values) {
    static const int width = at("spcRoomW"), depth = at("spcRoomD"), height = at("spcRoomH"), absorb = at("spcAbsorb"),
                     distance = at("spcSrcDist"), level = at("spcErLevel");
    return {value(values, width), value(values, depth),    value(values, height),
            value(values, absorb), value(values, distance), value(values, level)};
}

ShimmerSettings shimmerSettings(ParamValues values) {
    static const int shift = at("shimShift"), feedback = at("shimFeedback"), tail = at("shimTailMs"), damping = at("shimDamping");
    ShimmerSettings s;
    s.shiftSt = std::clamp(value(values, shift), 0.0f, 24.0f);
    s.feedback = std::clamp(value(values, feedback), 0.0f, 0.85f);
    s.tailMs = std::clamp(value(values, tail), 30.0f, 300.0f);
    s.damping = std::clamp(value(values, damping), 0.0f, 1.0f);
    s.targetLevel = 1.0f;
    return s;
}

GrainParams grainParams(ParamValues values, float referenceNote, std::size_t ringLength, double sampleRate, bool objectStems) {
    static const int density = at("grainDensity"), size = at("grainSizeMs"), jitter = at("grainJitter"), pos = at("grainPosMs"),
                     spray = at("grainSpray"), pitch = at("grainPitchSt"), scatter = at("grainScatterSt"),
                     amount = at("grainScaleAmount"), root = at("grainScaleRoot"), type = at("grainScaleType"),
                     mask = at("grainScaleMask"), pan = at("grainPanSpread"), windowSec = at("grainWindowSec"),
                     objects = at("grainObjects"), az = at("grainObjAz"), spread = at("grainObjSpread"),
                     elev = at("grainObjElev"), dist = at("grainObjDist"), distSpread = at("grainObjDistSpread");
    GrainParams p;
    p.density = value(values, density);
    p.sizeMs = value(values, size);
    p.jitter = value(values, jitter);
    p.posMs = value(values, pos);
    p.spray = value(values, spray);
    p.pitchSt = value(values, pitch);
    p.scatterSt = value(values, scatter);
    p.scaleAmount = value(values, amount);
    p.scaleRoot = (rounded(values, root) % 12 + 12) % 12;
    static constexpr std::uint16_t kScales[4] = {4095, 2741, 1453, 661};
    const int scaleType = rounded(values, type);
    p.scaleMask = scaleType >= 0 && scaleType < 4 ? kScales[scaleType] : static_cast<std::uint16_t>(rounded(values, mask) & 0xFFF);
    p.referenceNote = referenceNote;
    p.panSpread = value(values, pan);
    p.panCentre = 0.0f;
    p.maxDelay = static_cast<float>(std::min(static_cast<double>(ringLength) - 16.0, value(values, windowSec) * sampleRate));
    p.objectCount = objectStems && value(values, objects) >= 0.5f ? rounded(values, objects) : 0;
    p.objAz = value(values, az);
    p.objSpread = value(values, spread);
    p.objElev = value(values, elev);
    p.objDist = value(values, dist);
    p.objDistSpread = value(values, distSpread);
    return p;
}

FreezeSettings freezeSettings(ParamValues values) {
    static const int hold = at("freezeHold"), seg = at("freezeSegSec"), stretch = at("freezeStretch"),
                     reverse = at("freezeReverse"), jitter = at("freezeJitter"), width = at("freezeWidth");
    FreezeSettings s;
    s.hold = value(values, hold) > 0.5f;
    s.segmentSec = std::clamp(value(values, seg), 0.25f, 2.0f);
    s.stretch = std::clamp(value(values, stretch), 0.5f, 4.0f);
    s.reverse = value(values, reverse) > 0.5f;
    s.targetLevel = 1.0f;
    s.jitter = std::clamp(value(values, jitter), 0.0f, 1.0f);
    s.width = std::clamp(value(values, width), 0.0f, 1.0f);
    return s;
}

SpectralSettings spectralSettings(ParamValues values) {
    static const int freeze = at("spectralFreeze"), blur = at("spectralBlur"), width = at("spectralWidth");
    return {value(values, freeze) > 0.5f, std::clamp(value(values, blur), 0.0f, 1.0f), 1.0f,
            std::clamp(value(values, width), 0.0f, 1.0f)};
}

SynthSettings synthSettings(ParamValues values) {
    static const int saw = at("vsSaw"), square = at("vsSquare"), sine = at("vsSine"), sub = at("vsSub"),
                     detune = at("vsDetuneCents"), attack = at("vsAttackMs"), release = at("vsReleaseMs"),
                     glide = at("vsGlideMs"), cutoff = at("vsCutoffHz"), octave = at("vsOctave");
    SynthSettings s;
    s.saw = value(values, saw);
    s.square = value(values, square);
    s.sine = value(values, sine);
    s.sub = value(values, sub);
    s.detuneCents = value(values, detune);
    s.attackMs = value(values, attack);
    s.releaseMs = value(values, release);
    s.glideMs = value(values, glide);
    s.cutoffHz = value(values, cutoff);
    s.octave = value(values, octave);
    return s;
}

PitchShiftSettings pitchShiftSettings(ParamValues values) {
    static const int shift = at("psShiftSt"), formant = at("psFormantSt");
    return {std::clamp(value(values, shift), -12.0f, 12.0f), std::clamp(value(values, formant), -6.0f, 6.0f), 1.0f};
}

ModalSettings modalSettings(ParamValues values, int modeCap, float trackedHz) {
    static const int preset = at("mdlPreset"), modes = at("mdlModes"), base = at("mdlBaseHz"), pitch = at("mdlPitchSt"),
                     size = at("mdlSize"), decay = at("mdlDecaySec"), damping = at("mdlDamping"),
                     brightness = at("mdlBrightness"), follow = at("mdlFollow");
    ModalSettings s;
    s.preset = rounded(values, preset);
    s.modeCount = std::min(rounded(values, modes), modeCap);
    s.baseHz = value(values, base);
    s.pitchSt = value(values, pitch);
    s.size = value(values, size);
    s.decaySec = value(values, decay);
    s.damping = value(values, damping);
    s.brightness = value(values, brightness);
    s.inputGain = 1.0f;
    s.spread = 0.6f;
    s.outputGain = 1.0f;
    s.follow = value(values, follow) > 0.5f;
    s.trackedHz = trackedHz;
    return s;
}

StringSettings stringSettings(ParamValues values) {
    static const int count = at("strgCount"), root = at("strgRoot"), mask = at("strgScaleMask"), feedback = at("strgFeedback"),
                     damping = at("strgDamping"), excite = at("strgExcite");
    StringSettings s;
    s.stringCount = rounded(values, count);
    s.root = rounded(values, root);
    s.scaleMask = static_cast<std::uint16_t>(rounded(values, mask) & 0xFFF);
    s.lowestNote = 48;
    s.feedback = value(values, feedback);
    s.damping = value(values, damping);
    s.exciteQ = 25.0f;
    s.excite = value(values, excite);
    s.spread = 0.6f;
    s.outputGain = 1.0f;
    return s;
}

namespace {

// The value, or the fallback when it is not strictly between -1e30 and 1e30.
float sane(float v, float fallback) { return v > -1e30f && v < 1e30f ? v : fallback; }

}  // namespace

FormantSettings formantSettings(ParamValues values, bool follow, float f1, float f2) {
    static const int bands = at("formBands"), vowel = at("formVowel"), q = at("formQ");
    FormantSettings s;
    s.bandCount = std::clamp(static_cast<int>(std::floor(sane(raw(values, bands), 4.0f) + 0.5f)), 3, 5);
    s.vowel = std::clamp(sane(raw(values, vowel), 0.0f), 0.0f, 4.0f);
    s.follow = follow;
    s.trackedF1 = std::clamp(follow ? sane(f1, 600.0f) : 600.0f, 80.0f, 1500.0f);
    s.trackedF2 = std::clamp(follow ? sane(f2, 1200.0f) : 1200.0f, 200.0f, 4000.0f);
    s.q = std::clamp(sane(raw(values, q), 8.0f), 1.0f, 30.0f);
    return s;
}

VocoderSettings vocoderSettings(ParamValues values, float pitchHz) {
    static const int bands = at("vocBands"), carrier = at("vocCarrierHz"), follow = at("vocFollow"), noise = at("vocNoise"),
                     step = at("vocStepSt");
    VocoderSettings s;
    s.bandCount = std::clamp(static_cast<int>(std::floor(value(values, bands) + 0.5f)), 12, 24);
    s.carrierHz = std::clamp(sane(raw(values, carrier), 110.0f), 30.0f, 1000.0f);
    s.follow = value(values, follow) > 0.5f;
    const int stepSt = static_cast<int>(std::floor(value(values, step) + 0.5f));
    float tracked = pitchHz;
    if (stepSt >= 1 && pitchHz > 30.0f) {
        const float n = std::floor(12.0f * std::log2(pitchHz / 440.0f) / static_cast<float>(stepSt) + 0.5f);
        tracked = 440.0f * std::exp2(static_cast<float>(stepSt) * n / 12.0f);
        if (!std::isfinite(tracked)) tracked = 0.0f;
    }
    s.trackedHz = tracked;
    s.noise = std::clamp(sane(raw(values, noise), 0.25f), 0.0f, 1.0f);
    return s;
}

}  // namespace qm::voicefx::engine
