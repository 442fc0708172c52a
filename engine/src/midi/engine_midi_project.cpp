#include "midi/engine_midi_project.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

using nlohmann::json;

int64_t readJsonInt(const json& value, int64_t defaultValue) {
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d)) return roundToInt64(d);
    }
    return defaultValue;
}

uint8_t readJsonByte(const json& value, int64_t defaultValue, int64_t max) {
    return static_cast<uint8_t>(std::clamp<int64_t>(readJsonInt(value, defaultValue), 0, max));
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const json& member(const json& object, const char* key) {
    static const json missing;
    auto it = object.find(key);
    return it == object.end() ? missing : *it;
}

}  // namespace

bool isValidSysexMessage(const std::vector<uint8_t>& bytes, std::size_t maxBytes) {
    if (bytes.size() < 2 || bytes.size() > maxBytes) return false;
    if (bytes.front() != 0xF0 || bytes.back() != 0xF7) return false;
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i)
        if (bytes[i] >= 0x80) return false;
    return true;
}

std::vector<uint8_t> parseSysexHex(const json& value) {
    if (!value.is_string()) return {};
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() < 4 || text.size() > 8192 || text.size() % 2 != 0) return {};
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    if (!isValidSysexMessage(bytes, 4096)) return {};
    return bytes;
}

std::string hexUpper(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

InstrumentSlotKind slotKindFromText(const json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "vst3") return InstrumentSlotKind::vst3;
        if (s == "ext") return InstrumentSlotKind::ext;
    }
    return InstrumentSlotKind::builtin;
}

const char* slotKindText(InstrumentSlotKind kind) {
    switch (kind) {
        case InstrumentSlotKind::vst3: return "vst3";
        case InstrumentSlotKind::ext: return "ext";
        default: return "builtin";
    }
}

json noteToJson(const EngineMidiNote& n) {
    json a = json::array({n.id, n.start, n.length, unsigned(n.pitch), unsigned(n.velocity),
                          unsigned(n.releaseVelocity), unsigned(n.channel), unsigned(n.flags),
                          unsigned(n.userTag)});
    if (n.pad != 0) a.push_back(unsigned(n.pad));
    return a;
}

namespace {

EngineMidiTrack readTrack(const json& o) {
    EngineMidiTrack t;
    t.id = static_cast<uint64_t>(readJsonInt(member(o, "id"), 0));
    // A present non-text name or slot id is a malformed document: the library's type error says so.
    if (o.contains("name")) t.name = o["name"].get<std::string>();
    if (o.contains("slotId")) t.slotId = o["slotId"].get<std::string>();
    t.slotKind = slotKindFromText(member(o, "slot"));
    t.channel = static_cast<int32_t>(readJsonInt(member(o, "ch"), 0));
    t.program = static_cast<int32_t>(readJsonInt(member(o, "prog"), -1));
    t.bankMsb = static_cast<int32_t>(readJsonInt(member(o, "bankMsb"), -1));
    t.bankLsb = static_cast<int32_t>(readJsonInt(member(o, "bankLsb"), -1));
    if (member(o, "slotPath").is_string()) t.slotPath = o["slotPath"].get<std::string>();
    if (member(o, "slotState").is_string()) t.slotState = o["slotState"].get<std::string>();
    if (o.contains("mute")) t.mute = o["mute"].get<bool>();
    if (o.contains("solo")) t.solo = o["solo"].get<bool>();
    if (o.contains("arm")) t.arm = o["arm"].get<bool>();
    if (const auto& v = member(o, "vol"); v.is_number())
        t.volume = std::clamp(static_cast<float>(v.get<double>()), 0.0f, 4.0f);
    if (const auto& v = member(o, "pan"); v.is_number())
        t.pan = std::clamp(static_cast<float>(v.get<double>()), -1.0f, 1.0f);
    if (const auto& v = member(o, "mon"); v.is_boolean()) t.monitor = v.get<bool>();
    if (const auto& v = member(o, "fx"); v.is_array())
        for (const auto& e : v)
            if (e.is_string()) t.fx.push_back(e.get<std::string>());
    return t;
}

EngineMidiClip readClip(const json& o) {
    EngineMidiClip c;
    c.id = static_cast<uint64_t>(readJsonInt(member(o, "id"), 0));
    c.track = static_cast<uint64_t>(readJsonInt(member(o, "track"), 0));
    c.start = readJsonInt(member(o, "start"), 0);
    c.length = readJsonInt(member(o, "len"), 0);
    c.loopLength = readJsonInt(member(o, "loop"), 0);
    c.offset = readJsonInt(member(o, "off"), 0);
    c.take = static_cast<uint64_t>(readJsonInt(member(o, "take"), 0));
    c.alias = static_cast<uint64_t>(readJsonInt(member(o, "alias"), 0));
    c.timeBase = readJsonInt(member(o, "base"), 0) == 1 ? 1 : 0;
    c.colour = static_cast<uint32_t>(readJsonInt(member(o, "colour"), 0));
    c.mute = member(o, "mute").is_boolean() && o["mute"].get<bool>();
    c.velocityScale = static_cast<int32_t>(std::clamp<int64_t>(readJsonInt(member(o, "vs"), 100), 0, 400));
    c.velocityOffset = static_cast<int32_t>(std::clamp<int64_t>(readJsonInt(member(o, "vo"), 0), -127, 127));

    if (const auto& notes = member(o, "notes"); notes.is_array()) {
        for (const auto& a : notes) {
            if (!a.is_array() || a.size() < 8) continue;
            EngineMidiNote n;
            n.id = static_cast<uint64_t>(readJsonInt(a[0], 0));
            n.start = readJsonInt(a[1], 0);
            n.length = std::max<int64_t>(readJsonInt(a[2], 0), 0);
            n.pitch = readJsonByte(a[3], 60, 127);
            n.velocity = readJsonByte(a[4], 100, 127);
            n.releaseVelocity = readJsonByte(a[5], 0, 127);
            n.channel = readJsonByte(a[6], 0, 15);
            n.flags = readJsonByte(a[7], 0, 255);
            n.userTag = a.size() > 8 ? readJsonByte(a[8], 0, 255) : 0;
            n.pad = a.size() > 9 ? readJsonByte(a[9], 0, 16) : 0;
            c.notes.push_back(n);
        }
        std::stable_sort(c.notes.begin(), c.notes.end(),
                         [](const EngineMidiNote& a, const EngineMidiNote& b) { return a.start < b.start; });
    }

    if (const auto& lanes = member(o, "ccLanes"); lanes.is_array()) {
        for (const auto& l : lanes) {
            if (!l.is_object()) continue;
            const auto& ev = member(l, "ev");
            if (!ev.is_array()) continue;
            EngineCcLane lane;
            lane.controller = readJsonByte(member(l, "cc"), 1, 255);
            for (const auto& e : ev) {
                if (!e.is_array() || e.size() < 5) continue;
                EngineCcEvent x;
                x.tick = readJsonInt(e[0], 0);
                x.kind = readJsonByte(e[1], 1, 7);
                x.channel = readJsonByte(e[2], 0, 15);
                x.number = readJsonByte(e[3], 0, 255);
                x.value = static_cast<uint16_t>(std::clamp<int64_t>(readJsonInt(e[4], 0), 0, 65535));
                lane.events.push_back(x);
            }
            c.ccLanes.push_back(std::move(lane));
        }
    }

    if (const auto& sx = member(o, "sysex"); sx.is_array()) {
        for (const auto& a : sx) {
            if (!a.is_array() || a.size() < 2) continue;
            EngineSysexEvent e;
            e.tick = readJsonInt(a[0], 0);
            e.bytes = parseSysexHex(a[1]);
            if (!e.bytes.empty()) c.sysex.push_back(std::move(e));
        }
        std::stable_sort(c.sysex.begin(), c.sysex.end(),
                         [](const EngineSysexEvent& a, const EngineSysexEvent& b) { return a.tick < b.tick; });
    }
    return c;
}

}  // namespace

bool EngineMidiProject::fromJson(const std::string& text, EngineMidiProject& project, std::string& error) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a JSON object";
        return false;
    }
    project = EngineMidiProject();
    EngineTempoMap maps;

    std::vector<MidiTempoPoint> tempo;
    if (const auto& v = member(doc, "tempoMap"); v.is_array()) {
        for (const auto& a : v) {
            if (!a.is_array() || a.size() < 2 || !a[1].is_number()) continue;
            tempo.push_back({readJsonInt(a[0], 0), a[1].get<double>(), a.size() >= 3 && readJsonInt(a[2], 0) == 1});
        }
    }
    maps.setTempoPoints(std::move(tempo));

    std::vector<MidiMeterPoint> meter;
    if (const auto& v = member(doc, "meterMap"); v.is_array()) {
        for (const auto& a : v) {
            if (!a.is_array() || a.size() < 3) continue;
            meter.push_back({static_cast<int32_t>(readJsonInt(a[0], 0)), static_cast<int32_t>(readJsonInt(a[1], 4)),
                             static_cast<int32_t>(readJsonInt(a[2], 4))});
        }
    }
    maps.setMeterPoints(std::move(meter));

    if (const auto& v = member(doc, "markers"); v.is_array()) {
        for (const auto& a : v) {
            if (!a.is_array() || a.size() < 2 || !a[1].is_string()) continue;
            maps.markers.push_back({readJsonInt(a[0], 0), a[1].get<std::string>(),
                                    a.size() > 2 ? static_cast<uint32_t>(readJsonInt(a[2], 0)) : 0u});
        }
    }
    static_cast<MidiTimeMaps&>(project) = std::move(maps);

    if (const auto& v = member(doc, "midiTracks"); v.is_array())
        for (const auto& o : v)
            if (o.is_object()) project.tracks.push_back(readTrack(o));

    if (const auto& v = member(doc, "midiClips"); v.is_array())
        for (const auto& o : v)
            if (o.is_object()) project.clips.push_back(readClip(o));

    if (const auto& v = member(doc, "ux"); v.is_object()) project.uxJson = v.dump();

    uint64_t maxId = 0;
    for (const auto& t : project.tracks) maxId = std::max(maxId, t.id);
    for (const auto& c : project.clips) {
        maxId = std::max(maxId, c.id);
        for (const auto& n : c.notes) maxId = std::max(maxId, n.id);
    }
    const uint64_t given = static_cast<uint64_t>(readJsonInt(member(doc, "nextId"), 1));
    project.nextId = std::max(given, maxId + 1);
    return true;
}

std::string EngineMidiProject::toJson(const EngineMidiProject& p) {
    json doc = json::object();

    json markers = json::array();
    for (const auto& m : p.markers) markers.push_back(json::array({m.tick, m.name, m.colour}));
    doc["markers"] = std::move(markers);

    json meter = json::array();
    for (const auto& m : p.meterPoints) meter.push_back(json::array({m.bar, m.numerator, m.denominator}));
    doc["meterMap"] = std::move(meter);

    json tempo = json::array();
    for (const auto& t : p.tempoPoints) tempo.push_back(json::array({t.tick, t.bpm, t.ramp ? 1 : 0}));
    doc["tempoMap"] = std::move(tempo);

    json tracks = json::array();
    for (const auto& t : p.tracks) {
        json o = {{"id", t.id},        {"name", t.name}, {"slot", slotKindText(t.slotKind)}, {"slotId", t.slotId},
                  {"ch", t.channel},   {"mute", t.mute}, {"solo", t.solo},                   {"arm", t.arm}};
        if (t.program >= 0) o["prog"] = t.program;
        if (t.bankMsb >= 0) o["bankMsb"] = t.bankMsb;
        if (t.bankLsb >= 0) o["bankLsb"] = t.bankLsb;
        if (!t.slotPath.empty()) o["slotPath"] = t.slotPath;
        if (!t.slotState.empty()) o["slotState"] = t.slotState;
        if (!t.fx.empty()) o["fx"] = t.fx;
        if (t.volume != 1.0f) o["vol"] = static_cast<double>(t.volume);
        if (t.pan != 0.0f) o["pan"] = static_cast<double>(t.pan);
        if (!t.monitor) o["mon"] = false;
        tracks.push_back(std::move(o));
    }
    doc["midiTracks"] = std::move(tracks);

    json clips = json::array();
    for (const auto& c : p.clips) {
        json o = {{"id", c.id}, {"track", c.track}, {"start", c.start}, {"len", c.length},
                  {"base", int64_t(c.timeBase)}};
        if (c.loopLength != 0) o["loop"] = c.loopLength;
        if (c.offset != 0) o["off"] = c.offset;
        if (c.colour != 0) o["colour"] = c.colour;
        if (c.take != 0) o["take"] = c.take;
        if (c.alias != 0) o["alias"] = c.alias;
        if (c.mute) o["mute"] = true;
        if (c.velocityScale != 100) o["vs"] = c.velocityScale;
        if (c.velocityOffset != 0) o["vo"] = c.velocityOffset;
        json notes = json::array();
        for (const auto& n : c.notes) notes.push_back(noteToJson(n));
        o["notes"] = std::move(notes);
        if (!c.ccLanes.empty()) {
            json lanes = json::array();
            for (const auto& l : c.ccLanes) {
                json ev = json::array();
                for (const auto& e : l.events)
                    ev.push_back(json::array({e.tick, int64_t(e.kind), unsigned(e.channel), unsigned(e.number),
                                              unsigned(e.value)}));
                lanes.push_back({{"cc", unsigned(l.controller)}, {"ev", std::move(ev)}});
            }
            o["ccLanes"] = std::move(lanes);
        }
        if (!c.sysex.empty()) {
            json sx = json::array();
            for (const auto& s : c.sysex) sx.push_back(json::array({s.tick, hexUpper(s.bytes)}));
            o["sysex"] = std::move(sx);
        }
        clips.push_back(std::move(o));
    }
    doc["midiClips"] = std::move(clips);
    doc["nextId"] = p.nextId;

    if (!p.uxJson.empty()) {
        json ux = json::parse(p.uxJson, nullptr, false);
        if (!ux.is_discarded() && ux.is_object()) doc["ux"] = std::move(ux);
    }
    return doc.dump();
}
