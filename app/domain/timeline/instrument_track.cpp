#include "timeline/instrument_track.h"

#include <algorithm>
#include <cmath>

namespace qm::timeline {
namespace {

using Json = nlohmann::ordered_json;

// Thrown inside the readers only, to fail the whole read; never escapes them.
struct ReadFailure {};

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absent(const Json* v) { return !v || v->is_null(); }

// A number, 0 when absent or null; any other kind fails the read.
double numberOrZero(const Json& object, const char* key, double whenAbsent = 0.0) {
    const Json* v = member(object, key);
    if (absent(v)) return whenAbsent;
    if (!v->is_number()) throw ReadFailure{};
    return v->get<double>();
}

std::int64_t truncated(double x) {
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int64_t>(std::trunc(std::clamp(x, -9.2e18, 9.2e18)));
}

AutoShape shapeFrom(const Json* v) {
    if (absent(v)) return AutoShape::linear;
    if (!v->is_string()) throw ReadFailure{};
    const auto s = v->get<std::string>();
    return s == "step" ? AutoShape::step : s == "curve" ? AutoShape::curve : AutoShape::linear;
}

const char* shapeName(AutoShape s) { return s == AutoShape::step ? "step" : s == AutoShape::curve ? "curve" : "linear"; }

std::vector<ParamAutomationPoint> pointsFromJson(const Json* list) {
    std::vector<ParamAutomationPoint> out;
    if (!list || !list->is_array()) return out;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        out.push_back({numberOrZero(item, "t"), numberOrZero(item, "v"), shapeFrom(member(item, "shape"))});
    }
    return out;
}

Json pointsToJson(const std::vector<ParamAutomationPoint>& points) {
    Json list = Json::array();
    for (const auto& p : points) list.push_back(Json{{"t", p.time}, {"v", p.value}, {"shape", shapeName(p.shape)}});
    return list;
}

std::vector<ParamAutomationLane> lanesFromJson(const Json* list) {
    std::vector<ParamAutomationLane> out;
    if (!list || !list->is_array()) return out;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        const Json* param = member(item, "param");
        if (!param || !param->is_string()) continue;
        out.push_back({param->get<std::string>(), pointsFromJson(member(item, "points"))});
    }
    return out;
}

Json lanesToJson(const std::vector<ParamAutomationLane>& lanes) {
    Json list = Json::array();
    for (const auto& lane : lanes) list.push_back(Json{{"param", lane.param}, {"points", pointsToJson(lane.points)}});
    return list;
}

std::optional<NoteEvent> noteFromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const Json* note = member(v, "note");
    if (!note || !note->is_number()) return std::nullopt;
    NoteEvent e;
    e.time = numberOrZero(v, "t");
    e.duration = numberOrZero(v, "dur");
    e.note = static_cast<int>(std::clamp<std::int64_t>(truncated(note->get<double>()), 0, 127));
    e.velocity = std::clamp(numberOrZero(v, "vel", 0.8), 0.0, 1.0);
    const Json* layer = member(v, "layer");
    if (!absent(layer) && !layer->is_string()) throw ReadFailure{};
    e.layer = noteLayerFromName(absent(layer) ? std::nullopt : std::optional<std::string>(layer->get<std::string>()));
    const Json* gen = member(v, "gen");
    e.generated = gen && gen->is_boolean() && gen->get<bool>();
    return e;
}

std::vector<NoteEvent> notesFromJson(const Json* list) {
    std::vector<NoteEvent> out;
    if (absent(list)) return out;
    if (!list->is_array()) throw ReadFailure{};
    for (const auto& item : *list) {
        if (auto n = noteFromJson(item)) out.push_back(*n);
    }
    std::stable_sort(out.begin(), out.end(), [](const NoteEvent& a, const NoteEvent& b) { return a.time < b.time; });
    return out;
}

NoteClip noteClipFromJson(const Json& v) {
    NoteClip c;
    c.id = truncated(numberOrZero(v, "id"));
    c.start = numberOrZero(v, "start");
    c.duration = numberOrZero(v, "duration");
    const Json* mute = member(v, "muteGenerated");
    c.muteGenerated = mute && mute->is_boolean() && mute->get<bool>();
    c.notes = notesFromJson(member(v, "notes"));
    return c;
}

AutomationClip automationClipFromJson(const Json& v) {
    AutomationClip c;
    c.id = truncated(numberOrZero(v, "id"));
    c.start = numberOrZero(v, "start");
    c.duration = numberOrZero(v, "duration");
    c.lanes = lanesFromJson(member(v, "lanes"));
    return c;
}

std::optional<Json> parseObject(const std::string& text) {
    if (text.empty()) return std::nullopt;
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    return root;
}

Json lanesByPrefix(const std::vector<ParamAutomationLane>& lanes, const std::string& prefix) {
    Json out = Json::object();
    for (const auto& lane : lanes) {
        if (lane.param.rfind(prefix, 0) == 0) out[lane.param.substr(prefix.size())] = pointsToJson(lane.points);
    }
    return out;
}

}  // namespace

NoteLayer noteLayerFromName(const std::optional<std::string>& name) {
    static const char* kNames[] = {"bass", "pad", "melody", "arp", "choir", "texture"};
    if (name) {
        for (int i = 0; i < 6; ++i) {
            if (*name == kNames[i]) return static_cast<NoteLayer>(i);
        }
    }
    return NoteLayer::pad;
}

std::string noteLayerName(NoteLayer layer) {
    static const char* kNames[] = {"bass", "pad", "melody", "arp", "choir", "texture"};
    return kNames[static_cast<int>(layer)];
}

nlohmann::ordered_json NoteEvent::toJson() const {
    return Json{{"t", time}, {"dur", duration}, {"note", note}, {"vel", velocity}, {"layer", noteLayerName(layer)}, {"gen", generated}};
}

std::vector<NoteEvent> NoteClip::audibleNotes() const {
    if (!muteGenerated) return notes;
    std::vector<NoteEvent> out;
    for (const auto& n : notes) {
        if (!n.generated) out.push_back(n);
    }
    return out;
}

NoteClip NoteClip::copyWith(bool newMuteGenerated) const {
    NoteClip c = *this;
    c.muteGenerated = newMuteGenerated;
    return c;
}

std::optional<NoteClip> NoteClip::fromEventJson(const std::string& text) {
    try {
        const auto root = parseObject(text);
        if (!root) return std::nullopt;
        NoteClip c;
        c.notes = notesFromJson(member(*root, "notes"));
        c.duration = numberOrZero(*root, "duration");
        return c;
    } catch (const ReadFailure&) {
        return std::nullopt;
    }
}

std::string NoteClip::toEventJson(const AutomationClip* automation) const {
    Json notesJson = Json::array();
    for (const auto& n : audibleNotes()) notesJson.push_back(n.toJson());
    Json out = Json::object();
    out["version"] = 1;
    out["duration"] = duration;
    out["notes"] = notesJson;
    out["macros"] = automation ? automation->toMacroJson() : Json::object();
    out["cc"] = automation ? automation->toCcJson() : Json::object();
    out["bend"] = automation ? automation->toBendJson() : Json::array();
    return out.dump();
}

std::optional<AutomationClip> AutomationClip::fromEventJson(const std::string& text) {
    try {
        const auto root = parseObject(text);
        if (!root) return std::nullopt;
        AutomationClip c;
        if (const Json* macros = member(*root, "macros"); macros && macros->is_object()) {
            for (const auto& [key, value] : macros->items()) {
                if (value.is_array()) c.lanes.push_back({"macro." + key, pointsFromJson(&value)});
            }
        }
        if (const Json* cc = member(*root, "cc"); cc && cc->is_object()) {
            for (const auto& [key, value] : cc->items()) {
                if (value.is_array() && !value.empty()) c.lanes.push_back({"cc." + key, pointsFromJson(&value)});
            }
        }
        if (const Json* bend = member(*root, "bend"); bend && bend->is_array() && !bend->empty()) {
            c.lanes.push_back({"bend", pointsFromJson(bend)});
        }
        c.duration = numberOrZero(*root, "duration");
        return c;
    } catch (const ReadFailure&) {
        return std::nullopt;
    }
}

nlohmann::ordered_json AutomationClip::toMacroJson() const { return lanesByPrefix(lanes, "macro."); }
nlohmann::ordered_json AutomationClip::toCcJson() const { return lanesByPrefix(lanes, "cc."); }

nlohmann::ordered_json AutomationClip::toBendJson() const {
    Json out = Json::array();
    for (const auto& lane : lanes) {
        if (lane.param != "bend") continue;
        for (auto& p : pointsToJson(lane.points)) out.push_back(p);
    }
    return out;
}

std::optional<InstrumentTrack> InstrumentTrack::decode(const std::string& text) {
    try {
        const auto root = parseObject(text);
        if (!root) return std::nullopt;
        InstrumentTrack t;
        static const char* kKnown[] = {"version", "style", "seed", "noteClips", "automationClips", "lanes"};
        for (const auto& [key, value] : root->items()) {
            if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) t.otherKeys[key] = value;
        }
        if (const Json* style = member(*root, "style"); !absent(style)) {
            if (!style->is_string()) return std::nullopt;
            t.style = style->get<std::string>();
        }
        if (const Json* seed = member(*root, "seed"); !absent(seed)) {
            if (!seed->is_number()) return std::nullopt;
            t.seed = truncated(seed->get<double>());
        }
        for (const char* key : {"noteClips", "automationClips"}) {
            const Json* list = member(*root, key);
            if (absent(list)) continue;
            if (!list->is_array()) return std::nullopt;
            for (const auto& item : *list) {
                if (!item.is_object()) continue;
                if (std::string(key) == "noteClips") {
                    t.noteClips.push_back(noteClipFromJson(item));
                } else {
                    t.automationClips.push_back(automationClipFromJson(item));
                }
            }
        }
        t.lanes = lanesFromJson(member(*root, "lanes"));
        return t;
    } catch (const ReadFailure&) {
        return std::nullopt;
    }
}

nlohmann::ordered_json InstrumentTrack::toJson() const {
    Json out = otherKeys.is_object() ? otherKeys : Json::object();
    out["version"] = 1;
    out["style"] = style;
    out["seed"] = seed;
    Json notes = Json::array();
    for (const auto& c : noteClips) {
        Json clipNotes = Json::array();
        for (const auto& n : c.notes) clipNotes.push_back(n.toJson());
        notes.push_back(Json{{"id", c.id}, {"start", c.start}, {"duration", c.duration}, {"muteGenerated", c.muteGenerated}, {"notes", clipNotes}});
    }
    out["noteClips"] = notes;
    Json automation = Json::array();
    for (const auto& c : automationClips) {
        automation.push_back(Json{{"id", c.id}, {"start", c.start}, {"duration", c.duration}, {"lanes", lanesToJson(c.lanes)}});
    }
    out["automationClips"] = automation;
    out["lanes"] = lanesToJson(lanes);
    return out;
}

InstrumentTrack InstrumentTrack::copyWith(std::vector<NoteClip> newNoteClips, std::optional<std::vector<AutomationClip>> newAutomation) const {
    InstrumentTrack t = *this;
    t.noteClips = std::move(newNoteClips);
    if (newAutomation) t.automationClips = std::move(*newAutomation);
    return t;
}

double evaluateParamAutomation(const std::vector<ParamAutomationPoint>& points, double time, double fallback) {
    if (points.empty()) return fallback;
    if (time <= points.front().time) return points.front().value;
    if (time >= points.back().time) return points.back().value;
    size_t lo = 0, hi = points.size() - 1;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (points[mid].time > time) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    const auto& a = points[lo];
    const auto& b = points[hi];
    if (a.shape == AutoShape::step) return a.value;
    if (!(b.time > a.time)) return b.value;
    double u = (time - a.time) / (b.time - a.time);
    if (a.shape == AutoShape::curve) u = u * u * (3.0 - 2.0 * u);
    return a.value + (b.value - a.value) * u;
}

}  // namespace qm::timeline
