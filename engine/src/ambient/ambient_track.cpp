#include "ambient/ambient_track.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm_ambient {

namespace {

using json = nlohmann::json;

constexpr const char* kNotAnObject = "instrument track JSON is not an object";
constexpr const char* kLayerNames[] = {"bass", "pad", "melody", "arp", "choir", "texture"};

// A finite JSON number, else nothing.
bool finiteNumber(const json& object, const char* key, double& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

double number(const json& object, const char* key, double fallback) {
    double v = fallback;
    finiteNumber(object, key, v);
    return v;
}

double nonNegative(const json& object, const char* key) { return std::max(0.0, number(object, key, 0.0)); }

// A missing key reads false; a key of another type makes the library's typed read throw.
bool boolean(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? false : it->get<bool>();
}

// The value when it is a non-negative integer, else 0.
std::uint64_t clipId(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

bool hasInteger(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0));
}

std::uint8_t readLayer(const json& note) {
    auto it = note.find("layer");
    if (it == note.end()) return 1;
    if (it->is_string()) {
        const std::string name = it->get<std::string>();
        for (int i = 0; i < 6; ++i)
            if (name == kLayerNames[i]) return static_cast<std::uint8_t>(i);
        return 1;
    }
    if (it->is_number_integer() || it->is_number_unsigned()) {
        const std::int64_t v = it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 100))
                                                         : it->get<std::int64_t>();
        if (v >= 0 && v <= 5) return static_cast<std::uint8_t>(v);
    }
    return 1;
}

std::uint8_t readShape(const json& point) {
    auto it = point.find("shape");
    if (it == point.end()) return 0;
    if (it->is_string()) {
        const std::string name = it->get<std::string>();
        return name == "step" ? 1 : name == "curve" ? 2 : 0;
    }
    if (it->is_number_integer() || it->is_number_unsigned()) {
        const std::int64_t v = it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 100))
                                                         : it->get<std::int64_t>();
        if (v == 1 || v == 2) return static_cast<std::uint8_t>(v);
    }
    return 0;
}

std::vector<TrackLane> readLanes(const json& owner) {
    std::vector<TrackLane> lanes;
    auto it = owner.find("lanes");
    if (it == owner.end() || !it->is_array()) return lanes;
    for (const json& l : *it) {
        if (!l.is_object()) continue;
        auto param = l.find("param");
        if (param == l.end() || !param->is_string()) continue;
        TrackLane lane;
        lane.param = param->get<std::string>();
        if (auto points = l.find("points"); points != l.end() && points->is_array()) {
            for (const json& p : *points) {
                if (!p.is_object()) continue;
                TrackLanePoint point;
                point.t = number(p, "t", 0.0);
                point.v = static_cast<float>(number(p, "v", 0.0));
                point.shape = readShape(p);
                lane.points.push_back(point);
            }
        }
        std::stable_sort(lane.points.begin(), lane.points.end(), [](const TrackLanePoint& a, const TrackLanePoint& b) { return a.t < b.t; });
        lanes.push_back(std::move(lane));
    }
    return lanes;
}

TrackNoteClip readNoteClip(const json& c) {
    TrackNoteClip clip;
    clip.id = clipId(c, "id");
    clip.start = nonNegative(c, "start");
    clip.duration = nonNegative(c, "duration");
    clip.muteGenerated = boolean(c, "muteGenerated");
    if (auto notes = c.find("notes"); notes != c.end() && notes->is_array()) {
        for (const json& n : *notes) {
            if (!n.is_object()) continue;
            TrackNote note;
            note.t = nonNegative(n, "t");
            note.dur = nonNegative(n, "dur");
            note.note = static_cast<std::uint8_t>(std::clamp(std::trunc(number(n, "note", 60.0)), 0.0, 127.0));
            note.vel = static_cast<float>(std::clamp(number(n, "vel", 0.8), 0.0, 1.0));
            note.layer = readLayer(n);
            note.gen = boolean(n, "gen");
            clip.notes.push_back(note);
        }
    }
    std::stable_sort(clip.notes.begin(), clip.notes.end(), [](const TrackNote& a, const TrackNote& b) { return a.t < b.t; });
    return clip;
}

json lanesJson(const std::vector<TrackLane>& lanes) {
    json out = json::array();
    for (const TrackLane& lane : lanes) {
        json points = json::array();
        for (const TrackLanePoint& p : lane.points)
            points.push_back(json{{"shape", trackShapeName(p.shape)}, {"t", p.t}, {"v", static_cast<double>(p.v)}});
        out.push_back(json{{"param", lane.param}, {"points", std::move(points)}});
    }
    return out;
}

}  // namespace

const char* trackLayerName(int layer) { return layer >= 0 && layer <= 5 ? kLayerNames[layer] : "pad"; }

const char* trackShapeName(int shape) { return shape == 1 ? "step" : shape == 2 ? "curve" : "linear"; }

bool AmbientTrack::fromJson(const std::string& text, AmbientTrack& target, std::string& error) {
    const json root = json::parse(text, nullptr, false, false);
    if (!root.is_object()) {
        error = kNotAnObject;
        return false;
    }
    try {
        AmbientTrack t;
        t.present = true;
        if (auto it = root.find("name"); it != root.end() && it->is_string()) t.name = it->get<std::string>();
        if (auto it = root.find("style"); it != root.end() && it->is_string()) t.style = it->get<std::string>();
        if (auto it = root.find("stylesDir"); it != root.end() && it->is_string()) t.stylesDir = it->get<std::string>();
        double v = 0.0;
        if (finiteNumber(root, "seed", v)) t.seed = static_cast<std::uint32_t>(std::clamp(std::trunc(v), 0.0, 4294967295.0));
        if (finiteNumber(root, "tonicPc", v)) t.tonicPc = static_cast<std::int32_t>(std::clamp(std::trunc(v), 0.0, 11.0));
        if (finiteNumber(root, "gain", v)) t.gain = static_cast<float>(std::clamp(v, 0.0, 4.0));
        t.muted = boolean(root, "muted");
        if (auto it = root.find("noteClips"); it != root.end() && it->is_array()) {
            for (const json& c : *it)
                if (c.is_object()) t.noteClips.push_back(readNoteClip(c));
        }
        if (auto it = root.find("automationClips"); it != root.end() && it->is_array()) {
            for (const json& c : *it) {
                if (!c.is_object()) continue;
                TrackAutomationClip clip;
                clip.id = clipId(c, "id");
                clip.start = nonNegative(c, "start");
                clip.duration = nonNegative(c, "duration");
                clip.lanes = readLanes(c);
                t.automationClips.push_back(std::move(clip));
            }
        }
        t.lanes = readLanes(root);

        t.nextId = hasInteger(root, "nextId") ? clipId(root, "nextId") : 1;
        std::uint64_t largest = 0;
        for (const auto& c : t.noteClips) largest = std::max(largest, c.id);
        for (const auto& c : t.automationClips) largest = std::max(largest, c.id);
        if (largest != std::numeric_limits<std::uint64_t>::max()) t.nextId = std::max(t.nextId, largest + 1);
        for (auto& c : t.noteClips)
            if (c.id == 0) c.id = t.nextId++;
        for (auto& c : t.automationClips)
            if (c.id == 0) c.id = t.nextId++;
        target = std::move(t);
        return true;
    } catch (const json::exception& e) {
        error = e.what();
        return false;
    }
}

std::string AmbientTrack::toJson(const AmbientTrack& track) {
    json noteClips = json::array();
    for (const TrackNoteClip& c : track.noteClips) {
        json notes = json::array();
        for (const TrackNote& n : c.notes)
            notes.push_back(json{{"dur", n.dur},
                                 {"gen", n.gen},
                                 {"layer", trackLayerName(n.layer)},
                                 {"note", static_cast<unsigned>(n.note)},
                                 {"t", n.t},
                                 {"vel", static_cast<double>(n.vel)}});
        noteClips.push_back(json{{"duration", c.duration}, {"id", c.id}, {"muteGenerated", c.muteGenerated}, {"notes", std::move(notes)}, {"start", c.start}});
    }
    json automationClips = json::array();
    for (const TrackAutomationClip& c : track.automationClips)
        automationClips.push_back(json{{"duration", c.duration}, {"id", c.id}, {"lanes", lanesJson(c.lanes)}, {"start", c.start}});
    const json root{{"automationClips", std::move(automationClips)},
                    {"gain", static_cast<double>(track.gain)},
                    {"lanes", lanesJson(track.lanes)},
                    {"muted", track.muted},
                    {"name", track.name},
                    {"nextId", track.nextId},
                    {"noteClips", std::move(noteClips)},
                    {"seed", track.seed},
                    {"style", track.style},
                    {"stylesDir", track.stylesDir},
                    {"tonicPc", track.tonicPc},
                    {"version", 1}};
    return root.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace qm_ambient
