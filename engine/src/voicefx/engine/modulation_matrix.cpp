#include "voicefx/engine/modulation_matrix.h"

#include "voicefx/engine/json_value.h"
#include "voicefx/engine/number_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace qm::voicefx::engine {
namespace {

constexpr std::string_view kCurveNames[] = {"linear", "exp", "log", "sqrt", "s", "stepped", "custom8", "expr"};
constexpr std::string_view kGateNames[] = {"always", "voiced", "phrase"};
constexpr std::string_view kShapeNames[] = {"sine", "tri", "saw", "square", "sh", "smooth"};
constexpr std::string_view kModeNames[] = {"adsr", "follower"};

// A document number landing in an integer field: limited to the field's range, then truncated
// toward zero, so no value converts out of range.
std::int32_t toInt(double v, double lo = std::numeric_limits<std::int32_t>::min(),
                   double hi = std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// A seed: the low 32 bits of the whole number, worked out in floating point so that any finite
// number gives a defined seed.
std::int32_t seedOr(const JsonValue& o, std::string_view key, std::int32_t fallback) {
    const double v = o.numberOr(key, std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(v)) return fallback;
    double low = std::fmod(std::trunc(v), 4294967296.0);
    if (low < 0.0) low += 4294967296.0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(low));
}

std::int32_t intOr(const JsonValue& o, std::string_view key, std::int32_t fallback) {
    const JsonValue* v = o.find(key);
    return v && v->kind == JsonValue::Number && std::isfinite(v->number) ? toInt(v->number) : fallback;
}

float floatOr(const JsonValue& o, std::string_view key, float fallback) {
    return narrowToFloat(o.numberOr(key, fallback));
}

bool boolOr(const JsonValue& o, std::string_view key, bool fallback) {
    const JsonValue* v = o.find(key);
    return v && v->kind == JsonValue::Bool ? v->boolean : fallback;
}

std::string stringOr(const JsonValue& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    return v && v->kind == JsonValue::String ? v->text : std::string();
}

// Position of the member's string among the names: a missing or non-string member gives the
// fallback, an unknown name gives unknownCode.
template <std::size_t N>
std::uint8_t codeOf(const JsonValue& o, std::string_view key, const std::string_view (&names)[N], std::uint8_t fallback,
                    std::uint8_t unknownCode) {
    const JsonValue* v = o.find(key);
    if (!v || v->kind != JsonValue::String) return fallback;
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == v->text) return static_cast<std::uint8_t>(i);
    return unknownCode;
}

const JsonValue* arrayMember(const JsonValue& o, std::string_view key) {
    const JsonValue* v = o.find(key);
    return v && v->kind == JsonValue::Array ? v : nullptr;
}

float elementNumber(const JsonValue& v) {
    return v.kind == JsonValue::Number && std::isfinite(v.number) ? narrowToFloat(v.number) : 0.0f;
}

void readDestination(const JsonValue& e, MatrixDestination& d) {
    d.name = stringOr(e, "name");
    d.base = floatOr(e, "base", 0.0f);
    d.minimum = floatOr(e, "min", 0.0f);
    d.maximum = floatOr(e, "max", 1.0f);
    d.tauMs = floatOr(e, "tauMs", 20.0f);
    d.extras = e.extraMembersText({"name", "base", "min", "max", "tauMs"});
}

void readRoute(const JsonValue& e, MatrixRoute& r) {
    r.enabled = boolOr(e, "enabled", true);
    r.source = intOr(e, "src", 0);
    r.destination = intOr(e, "dst", 0);
    r.amount = floatOr(e, "amount", 1.0f);
    r.curve = static_cast<RouteCurve>(codeOf(e, "curve", kCurveNames, 0, 0));
    r.steps = intOr(e, "steps", 8);
    if (r.curve == RouteCurve::Expr) {
        r.expressionText = stringOr(e, "expr");
        if (!Expression::parse(r.expressionText, r.expression)) {
            r.curve = RouteCurve::Linear;
            r.expressionText.clear();
        }
    }
    if (const JsonValue* custom = arrayMember(e, "custom"))
        for (std::size_t i = 0; i < std::min<std::size_t>(custom->items.size(), r.custom.size()); ++i)
            r.custom[i] = elementNumber(custom->items[i]);
    r.riseMs = floatOr(e, "riseMs", 0.0f);
    r.fallMs = floatOr(e, "fallMs", 0.0f);
    r.minimum = floatOr(e, "min", -1.0f);
    r.maximum = floatOr(e, "max", 1.0f);
    r.invert = boolOr(e, "invert", false);
    r.gate = static_cast<RouteGate>(codeOf(e, "gate", kGateNames, 0, 0));
    r.depthSource = intOr(e, "depthSrc", -1);
    r.depthAmount = floatOr(e, "depthAmount", 0.0f);
    r.extras = e.extraMembersText({"enabled", "src", "dst", "amount", "curve", "steps", "custom", "riseMs", "fallMs",
                                   "min", "max", "invert", "gate", "depthSrc", "depthAmount", "expr"});
}

void readLfo(const JsonValue& e, MatrixLfo& l) {
    l.enabled = boolOr(e, "enabled", false);
    l.shape = static_cast<LfoShape>(codeOf(e, "shape", kShapeNames, 0, 0));
    l.rateHz = floatOr(e, "rateHz", 1.0f);
    l.syncSource = intOr(e, "syncSrc", -1);
    l.syncMultiplier = floatOr(e, "syncMul", 1.0f);
    l.level = floatOr(e, "level", 1.0f);
    l.phase = floatOr(e, "phase", 0.0f);
    l.bipolar = boolOr(e, "bipolar", true);
    l.extras = e.extraMembersText({"enabled", "shape", "rateHz", "syncSrc", "syncMul", "level", "phase", "bipolar"});
}

void readEnvelope(const JsonValue& e, MatrixEnvelope& v) {
    v.enabled = boolOr(e, "enabled", false);
    v.mode = static_cast<EnvelopeMode>(codeOf(e, "mode", kModeNames, 1, 1));
    v.inputSource = intOr(e, "inputSrc", -1);
    v.attackMs = floatOr(e, "attackMs", 10.0f);
    v.decayMs = floatOr(e, "decayMs", 100.0f);
    v.sustain = floatOr(e, "sustain", 0.7f);
    v.releaseMs = floatOr(e, "releaseMs", 200.0f);
    v.extras = e.extraMembersText({"enabled", "mode", "inputSrc", "attackMs", "decayMs", "sustain", "releaseMs"});
}

void readSequencer(const JsonValue& e, MatrixSequencer& s) {
    s.enabled = boolOr(e, "enabled", false);
    s.steps = toInt(e.numberOr("steps", 8.0), 1, MatrixSequencer::kMaxSteps);
    s.rateHz = floatOr(e, "rateHz", 4.0f);
    s.syncSource = intOr(e, "syncSrc", -1);
    s.syncMultiplier = floatOr(e, "syncMul", 1.0f);
    s.glideMs = floatOr(e, "glideMs", 0.0f);
    s.bipolar = boolOr(e, "bipolar", false);
    if (const JsonValue* values = arrayMember(e, "values"))
        for (std::size_t i = 0; i < std::min<std::size_t>(values->items.size(), s.values.size()); ++i)
            s.values[i] = elementNumber(values->items[i]);
    if (const JsonValue* probs = arrayMember(e, "probs"))
        for (std::size_t i = 0; i < std::min<std::size_t>(probs->items.size(), s.probabilities.size()); ++i)
            s.probabilities[i] = elementNumber(probs->items[i]);
    s.extras = e.extraMembersText(
        {"enabled", "steps", "rateHz", "syncSrc", "syncMul", "glideMs", "bipolar", "values", "probs"});
}

void readLane(const JsonValue& e, MatrixLane& l) {
    l.enabled = boolOr(e, "enabled", false);
    l.lengthSec = floatOr(e, "lengthSec", 4.0f);
    l.loop = boolOr(e, "loop", true);
    l.bipolar = boolOr(e, "bipolar", false);
    l.restartSource = intOr(e, "restartSrc", -1);
    l.random = floatOr(e, "random", 0.0f);
    if (const JsonValue* keys = arrayMember(e, "keys")) {
        const std::size_t n = std::min<std::size_t>(keys->items.size(), MatrixLane::kMaxKeys);
        l.keyCount = static_cast<std::int32_t>(n);
        for (std::size_t i = 0; i < n; ++i) {
            const JsonValue& k = keys->items[i];
            l.keys[i].t = floatOr(k, "t", 0.0f);
            l.keys[i].v = floatOr(k, "v", 0.0f);
            l.keys[i].ease = static_cast<std::uint8_t>(toInt(k.numberOr("ease", 0.0), 0, 2));
        }
    }
    l.extras = e.extraMembersText({"enabled", "lengthSec", "loop", "bipolar", "restartSrc", "random", "keys"});
}

void readMacro(const JsonValue& e, MatrixMacro& m) {
    m.name = stringOr(e, "name");
    m.value = floatOr(e, "value", 0.0f);
    m.extras = e.extraMembersText({"name", "value"});
}

// Fills records from the first elements of an array member; elements beyond capacity are ignored
// and elements that are not objects read as empty objects (all defaults).
template <typename Record, std::size_t N, typename Read>
void readList(const JsonValue& doc, std::string_view key, std::array<Record, N>& records, Read read) {
    const JsonValue* list = arrayMember(doc, key);
    if (!list) return;
    for (std::size_t i = 0; i < std::min(list->items.size(), N); ++i) read(list->items[i], records[i]);
}

}  // namespace

const char* routeCurveName(RouteCurve curve) {
    const auto i = static_cast<std::size_t>(curve);
    return i < std::size(kCurveNames) ? kCurveNames[i].data() : "linear";
}

bool ModulationMatrix::fromJson(std::string_view text, ModulationState& state, std::string* error) {
    auto fail = [&](const char* message) {
        if (error) *error = message;
        return false;
    };
    JsonValue doc;
    if (!JsonValue::parse(text, doc) || doc.kind != JsonValue::Object) return fail("malformed JSON");
    const JsonValue* dest = arrayMember(doc, "dest");
    const JsonValue* routes = arrayMember(doc, "routes");
    if ((dest && dest->items.size() > ModulationState::kMaxDestinations) ||
        (routes && routes->items.size() > ModulationState::kMaxRoutes))
        return fail("too many destinations or routes");
    const double nExt = doc.numberOr("nExt", 0.0);
    if (nExt < 0.0 || nExt > ModulationState::kMaxExternal) return fail("bad nExt");

    auto fresh = std::make_unique<ModulationState>();
    ModulationState& s = *fresh;
    s.version = intOr(doc, "version", 1);
    s.seed = seedOr(doc, "seed", 1);
    s.nExt = toInt(nExt);
    s.voicedSource = intOr(doc, "voicedSrc", -1);
    s.phraseSource = intOr(doc, "phraseSrc", -1);
    if (const JsonValue* flags = arrayMember(doc, "extBipolar"))
        for (std::size_t i = 0; i < std::min<std::size_t>(flags->items.size(), ModulationState::kMaxExternal); ++i) {
            const JsonValue& f = flags->items[i];
            s.externalBipolar[i] = (f.kind == JsonValue::Number && f.number != 0.0) || (f.kind == JsonValue::Bool && f.boolean);
        }
    s.extras = doc.extraMembersText({"version", "seed", "nExt", "voicedSrc", "phraseSrc", "extBipolar", "dest", "routes",
                                     "lfo", "env", "macros", "seq", "lane"});
    if (dest) {
        s.destinationCount = static_cast<std::int32_t>(dest->items.size());
        for (std::size_t i = 0; i < dest->items.size(); ++i) readDestination(dest->items[i], s.destinations[i]);
    }
    if (routes) {
        s.routeCount = static_cast<std::int32_t>(routes->items.size());
        for (std::size_t i = 0; i < routes->items.size(); ++i) readRoute(routes->items[i], s.routes[i]);
    }
    readList(doc, "lfo", s.lfos, readLfo);
    readList(doc, "env", s.envelopes, readEnvelope);
    readList(doc, "seq", s.sequencers, readSequencer);
    readList(doc, "lane", s.lanes, readLane);
    readList(doc, "macros", s.macros, readMacro);
    ModulationState::assign(state, s);
    return true;
}

}  // namespace qm::voicefx::engine
