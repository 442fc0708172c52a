#include "voicefx/engine/engine_params.h"

#include <array>
#include <string>

namespace qm::voicefx::engine {
namespace {

// name, default, minimum, maximum, smoothing time (s), in index order.
constexpr std::array<ParamInfo, EngineParams::kCount> kParams{{
    {"dryLevel", 1, 0, 1.5, 0.02},
    {"dryMute", 0, 0, 1, 0.01},
    {"dryPan", 0, -1, 1, 0.02},
    {"grainLevel", 0.5, 0, 1.5, 0.02},
    {"grainMute", 0, 0, 1, 0.01},
    {"grainPan", 0, -1, 1, 0.02},
    {"grainDensity", 20, 1, 200, 0.05},
    {"grainSizeMs", 80, 5, 500, 0.05},
    {"grainJitter", 0.3, 0, 1, 0.05},
    {"grainPosMs", 300, 0, 8000, 0.05},
    {"grainSpray", 0.2, 0, 1, 0.05},
    {"grainPitchSt", 0, -24, 24, 0.05},
    {"grainScatterSt", 0, 0, 12, 0.05},
    {"grainPanSpread", 0.5, 0, 1, 0.05},
    {"wetLevel", 1, 0, 1.5, 0.02},
    {"harmLevel", 0, 0, 1.5, 0.02},
    {"harmMute", 0, 0, 1, 0.01},
    {"harmPan", 0, -1, 1, 0.02},
    {"harmVoices", 3, 1, 5, 0},
    {"harmInt0", 0, -24, 24, 0.05},
    {"harmInt1", 4, -24, 24, 0.05},
    {"harmInt2", 7, -24, 24, 0.05},
    {"harmInt3", -12, -24, 24, 0.05},
    {"harmInt4", 12, -24, 24, 0.05},
    {"harmDetuneCents", 12, 0, 50, 0.05},
    {"harmHumanizeCents", 6, 0, 50, 0.05},
    {"harmWindowMs", 60, 20, 120, 0.05},
    {"harmSpread", 0.7, 0, 1, 0.05},
    {"harmQuantize", 0, 0, 1, 0},
    {"harmRoot", 0, 0, 11, 0},
    {"harmScaleMask", 2741, 0, 4095, 0},
    {"dlyLevel", 0, 0, 1.5, 0.02},
    {"dlyMute", 0, 0, 1, 0.01},
    {"dlyPan", 0, -1, 1, 0.02},
    {"dlyTimeMs", 300, 20, 1500, 0.05},
    {"dlyFeedback", 0.5, 0, 1, 0.05},
    {"dlyDampHz", 6000, 500, 18000, 0.05},
    {"dlySpread", 0.5, 0, 1, 0.05},
    {"dlyDuck", 0, 0, 1, 0.05},
    {"spcLevel", 0, 0, 1.5, 0.02},
    {"spcMute", 0, 0, 1, 0.01},
    {"spcPan", 0, -1, 1, 0.02},
    {"spcSize", 0.5, 0, 1, 0.05},
    {"spcDecaySec", 2.5, 0.2, 20, 0.05},
    {"spcDamping", 0.4, 0, 1, 0.05},
    {"spcPreDelayMs", 15, 0, 200, 0.05},
    {"texLevel", 0, 0, 1.5, 0.02},
    {"texMute", 0, 0, 1, 0.01},
    {"texPan", 0, -1, 1, 0.02},
    {"texBed", 0.3, 0, 1, 0.05},
    {"texFollow", 0.7, 0, 1, 0.05},
    {"texSens", 6, 0, 20, 0.05},
    {"texColour", 0.5, 0, 1, 0.05},
    {"texBreath", 0.3, 0, 1, 0.05},
    {"texCrackle", 0, 0, 1, 0.05},
    {"spatialOn", 0, 0, 1, 0},
    {"spatialHeadphones", 0, 0, 1, 0},
    {"spatialWidth", 1, 0, 2, 0.05},
    {"spatialBassMono", 0, 0, 1, 0},
    {"freezeLevel", 0, 0, 1.5, 0.02},
    {"freezeMute", 0, 0, 1, 0.01},
    {"freezePan", 0, -1, 1, 0.02},
    {"freezeHold", 0, 0, 1, 0},
    {"freezeSegSec", 1, 0.25, 2, 0},
    {"freezeStretch", 1, 0.5, 4, 0.05},
    {"freezeReverse", 0, 0, 1, 0},
    {"freezeJitter", 0, 0, 1, 0.05},
    {"freezeWidth", 0.5, 0, 1, 0.05},
    {"spectralLevel", 0, 0, 1.5, 0.02},
    {"spectralMute", 0, 0, 1, 0.01},
    {"spectralPan", 0, -1, 1, 0.02},
    {"spectralFreeze", 0, 0, 1, 0},
    {"spectralBlur", 0, 0, 1, 0.05},
    {"spectralWidth", 0.6, 0, 1, 0.05},
    {"shimLevel", 0, 0, 1.5, 0.02},
    {"shimMute", 0, 0, 1, 0.01},
    {"shimPan", 0, -1, 1, 0.02},
    {"shimShift", 12, 0, 24, 0.05},
    {"shimFeedback", 0.5, 0, 0.85, 0.05},
    {"shimTailMs", 120, 30, 300, 0.05},
    {"shimDamping", 0.5, 0, 1, 0.05},
    {"formLevel", 0, 0, 1.5, 0.02},
    {"formMute", 0, 0, 1, 0.01},
    {"formPan", 0, -1, 1, 0.02},
    {"formVowel", 0, 0, 4, 0.05},
    {"formQ", 8, 1, 30, 0.05},
    {"formBands", 4, 3, 5, 0},
    {"formFollow", 0, 0, 1, 0},
    {"vocLevel", 0, 0, 1.5, 0.02},
    {"vocMute", 0, 0, 1, 0.01},
    {"vocPan", 0, -1, 1, 0.02},
    {"vocBands", 16, 12, 24, 0},
    {"vocCarrierHz", 110, 30, 1000, 0.05},
    {"vocFollow", 0, 0, 1, 0},
    {"vocNoise", 0.25, 0, 1, 0.05},
    {"mdlLevel", 0, 0, 1.5, 0.02},
    {"mdlMute", 0, 0, 1, 0.01},
    {"mdlPan", 0, -1, 1, 0.02},
    {"mdlPreset", 0, 0, 2, 0},
    {"mdlModes", 16, 1, 24, 0},
    {"mdlBaseHz", 220, 40, 2000, 0.05},
    {"mdlPitchSt", 0, -48, 48, 0.05},
    {"mdlSize", 1, 0.5, 2, 0.05},
    {"mdlDecaySec", 1.5, 0.05, 8, 0.05},
    {"mdlDamping", 0.4, 0, 1, 0.05},
    {"mdlBrightness", 0.5, 0, 1, 0.05},
    {"mdlFollow", 0, 0, 1, 0},
    {"strgLevel", 0, 0, 1.5, 0.02},
    {"strgMute", 0, 0, 1, 0.01},
    {"strgPan", 0, -1, 1, 0.02},
    {"strgCount", 10, 8, 12, 0},
    {"strgRoot", 0, 0, 11, 0},
    {"strgScaleMask", 2741, 0, 4095, 0},
    {"strgFeedback", 0.95, 0, 0.965, 0.05},
    {"strgDamping", 0.4, 0, 1, 0.05},
    {"strgExcite", 4, 0, 12, 0.05},
    {"satLevel", 0, 0, 1.5, 0.02},
    {"satMute", 0, 0, 1, 0.01},
    {"satPan", 0, -1, 1, 0.02},
    {"satDrive", 0.4, 0, 1, 0.05},
    {"satBias", 0.1, 0, 0.5, 0.05},
    {"satBits", 16, 3, 16, 0.05},
    {"satSrDiv", 1, 1, 32, 0.05},
    {"satToneHz", 9000, 500, 20000, 0.05},
    {"satFryDrive", 0, 0, 1, 0.05},
    {"vsLevel", 0, 0, 1.5, 0.02},
    {"vsMute", 0, 0, 1, 0.01},
    {"vsPan", 0, -1, 1, 0.02},
    {"vsSaw", 0.7, 0, 1, 0.05},
    {"vsSquare", 0.2, 0, 1, 0.05},
    {"vsSine", 0.1, 0, 1, 0.05},
    {"vsSub", 0.25, 0, 1, 0.05},
    {"vsDetuneCents", 8, 0, 50, 0.05},
    {"vsAttackMs", 12, 1, 2000, 0},
    {"vsReleaseMs", 150, 5, 4000, 0},
    {"vsGlideMs", 40, 0, 1000, 0},
    {"vsCutoffHz", 6000, 200, 16000, 0.05},
    {"vsOctave", 0, -2, 2, 0},
    {"spcMode", 0, 0, 1, 0},
    {"spcEarly", 0.6, 0, 1, 0.05},
    {"psLevel", 0, 0, 1.5, 0.02},
    {"psMute", 0, 0, 1, 0.01},
    {"psPan", 0, -1, 1, 0.02},
    {"psShiftSt", 0, -12, 12, 0.05},
    {"psFormantSt", 0, -6, 6, 0.05},
    {"grainObjects", 0, 0, 16, 0},
    {"grainObjAz", 0, -3.1415927, 3.1415927, 0.05},
    {"grainObjSpread", 1, 0, 1, 0.05},
    {"grainObjElev", 0.3, 0, 1, 0.05},
    {"grainObjDist", 2.5, 0.5, 8, 0.05},
    {"grainObjDistSpread", 0.3, 0, 1, 0.05},
    {"grainWindowSec", 4, 2, 8, 0},
    {"spatialHeadYaw", 0, -3.1415927, 3.1415927, 0.05},
    {"spatialHeadPitch", 0, -0.6, 0.9, 0.05},
    {"spatialHeadLock", 0, 0, 1, 0},
    {"spcErLevel", 0, 0, 1, 0.05},
    {"spcRoomW", 7, 2, 40, 0.1},
    {"spcRoomD", 9, 2, 40, 0.1},
    {"spcRoomH", 3.2, 2, 15, 0.1},
    {"spcAbsorb", 0.35, 0, 1, 0.1},
    {"spcSrcDist", 2, 0.5, 10, 0.1},
    {"spatialSpeakerSafe", 0, 0, 1, 0},
    {"satLowHz", 20, 20, 1500, 0.05},
    {"vocStepSt", 0, 0, 7, 0},
    {"grainSrc", 0, 0, 2, 0},
    {"spcIr", 0, 0, 2, 0},
    {"spcSlotIr", 0, 0, 1, 0},
    {"grainSlotSrc", 0, 0, 1, 0},
    {"texSlotSrc", 0, 0, 1, 0},
    {"vsSlotSrc", 0, 0, 1, 0},
    {"vsInstTransposeSt", 0, -24, 24, 0.05},
    {"vsInstQuantize", 0, 0, 1, 0},
    {"mdlSlotSrc", 0, 0, 2, 0},
    {"grainScaleType", 1, 0, 4, 0},
    {"grainScaleRoot", 0, 0, 11, 0},
    {"grainScaleMask", 2741, 0, 4095, 0},
    {"grainScaleAmount", 0, 0, 1, 0},
}};

struct Rename {
    std::string_view from;
    std::string_view to;
};

constexpr Rename kAliases[] = {
    {"grain.spread", "grainPanSpread"}, {"space.mix", "spcLevel"},   {"space.decay", "spcDecaySec"},
    {"space.size", "spcSize"},          {"dry.level", "dryLevel"},   {"level", "wetLevel"},
    {"tone", "texColour"},
};

// Group words that presets use for a layer, mapped to the parameter prefix of that layer.
constexpr Rename kGroupWords[] = {
    {"harmonizer", "harm"}, {"choir", "harm"},        {"harmonicChoir", "harm"},
    {"delay", "dly"},       {"echo", "dly"},          {"pastEcho", "dly"},
    {"space", "spc"},       {"hall", "spc"},          {"bigRoom", "spc"},
    {"shimmer", "shim"},    {"halo", "shim"},         {"spectralShimmer", "shim"},
    {"formant", "form"},    {"vowel", "form"},        {"vocoder", "voc"},
    {"modal", "mdl"},       {"body", "mdl"},          {"strings", "strg"},
    {"sympathetic", "strg"}, {"saturation", "sat"},   {"tape", "sat"},
    {"voiceSynth", "vs"},   {"synth", "vs"},          {"drone", "vs"},
    {"pitchShift", "ps"},   {"shifter", "ps"},        {"psola", "ps"},
    {"texture", "tex"},     {"air", "tex"},           {"breathTexture", "tex"},
    {"cloud", "grain"},     {"grainCloud", "grain"},
};

constexpr std::string_view kUnits[] = {"", "Ms", "Hz", "Sec", "St", "Cents"};

}  // namespace

const ParamInfo& EngineParams::at(int index) { return kParams[static_cast<std::size_t>(index)]; }

const std::unordered_map<std::string_view, int>& EngineParams::nameMap() {
    static const std::unordered_map<std::string_view, int> map = [] {
        std::unordered_map<std::string_view, int> m;
        m.reserve(kCount);
        for (int i = 0; i < kCount; ++i) m.emplace(kParams[static_cast<std::size_t>(i)].name, i);
        return m;
    }();
    return map;
}

int EngineParams::findExact(std::string_view name) {
    for (int i = 0; i < kCount; ++i)
        if (kParams[static_cast<std::size_t>(i)].name == name) return i;
    return -1;
}

int EngineParams::indexOf(std::string_view name) {
    if (const int exact = findExact(name); exact >= 0) return exact;
    for (const auto& alias : kAliases)
        if (alias.from == name) return findExact(alias.to);

    const auto dot = name.find('.');
    if (name.empty() || dot == std::string_view::npos) return -1;
    std::string_view group = name.substr(0, dot);
    const std::string_view rest = name.substr(dot + 1);
    if (rest.empty()) return -1;
    for (const auto& word : kGroupWords)
        if (word.from == group) {
            group = word.to;
            break;
        }

    std::string candidate;
    candidate.reserve(group.size() + rest.size() + 5);
    candidate.append(group).append(rest);
    char& first = candidate[group.size()];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    const std::size_t stem = candidate.size();
    for (const auto unit : kUnits) {
        candidate.resize(stem);
        candidate.append(unit);
        if (const int index = findExact(candidate); index >= 0) return index;
    }
    return -1;
}

}  // namespace qm::voicefx::engine
