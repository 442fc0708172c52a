#include "ambient/style.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace ambient {
namespace {

double numberOr(const JsonValue* v, double fallback) {
    return v && v->isNumber() ? v->number : fallback;
}

std::vector<int> wholeNumbers(const JsonValue* v) {
    std::vector<int> out;
    if (!v || !v->isArray()) return out;
    for (const auto& item : v->items) {
        const double n = item.isNumber() ? item.number : 0.0;
        // Truncation toward zero; out-of-range values saturate instead of being undefined.
        const double t = std::trunc(n);
        out.push_back(std::isnan(t) ? 0 : t > 2147483647.0 ? 2147483647 : t < -2147483648.0 ? -2147483647 - 1 : static_cast<int>(t));
    }
    return out;
}

void readModulationFallback(const JsonValue& modulation, StyleDefaults& d) {
    if (const JsonValue* depth = modulation.find("depth")) d.fallbackModulationDepth = numberOr(depth->find("default"), d.fallbackModulationDepth);
    if (const JsonValue* periods = modulation.find("periods")) d.fallbackPeriods = wholeNumbers(periods);
    if (const JsonValue* walks = modulation.find("walkPeriods")) d.fallbackWalkPeriods = wholeNumbers(walks);
    if (const JsonValue* step = modulation.find("step"); step && step->isNumber()) d.fallbackStep = static_cast<int>(std::trunc(step->number));
}

void readEndingShapes(const JsonValue& shapes, std::vector<EndingShape>& out) {
    for (size_t i = 0; i < shapes.items.size(); ++i) {
        const JsonValue& value = shapes.items[i];
        EndingShape shape;
        shape.name = shapes.keys[i];
        if (const JsonValue* bars = value.find("bars")) {
            if (bars->isNumber()) shape.bars = bars->number;
            if (bars->isString()) shape.barsAsText = true;
        }
        if (const JsonValue* macros = value.find("macros"); macros && macros->isObject()) {
            for (size_t m = 0; m < macros->items.size(); ++m) {
                const JsonValue& rule = macros->items[m];
                if (!rule.isArray() || rule.items.size() < 2) continue;
                shape.rules.push_back({macros->keys[m], rule.items[0].text, rule.items[1].number});
            }
        }
        out.push_back(std::move(shape));
    }
}

}  // namespace

double lookupNamed(const NamedNumbers& list, std::string_view name, double fallback) {
    for (const auto& [key, value] : list) {
        if (key == name) return value;
    }
    return fallback;
}

void readNamedNumbers(const JsonValue& object, NamedNumbers& out, std::string_view skipped) {
    if (!object.isObject()) return;
    for (size_t i = 0; i < object.items.size(); ++i) {
        if (!skipped.empty() && object.keys[i] == skipped) continue;
        out.emplace_back(object.keys[i], object.items[i].isNumber() ? object.items[i].number : 0.0);
    }
}

bool validStyleName(const std::string& name) {
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

bool StyleDefaults::load(const std::string& folder, StyleDefaults& out, std::string& error) {
    std::string text;
    if (!readWholeFile(folder + "/_defaults.json", text)) {
        error = "_defaults.json: ";
        return false;
    }
    JsonValue root;
    std::string parseError;
    if (!parseJson(text, root, parseError)) {
        error = "_defaults.json: " + parseError;
        return false;
    }
    out = StyleDefaults{};
    const JsonValue* fallback = root.find("fallback");
    if (!fallback) {
        error = "_defaults.json: no fallback";
        return false;
    }
    out.fallbackJitter = numberOr(fallback->find("jitter"), out.fallbackJitter);
    out.fallbackDensity = numberOr(fallback->find("density"), out.fallbackDensity);
    out.fallbackSpace = numberOr(fallback->find("space"), out.fallbackSpace);
    out.fallbackRt60 = numberOr(fallback->find("rt60"), 6.0);
    if (const JsonValue* forms = fallback->find("forms")) readNamedNumbers(*forms, out.fallbackForms);
    if (const JsonValue* modulation = fallback->find("modulation")) readModulationFallback(*modulation, out);

    if (const JsonValue* tail = root.find("tail")) {
        out.tailBase = numberOr(tail->find("rt60Base"), out.tailBase);
        out.tailPerSpace = numberOr(tail->find("rt60PerSpace"), out.tailPerSpace);
        out.tailExtraDefault = numberOr(tail->find("extraDefault"), out.tailExtraDefault);
        if (const JsonValue* extra = tail->find("extra")) readNamedNumbers(*extra, out.tailExtra);
    }
    if (const JsonValue* hold = root.find("hold")) {
        readNamedNumbers(*hold, out.holdByEnding, "default");
        out.holdDefault = numberOr(hold->find("default"), out.holdDefault);
    }
    if (const JsonValue* humanize = root.find("humanize")) {
        readNamedNumbers(*humanize, out.humanizeByLayer, "default");
        out.humanizeDefault = numberOr(humanize->find("default"), out.humanizeDefault);
    }
    out.pedalEdge = numberOr(root.find("pedalEdge"), out.pedalEdge);
    if (const JsonValue* base = root.find("macroBase")) {
        if (const JsonValue* b = base->find("brightness")) {
            out.brightnessK = numberOr(b->find("k"), out.brightnessK);
            out.brightnessSlope = numberOr(b->find("slope"), out.brightnessSlope);
            out.brightnessTensionK = numberOr(b->find("tensionK"), out.brightnessTensionK);
        }
        if (const JsonValue* s = base->find("space")) out.spaceEnergyK = numberOr(s->find("energyK"), out.spaceEnergyK);
        if (const JsonValue* m = base->find("motion")) {
            out.motionBase = numberOr(m->find("base"), out.motionBase);
            out.motionSlope = numberOr(m->find("slope"), out.motionSlope);
        }
        if (const JsonValue* t = base->find("tension")) {
            out.tensionCurve = numberOr(t->find("curve"), out.tensionCurve);
            out.tensionChord = numberOr(t->find("chord"), out.tensionChord);
        }
    }
    if (const JsonValue* shapes = root.find("endingShape"); shapes && shapes->isObject()) readEndingShapes(*shapes, out.endingShapes);
    return true;
}

void FormPlan::fromJson(const JsonValue& templates, std::vector<FormTemplate>& forms) {
    if (!templates.isObject()) return;
    for (size_t i = 0; i < templates.items.size(); ++i) {
        FormTemplate form;
        form.name = templates.keys[i];
        const JsonValue& list = templates.items[i];
        if (list.isArray()) {
            for (const JsonValue& item : list.items) {
                SectionTemplate section;
                if (const JsonValue* v = item.find("name"); v && v->isString()) section.name = v->text;
                if (const JsonValue* v = item.find("letter"); v && v->isString()) section.letter = v->text;
                section.fraction = numberOr(item.find("frac"), 0.0);
                section.energy = numberOr(item.find("energy"), 0.0);
                section.chordBars = wholeNumbers(item.find("chordBars"));
                section.density = numberOr(item.find("density"), 0.0);
                if (const JsonValue* t = item.find("tension"); t && t->isArray() && t->items.size() >= 2) {
                    section.tensionStart = t->items[0].number;
                    section.tensionEnd = t->items[1].number;
                }
                form.sections.push_back(std::move(section));
            }
        }
        forms.push_back(std::move(form));
    }
}

const FormTemplate* Style::formTemplate(std::string_view formName) const {
    for (const auto& form : formTemplates) {
        if (form.name == formName) return &form;
    }
    return nullptr;
}

bool readStyleFile(const std::string& folder, const std::string& styleName, JsonValue& root, std::string& error) {
    if (!validStyleName(styleName)) {
        error = "bad style name";
        return false;
    }
    std::string text;
    if (!readWholeFile(folder + "/" + styleName + ".json", text)) {
        error = "style not found: " + styleName;
        return false;
    }
    return parseJson(text, root, error);
}

bool Style::fromJson(const std::string& folder, const std::string& styleName, Style& out, std::string& error) {
    JsonValue root;
    if (!readStyleFile(folder, styleName, root, error)) return false;

    out = Style{};
    if (!StyleDefaults::load(folder, out, error)) return false;

    out.name = styleName;
    if (const JsonValue* v = root.find("name"); v && v->isString()) out.name = v->text;
    if (const JsonValue* v = root.find("ending"); v && v->isString()) out.ending = v->text;
    if (const JsonValue* v = root.find("mood"); v && v->isString()) out.mood = v->text;
    if (const JsonValue* v = root.find("loudness")) {
        out.hasLoudness = true;
        out.loudness = numberOr(v, -18.0);
    }
    out.roots = wholeNumbers(root.find("roots"));
    if (const JsonValue* v = root.find("modes"); v && v->isArray()) {
        for (const auto& item : v->items) out.modes.push_back(item.isString() ? item.text : std::string());
    }
    out.tempo = numberOr(root.find("tempo"), 60.0);
    if (const JsonValue* v = root.find("density")) {
        out.hasDensity = true;
        out.density = numberOr(v, 1.0);
    }
    out.brightness = numberOr(root.find("brightness"), 0.0);
    if (const JsonValue* v = root.find("space")) {
        out.hasSpace = true;
        out.space = numberOr(v, 0.6);
    }
    out.pedal = numberOr(root.find("pedal"), 0.0);
    out.modulationChance = numberOr(root.find("modChance"), 0.0);
    if (const JsonValue* v = root.find("jitter")) {
        out.hasJitter = true;
        out.jitter = numberOr(v, 0.1);
    }
    if (const JsonValue* v = root.find("forms")) {
        out.hasForms = true;
        readNamedNumbers(*v, out.forms);
    }
    if (const JsonValue* engine = root.find("engine")) out.reverbDecay = numberOr(engine->find("reverbDecay"), 0.0);
    if (const JsonValue* modulation = root.find("modulation")) {
        out.hasModulation = true;
        if (const JsonValue* depth = modulation->find("depth")) {
            out.modulationDepth = numberOr(depth->find("default"), 0.06);
            readNamedNumbers(*depth, out.depthByMacro, "default");
        }
        out.periods = wholeNumbers(modulation->find("periods"));
        out.walkPeriods = wholeNumbers(modulation->find("walkPeriods"));
        const JsonValue* step = modulation->find("step");
        out.step = step && step->isNumber() ? static_cast<int>(std::trunc(step->number)) : 8;
    }

    if (const JsonValue* templates = root.find("sectionTemplates")) {
        FormPlan::fromJson(*templates, out.formTemplates);
        return true;
    }
    std::string templatesText;
    if (!readWholeFile(folder + "/_templates.json", templatesText)) {
        error = "templates: ";
        return false;
    }
    JsonValue templatesRoot;
    std::string parseError;
    if (!parseJson(templatesText, templatesRoot, parseError)) {
        error = "templates: " + parseError;
        return false;
    }
    FormPlan::fromJson(templatesRoot, out.formTemplates);
    return true;
}

std::string StyleLibrary::resolveStylesDir(const std::string& relative, const std::string& hint) {
    namespace fs = std::filesystem;
    const bool absolute = !relative.empty() && (relative[0] == '/' || relative[0] == '\\' ||
                                                (relative.size() >= 2 && relative[1] == ':'));
    std::error_code ec;
    std::vector<std::string> starts;
    const fs::path cwd = fs::current_path(ec);
    if (!ec && !cwd.empty()) starts.push_back(cwd.string());
    if (!hint.empty()) starts.push_back(hint);
    for (const auto& start : starts) {
        fs::path d = start;
        for (int level = 0; level < 8; ++level) {
            const fs::path candidate = absolute ? fs::path(relative) : d / relative;
            std::error_code statError;
            if (fs::exists(fs::symlink_status(candidate, statError)) && !statError) return candidate.string();
            const fs::path parent = d.parent_path();
            if (parent == d) break;
            d = parent;
        }
    }
    return {};
}

}  // namespace ambient
