#include "voicefx/engine/modulation_names.h"

#include "voicefx/engine/engine_params.h"

namespace qm::voicefx::engine {

const std::string_view ModulationSource::kFeatureNames[kFeatureCount] = {
    "loudness", "pitch", "fry", "breath", "rhythm", "voiced", "phrase", "onset", "phraseStart",
    "phraseEnd", "fryStart", "leap", "breathIn", "intensity", "centroid", "tilt", "flux"};

const std::string_view ModulationSource::kMacroNames[6] = {"size", "motion", "density", "brightness", "space", "mix"};

int parseIndexedName(std::string_view name, std::string_view prefix, int count) {
    if (name.size() != prefix.size() + 1 || name.substr(0, prefix.size()) != prefix) return -1;
    const int digit = name.back() - '0';
    return digit >= 1 && digit <= count ? digit - 1 : -1;
}

int ModulationSource::parse(std::string_view name, int n) {
    for (int i = 0; i < kFeatureCount; ++i)
        if (kFeatureNames[i] == name) return i < n ? i : -1;
    if (const int k = parseIndexedName(name, "lfo", 8); k >= 0) return n + k;
    if (const int k = parseIndexedName(name, "env", 8); k >= 0) return n + 8 + k;
    constexpr std::string_view kMacro = "macro.";
    if (name.substr(0, kMacro.size()) == kMacro)
        for (int m = 0; m < 6; ++m)
            if (name.substr(kMacro.size()) == kMacroNames[m]) return n + 16 + m;
    if (const int k = parseIndexedName(name, "seq", 4); k >= 0) return n + 24 + k;
    if (const int k = parseIndexedName(name, "lane", 4); k >= 0) return n + 28 + k;
    return -1;
}

int ModulationDestination::parse(std::string_view name) {
    const auto& map = EngineParams::nameMap();
    if (const auto it = map.find(name); it != map.end()) return it->second;
    constexpr std::string_view kRate = ".rate", kLevel = ".level";
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return -1;
    const int k = parseIndexedName(name.substr(0, dot), "lfo", 8);
    if (k < 0) return -1;
    const std::string_view key = name.substr(dot);
    if (key == kRate) return kLfoBase + 2 * k;
    if (key == kLevel) return kLfoBase + 2 * k + 1;
    return -1;
}

std::optional<std::string_view> presetEnginePrefix(std::string_view type) {
    struct Row {
        std::string_view type, prefix;
    };
    static constexpr Row kRows[] = {
        {"grainCloud", "grain"},      {"grain", "grain"},          {"harmonicChoir", "harm"},
        {"harmonizer", "harm"},       {"choir", "harm"},           {"pastEcho", "dly"},
        {"delay", "dly"},             {"echo", "dly"},             {"bigRoom", "spc"},
        {"space", "spc"},             {"hall", "spc"},             {"breathTexture", "tex"},
        {"texture", "tex"},           {"freeze", "freeze"},        {"hold", "freeze"},
        {"spectral", "spectral"},     {"spectralHold", "spectral"}, {"shimmer", "shim"},
        {"spectralShimmer", "shim"},  {"formant", "form"},         {"vowel", "form"},
        {"vocoder", "voc"},           {"modal", "mdl"},            {"modalBody", "mdl"},
        {"resonator", "mdl"},         {"strings", "strg"},         {"sympatheticStrings", "strg"},
        {"saturation", "sat"},        {"tape", "sat"},             {"voiceSynth", "vs"},
        {"synth", "vs"},              {"pitchShift", "ps"},        {"shifter", "ps"},
        {"psola", "ps"},
    };
    for (const auto& row : kRows)
        if (row.type == type) return row.prefix;
    return std::nullopt;
}

}  // namespace qm::voicefx::engine
