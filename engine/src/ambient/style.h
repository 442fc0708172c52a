#pragma once
// Styles: the recipe a piece is planned from, read from <name>.json merged over the shared
// _defaults.json, with section templates from the style or from _templates.json.

#include "ambient/json_value.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambient {

using NamedNumbers = std::vector<std::pair<std::string, double>>;

// The first pair with exactly this name, else the default.
double lookupNamed(const NamedNumbers& list, std::string_view name, double fallback);

struct MacroRule {
    std::string macro;
    std::string shape;  // "mul", "toward", "toward1"; other texts are kept and ignored
    double amount = 0.0;
};

struct EndingShape {
    std::string name;
    double bars = 0.0;
    bool barsAsText = false;  // span the planner's transition length instead of a bar count
    std::vector<MacroRule> rules;
};

struct SectionTemplate {
    std::string name;
    std::string letter;
    double fraction = 0.0;
    double energy = 0.0;
    std::vector<int> chordBars;
    double density = 0.0;
    double tensionStart = 0.0;
    double tensionEnd = 0.0;
};

struct FormTemplate {
    std::string name;
    std::vector<SectionTemplate> sections;
};

struct StyleDefaults {
    double fallbackJitter = 0.1;
    double fallbackDensity = 1.0;
    double fallbackSpace = 0.6;
    double fallbackRt60 = 6.0;
    NamedNumbers fallbackForms;
    double fallbackModulationDepth = 0.06;
    std::vector<int> fallbackPeriods;
    std::vector<int> fallbackWalkPeriods;
    int fallbackStep = 8;
    double tailBase = 0.7;
    double tailPerSpace = 0.6;
    double tailExtraDefault = 4.0;
    NamedNumbers tailExtra;
    double holdDefault = 0.6;
    NamedNumbers holdByEnding;
    double humanizeDefault = 0.06;
    NamedNumbers humanizeByLayer;
    double pedalEdge = 0.9;
    double brightnessK = 0.6;
    double brightnessSlope = 0.8;
    double brightnessTensionK = 0.15;
    double spaceEnergyK = 0.12;
    double motionBase = 0.2;
    double motionSlope = 0.5;
    double tensionCurve = 0.7;
    double tensionChord = 0.3;
    std::vector<EndingShape> endingShapes;

    static bool load(const std::string& folder, StyleDefaults& out, std::string& error);
};

struct Style : StyleDefaults {
    std::string name;
    std::string ending;
    std::string mood;
    double loudness = -18.0;
    bool hasLoudness = false;
    std::vector<int> roots;
    std::vector<std::string> modes;
    double tempo = 60.0;
    double density = 1.0;
    bool hasDensity = false;
    double brightness = 0.0;
    double space = 0.6;
    bool hasSpace = false;
    double pedal = 0.0;
    double modulationChance = 0.0;
    double jitter = 0.1;
    bool hasJitter = false;
    NamedNumbers forms;
    bool hasForms = false;
    double reverbDecay = 0.0;
    bool hasModulation = false;
    double modulationDepth = 0.06;
    NamedNumbers depthByMacro;
    std::vector<int> periods;
    std::vector<int> walkPeriods;
    int step = 8;
    std::vector<FormTemplate> formTemplates;

    const FormTemplate* formTemplate(std::string_view formName) const;

    // The values the planner uses: the style's own where it has one, else the fallback's.
    double effectiveJitter() const { return hasJitter ? jitter : fallbackJitter; }
    double effectiveDensity() const { return hasDensity ? density : fallbackDensity; }
    double effectiveSpace() const { return hasSpace ? space : fallbackSpace; }
    const NamedNumbers& effectiveForms() const { return hasForms ? forms : fallbackForms; }
    double effectiveModulationDepth() const { return hasModulation ? modulationDepth : fallbackModulationDepth; }
    int effectiveStep() const { return hasModulation ? step : fallbackStep; }
    const std::vector<int>& effectivePeriods() const { return hasModulation && !periods.empty() ? periods : fallbackPeriods; }
    const std::vector<int>& effectiveWalkPeriods() const {
        return hasModulation && !walkPeriods.empty() ? walkPeriods : fallbackWalkPeriods;
    }
    double effectiveReverbDecay() const { return reverbDecay != 0.0 ? reverbDecay : fallbackRt60; }

    static bool fromJson(const std::string& folder, const std::string& styleName, Style& out, std::string& error);
};

namespace FormPlan {
void fromJson(const JsonValue& templates, std::vector<FormTemplate>& forms);
}

void readNamedNumbers(const JsonValue& object, NamedNumbers& out, std::string_view skipped = {});
bool readWholeFile(const std::string& path, std::string& out);
// Letters and digits of the C locale, '-' and '_' only: a style name never leaves its folder.
bool validStyleName(const std::string& name);
// Checks the name, reads <folder>/<name>.json and parses it: false with "bad style name",
// "style not found: <name>" or the parser's text.
bool readStyleFile(const std::string& folder, const std::string& styleName, JsonValue& root, std::string& error);

// Searches `relative` from the working folder and then from `hint`, each and up to seven of its
// ancestors; the first candidate that exists is returned, else the empty text.
namespace StyleLibrary {
std::string resolveStylesDir(const std::string& relative, const std::string& hint);
}

}  // namespace ambient
