#include "voicefx/engine/modulator_set.h"

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/expression.h"
#include "voicefx/engine/modulation_names.h"
#include "voicefx/engine/number_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::voicefx::engine {
namespace {

struct MacroRouteRow {
    int macro;
    std::string_view parameter;
    float amount;
};

constexpr MacroRouteRow kDefaultMacroRoutes[] = {
    {0, "grainSizeMs", 0.35f},   {0, "mdlSize", 0.3f},          {0, "spcSize", 0.3f},
    {1, "grainJitter", 0.5f},    {1, "grainSpray", 0.4f},       {1, "dlySpread", 0.4f},
    {1, "vsDetuneCents", 0.3f},  {2, "grainDensity", 0.35f},    {2, "texBed", 0.4f},
    {3, "mdlBrightness", 0.5f},  {3, "satToneHz", 0.35f},       {3, "vsCutoffHz", 0.3f},
    {3, "dlyDampHz", 0.35f},     {3, "texColour", 0.5f},        {3, "spcDamping", -0.4f},
    {3, "grainPitchSt", 0.1f},   {3, "harmHumanizeCents", 0.1f}, {4, "spcLevel", 0.4f},
    {4, "spcDecaySec", 0.25f},   {4, "spcSize", 0.2f},          {5, "wetLevel", 0.5f},
};

const JsonValue* objectMember(const JsonValue& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    return v && v->kind == JsonValue::Object ? v : nullptr;
}

const JsonValue* arrayMember(const JsonValue& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    return v && v->kind == JsonValue::Array ? v : nullptr;
}

const std::string* stringMember(const JsonValue& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    return v && v->kind == JsonValue::String ? &v->text : nullptr;
}

void readFloat(const JsonValue& o, std::string_view key, float& field) { field = narrowToFloat(o.numberOr(key, field)); }

void readBool(const JsonValue& o, std::string_view key, bool& field) {
    const JsonValue* v = o.find(key);
    if (v && v->kind == JsonValue::Bool) field = v->boolean;
}

// Only the boolean false disables.
bool enabledOf(const JsonValue& o) {
    const JsonValue* v = o.find("enabled");
    return !(v && v->kind == JsonValue::Bool && !v->boolean);
}

// A number in an integer field: limited to the 32-bit range, then truncated toward zero.
void readInt(const JsonValue& o, std::string_view key, std::int32_t& field, double lo, double hi) {
    const double v = o.numberOr(key, std::numeric_limits<double>::quiet_NaN());
    if (std::isfinite(v)) field = static_cast<std::int32_t>(std::trunc(std::clamp(v, lo, hi)));
}

void readSource(const JsonValue& o, std::string_view key, std::int32_t& field, int featureCount) {
    if (const std::string* name = stringMember(o, key)) field = ModulationSource::parse(*name, featureCount);
}

template <std::size_t N>
void readNumbers(const JsonValue& o, std::string_view key, std::array<float, N>& values) {
    const JsonValue* list = arrayMember(o, key);
    if (!list) return;
    for (std::size_t i = 0; i < std::min(list->items.size(), N); ++i) {
        const JsonValue& e = list->items[i];
        values[i] = e.kind == JsonValue::Number && std::isfinite(e.number) ? narrowToFloat(e.number) : 0.0f;
    }
}

// The position of the member's string among the names; a string not among them gives other, a
// missing or non-string member leaves the field.
template <typename Field, std::size_t N>
void readChoice(const JsonValue& o, std::string_view key, const std::string_view (&names)[N], Field& field, Field other) {
    const std::string* text = stringMember(o, key);
    if (!text) return;
    field = other;
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == *text) field = static_cast<Field>(i);
}

constexpr std::string_view kShapes[] = {"sine", "tri", "saw", "square", "sh", "smooth"};
constexpr std::string_view kModes[] = {"adsr"};
constexpr std::string_view kCurves[] = {"linear", "exp", "log", "sqrt", "s", "stepped", "custom8"};
constexpr std::string_view kGates[] = {"always", "voiced", "phrase"};
constexpr std::string_view kEases[] = {"linear", "smooth", "hold"};

void readLfo(const JsonValue& e, MatrixLfo& l, int n) {
    l = MatrixLfo{};
    l.enabled = enabledOf(e);
    readChoice(e, "shape", kShapes, l.shape, LfoShape::Sine);
    readFloat(e, "rateHz", l.rateHz);
    readSource(e, "syncTo", l.syncSource, n);
    readFloat(e, "syncMul", l.syncMultiplier);
    readFloat(e, "level", l.level);
    readFloat(e, "phase", l.phase);
    readBool(e, "bipolar", l.bipolar);
}

void readEnvelope(const JsonValue& e, MatrixEnvelope& v, int n) {
    v = MatrixEnvelope{};
    v.enabled = enabledOf(e);
    readChoice(e, "mode", kModes, v.mode, EnvelopeMode::Follower);
    readSource(e, "input", v.inputSource, n);
    readFloat(e, "attackMs", v.attackMs);
    readFloat(e, "decayMs", v.decayMs);
    readFloat(e, "sustain", v.sustain);
    readFloat(e, "releaseMs", v.releaseMs);
}

void readSequencer(const JsonValue& e, MatrixSequencer& q, int n) {
    q = MatrixSequencer{};
    q.enabled = enabledOf(e);
    readInt(e, "steps", q.steps, 1, MatrixSequencer::kMaxSteps);
    readFloat(e, "rateHz", q.rateHz);
    readSource(e, "syncTo", q.syncSource, n);
    readFloat(e, "syncMul", q.syncMultiplier);
    readFloat(e, "glideMs", q.glideMs);
    readBool(e, "bipolar", q.bipolar);
    readNumbers(e, "values", q.values);
    readNumbers(e, "probs", q.probabilities);
}

void readLane(const JsonValue& e, MatrixLane& l, int n) {
    l = MatrixLane{};
    l.enabled = enabledOf(e);
    readFloat(e, "lengthSec", l.lengthSec);
    readBool(e, "loop", l.loop);
    readBool(e, "bipolar", l.bipolar);
    readSource(e, "restartOn", l.restartSource, n);
    readFloat(e, "random", l.random);
    if (const JsonValue* keys = arrayMember(e, "keys")) {
        const std::size_t count = std::min<std::size_t>(keys->items.size(), MatrixLane::kMaxKeys);
        l.keyCount = static_cast<std::int32_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const JsonValue& k = keys->items[i];
            auto& key = l.keys[i];
            readFloat(k, "t", key.t);
            readFloat(k, "v", key.v);
            readChoice(k, "ease", kEases, key.ease, std::uint8_t{0});
        }
    }
}

// Resets and reads the records of a listed modulator kind by position; elements that are not
// objects leave their record as it was.
template <typename Record, std::size_t N, typename Read>
void readModulators(const JsonValue& section, std::string_view key, std::array<Record, N>& records, int n, Read read) {
    const JsonValue* list = arrayMember(section, key);
    if (!list) return;
    for (std::size_t i = 0; i < std::min(list->items.size(), N); ++i)
        if (list->items[i].kind == JsonValue::Object) read(list->items[i], records[i], n);
}

// The pool position of a parameter destination named exactly so (the last one), appending one
// when there is none; -1 when the pool is full.
int destinationFor(ModulationState& s, const std::string& name) {
    for (int d = s.destinationCount - 1; d >= 0; --d)
        if (s.destinations[static_cast<std::size_t>(d)].name == name) return d;
    if (s.destinationCount >= ModulationState::kMaxDestinations) return -1;
    auto& dest = s.destinations[static_cast<std::size_t>(s.destinationCount)];
    dest = MatrixDestination{name, 0.0f, -1.0f, 1.0f, 30.0f, {}};
    return s.destinationCount++;
}

void readRoute(ModulationState& s, const JsonValue& e) {
    if (e.kind != JsonValue::Object) return;
    const std::string* src = stringMember(e, "src");
    const std::string* dst = stringMember(e, "dst");
    if (!src || !dst) return;
    const int n = s.nExt;
    const int source = ModulationSource::parse(*src, n);
    const int target = ModulationDestination::parse(*dst);
    if (source < 0 || target < 0) return;

    MatrixRoute r;
    r.source = source;
    r.enabled = enabledOf(e);
    readFloat(e, "amount", r.amount);
    readChoice(e, "curve", kCurves, r.curve, RouteCurve::Linear);
    if (const JsonValue* expr = e.find("expr")) {
        if (expr->kind != JsonValue::String || !Expression::parse(expr->text, r.expression)) return;
        r.curve = RouteCurve::Expr;
        r.expressionText = expr->text;
    }
    readInt(e, "steps", r.steps, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    readNumbers(e, "custom", r.custom);
    readFloat(e, "riseMs", r.riseMs);
    readFloat(e, "fallMs", r.fallMs);
    readFloat(e, "min", r.minimum);
    readFloat(e, "max", r.maximum);
    readBool(e, "invert", r.invert);
    readChoice(e, "gate", kGates, r.gate, RouteGate::Always);
    if (const std::string* depth = stringMember(e, "depthSrc")) {
        r.depthSource = ModulationSource::parse(*depth, n);
        r.depthAmount = narrowToFloat(e.numberOr("depthAmount", 0.0));
    }
    r.macroSource = src->starts_with("macro.");

    if (target < ModulationDestination::kLfoBase) {
        const int d = destinationFor(s, *dst);
        if (d < 0) return;
        r.destination = d;
    } else {
        r.destination = target - ModulationDestination::kLfoBase + 256;
    }
    s.routes[static_cast<std::size_t>(s.routeCount++)] = std::move(r);
}

}  // namespace

void ModulatorSet::fromJson(ModulationState& state, const JsonValue& preset) {
    const JsonValue* authored = objectMember(preset, "authored");
    const JsonValue* section = authored ? objectMember(*authored, "modulation") : nullptr;
    if (!section || state.nExt < ModulationSource::kFeatureCount) return;
    const int n = state.nExt;
    readModulators(*section, "lfos", state.lfos, n, readLfo);
    readModulators(*section, "envs", state.envelopes, n, readEnvelope);
    readModulators(*section, "sequencers", state.sequencers, n, readSequencer);
    readModulators(*section, "lanes", state.lanes, n, readLane);
    if (const JsonValue* routes = arrayMember(*section, "routes"))
        for (const JsonValue& e : routes->items) {
            if (state.routeCount >= ModulationState::kMaxRoutes) break;
            readRoute(state, e);
        }
}

int ModulationState::addMacroRoute(int macro, int destination, float amount, RouteCurve curveKind, float minimum,
                                   float maximum) {
    if (macro < 0 || macro >= kMacros || routeCount >= kMaxRoutes) return -1;
    MatrixRoute r;
    r.source = nExt + 16 + macro;
    r.destination = destination;
    r.amount = amount;
    r.curve = curveKind;
    r.minimum = minimum;
    r.maximum = maximum;
    routes[static_cast<std::size_t>(routeCount)] = std::move(r);
    return routeCount++;
}

int ModulationState::addDefaultMacroRoutes() {
    std::array<bool, 6> used{};
    for (int r = 0; r < routeCount; ++r) {
        const auto& route = routes[static_cast<std::size_t>(r)];
        if (!route.enabled) continue;
        for (int m = 0; m < 6; ++m)
            if (route.source == nExt + 16 + m || route.depthSource == nExt + 16 + m) used[static_cast<std::size_t>(m)] = true;
    }
    std::array<bool, 6> received{};
    for (const auto& row : kDefaultMacroRoutes) {
        if (used[static_cast<std::size_t>(row.macro)] || EngineParams::indexOf(row.parameter) < 0 ||
            routeCount >= kMaxRoutes || destinationCount >= kMaxDestinations)
            continue;
        const int d = destinationCount++;
        destinations[static_cast<std::size_t>(d)] = MatrixDestination{std::string(row.parameter), 0.0f, -1.0f, 1.0f, 30.0f, {}};
        const int r = addMacroRoute(row.macro, d, row.amount, RouteCurve::Linear, -1.0f, 1.0f);
        routes[static_cast<std::size_t>(r)].macroSource = true;
        received[static_cast<std::size_t>(row.macro)] = true;
    }
    return static_cast<int>(std::count(received.begin(), received.end(), true));
}

}  // namespace qm::voicefx::engine
