#include "ambient/track_reader.h"

#include "ambient/tables.h"

#include <algorithm>
#include <cmath>

namespace ambient {
namespace {

double numberOr(const JsonValue& object, const char* key, double fallback) {
    const JsonValue* v = object.find(key);
    return v && v->isNumber() ? v->number : fallback;
}

std::string textOr(const JsonValue& object, const char* key, const std::string& fallback) {
    const JsonValue* v = object.find(key);
    return v && v->isString() ? v->text : fallback;
}

// NaN counts as the lower bound; the result is truncated toward zero.
double clampTruncate(double x, double limit) {
    if (std::isnan(x)) return -limit;
    return std::trunc(std::clamp(x, -limit, limit));
}

}  // namespace

bool GeneratedNote::fromJson(const JsonValue& note, Event& event) {
    const JsonValue* n = note.find("note");
    if (!n) return false;
    event = Event{};
    event.type = Event::NoteOn;
    event.time = std::max(0.0, numberOr(note, "t", -1.0));
    event.bar = static_cast<std::int32_t>(clampTruncate(numberOr(note, "bar", 0.0), 1e9));
    event.value2 = static_cast<float>(numberOr(note, "beat", 0.0));
    event.duration = static_cast<float>(std::max(0.0, numberOr(note, "dur", 0.0)));
    event.attack = static_cast<float>(std::max(0.0, numberOr(note, "atk", 0.0)));
    const double pitch = n->isNumber() ? n->number : 60.0;
    event.note = static_cast<std::uint8_t>(std::isnan(pitch) ? 0.0 : std::trunc(std::clamp(pitch, 0.0, 127.0)));
    const double velocity = numberOr(note, "vel", 0.5);
    event.velocity = static_cast<float>(std::isnan(velocity) ? 0.0 : std::clamp(velocity, 0.0, 1.0));
    event.layer = ambientLayerIndex(textOr(note, "layer", "pad"));
    const JsonValue* generated = note.find("gen");
    event.generated = generated && generated->isBool() ? (generated->boolean ? 1 : 0) : 1;
    return true;
}

bool GeneratedTrack::fromJson(const JsonValue& root, GeneratedTrack& track, std::string& error) {
    if (!root.isObject()) {
        error = "track JSON must be an object";
        return false;
    }
    track = GeneratedTrack{};

    if (const JsonValue* seed = root.find("seed"); seed && seed->isNumber()) {
        const double s = seed->number;
        // The planner writes the unsigned 32-bit seed; its low 32 bits read back unchanged.
        const long long whole = std::fabs(s) <= 9e15 ? static_cast<long long>(std::trunc(s)) : 0;
        track.seed = static_cast<std::uint32_t>(static_cast<unsigned long long>(whole) & 0xFFFFFFFFull);
    }
    track.style = textOr(root, "style", "");
    track.ending = textOr(root, "ending", "");
    track.duration = numberOr(root, "duration", 0.0);
    track.tail = numberOr(root, "tail", -1.0);
    track.tempo = numberOr(root, "tempo", 60.0);
    track.loudness = numberOr(root, "loudness", -18.0);
    if (const JsonValue* loop = root.find("loop"); loop && loop->isObject()) {
        track.looping = true;
        track.xfade = std::max(0.0, numberOr(*loop, "xfade", 0.0));
    }
    if (const JsonValue* key = root.find("key")) {
        if (const JsonValue* r = key->find("root"); r && r->isNumber()) {
            const long long whole = static_cast<long long>(clampTruncate(r->number, 1e6));
            track.tonic = static_cast<std::int32_t>(((whole % 12) + 12) % 12);
        }
    }

    if (const JsonValue* sections = root.find("sections"); sections && sections->isArray()) {
        for (const JsonValue& s : sections->items) {
            Event e;
            e.type = Event::SectionMarker;
            e.time = numberOr(s, "t", 0.0);
            e.bar = static_cast<std::int32_t>(clampTruncate(numberOr(s, "bar", 0.0), 1e9));
            e.index = ambientSectionIndex(textOr(s, "name", ""));
            e.value = static_cast<float>(numberOr(s, "energy", 0.0));
            track.events.push_back(e);
        }
    }
    if (const JsonValue* notes = root.find("notes"); notes && notes->isArray()) {
        for (const JsonValue& n : notes->items) {
            Event e;
            if (GeneratedNote::fromJson(n, e)) track.events.push_back(e);
        }
    }
    if (const JsonValue* macros = root.find("macros"); macros && macros->isObject()) {
        for (size_t m = 0; m < macros->items.size(); ++m) {
            const int index = ambientMacroIndex(macros->keys[m]);
            if (index < 0 || !macros->items[m].isArray()) continue;
            for (const JsonValue& point : macros->items[m].items) {
                Event e;
                e.type = Event::Macro;
                e.time = std::max(0.0, numberOr(point, "t", 0.0));
                e.index = static_cast<std::uint16_t>(index);
                e.value = static_cast<float>(numberOr(point, "v", 0.0));
                const std::string shape = textOr(point, "shape", "linear");
                e.flag = shape == "step" ? 1 : shape == "curve" ? 2 : 0;
                track.events.push_back(e);
            }
        }
    }
    std::stable_sort(track.events.begin(), track.events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    return true;
}

}  // namespace ambient
