#include "storage/project_document.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using nlohmann::json;

namespace daw {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

json pointsToJson(const std::vector<ProjectPoint>& points) {
    json array = json::array();
    for (const auto& p : points) array.push_back(json{{"t", p.t}, {"v", static_cast<double>(p.v)}});
    return array;
}

json clipToJson(const ProjectClip& c) {
    json words = json::array();
    for (const auto& w : c.transcriptWords) {
        words.push_back(json{{"s", w.s}, {"e", w.e}, {"w", w.w}, {"c", static_cast<double>(w.c)}});
    }
    json clip = {
        {"id", c.id},
        {"bufferId", c.bufferId},
        {"sourcePath", c.sourcePath},
        {"timelineStart", c.timelineStart},
        {"duration", c.duration},
        {"sourceOffset", c.sourceOffset},
        {"loop", c.loop},
        {"gain", static_cast<double>(c.gain)},
        {"fadeInDuration", c.fadeInDuration},
        {"fadeOutDuration", c.fadeOutDuration},
        {"volumeEnvelope", pointsToJson(c.volumeEnvelope)},
        {"panEnvelope", pointsToJson(c.panEnvelope)},
        {"transcriptWords", std::move(words)},
    };
    if (c.generator) clip["generator"] = writeGeneratorProvenance(*c.generator);
    return clip;
}

json trackToJson(const ProjectTrack& t) {
    json params = json::array();
    for (float v : t.masterVoiceParams) params.push_back(static_cast<double>(v));
    json noise = json::array();
    for (float v : t.masterVoiceNoise) noise.push_back(static_cast<double>(v));
    json fx = json::array();
    for (const auto& s : t.fxChain) {
        fx.push_back(json{{"vst3Path", s.vst3Path},
                          {"enabled", s.enabled},
                          {"presetName", s.presetName},
                          {"presetModified", s.presetModified},
                          {"state", base64Encode(s.state)}});
    }
    json volume = json::array();
    for (const auto& p : t.volumeAutomation) volume.push_back(json{{"t", p.t}, {"v", p.v}});
    json clips = json::array();
    for (const auto& c : t.clips) clips.push_back(clipToJson(c));
    json track = {
        {"name", t.name},
        {"gainLinear", static_cast<double>(t.gainLinear)},
        {"pan", static_cast<double>(t.pan)},
        {"muted", t.muted},
        {"soloed", t.soloed},
        {"monitoring", t.monitoring},
        {"armed", t.armed},
        {"ambience", t.ambience},
        {"foley", t.foley},
        {"livestream", t.livestream},
        {"bypassAll", t.bypassAll},
        {"masterVoiceEnabled", t.masterVoiceEnabled},
        {"musicTrack", t.musicTrack},
        {"busIndex", t.busIndex},
        {"heightPx", t.heightPx},
        {"order", t.order},
        {"masterVoiceParams", std::move(params)},
        {"masterVoiceNoise", std::move(noise)},
        {"fxChain", std::move(fx)},
        {"panAutomation", pointsToJson(t.panAutomation)},
        {"volumeAutomation", std::move(volume)},
        {"clips", std::move(clips)},
    };
    if (t.hasGenerator) track["generator"] = ambientGeneratorToJson(t.generator);
    return track;
}

bool isNumberEqualTo(const json& v, double expected) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    return std::isnan(d) || d == expected;
}

// Stored only when the MIDI project differs from the empty default one.
bool midiProjectHasContent(const json& midi) {
    for (const char* key : {"midiClips", "midiTracks", "markers"}) {
        if (hasNonEmptyArray(midi, key)) return true;
    }
    auto tempo = midi.find("tempoMap");
    if (tempo != midi.end() && tempo->is_array() && !tempo->empty()) {
        if (tempo->size() > 1) return true;
        const json& only = (*tempo)[0];
        if (only.is_array() && only.size() >= 2 && only[1].is_number() && only[1].get<double>() != 120.0) return true;
    }
    auto meter = midi.find("meterMap");
    if (meter != midi.end() && meter->is_array()) {
        if (meter->size() > 1) return true;
        if (meter->size() == 1) {
            const json& only = (*meter)[0];
            if (only.is_array() && only.size() > 2 && (!isNumberEqualTo(only[1], 4) || !isNumberEqualTo(only[2], 4))) {
                return true;
            }
        }
    }
    auto ux = midi.find("ux");
    return ux != midi.end() && ux->is_object() && !ux->empty();
}

std::vector<ProjectPoint> readPoints(const json& array) {
    std::vector<ProjectPoint> points;
    points.reserve(array.size());
    for (const auto& p : array) points.push_back({p.value("t", 0.0), p.value("v", 0.0f)});
    return points;
}

ProjectClip readClip(const json& c) {
    ProjectClip clip;
    clip.id = c.value("id", std::uint64_t{0});
    clip.bufferId = c.value("bufferId", std::uint32_t{0});
    clip.sourcePath = c.value("sourcePath", std::string());
    clip.timelineStart = c.value("timelineStart", 0.0);
    clip.duration = c.value("duration", 0.0);
    clip.sourceOffset = c.value("sourceOffset", 0.0);
    clip.loop = c.value("loop", false);
    clip.gain = c.value("gain", 1.0f);
    clip.fadeInDuration = c.value("fadeInDuration", 0.0);
    clip.fadeOutDuration = c.value("fadeOutDuration", 0.0);
    if (auto it = c.find("volumeEnvelope"); it != c.end() && it->is_array()) clip.volumeEnvelope = readPoints(*it);
    if (auto it = c.find("panEnvelope"); it != c.end() && it->is_array()) clip.panEnvelope = readPoints(*it);
    if (auto it = c.find("transcriptWords"); it != c.end() && it->is_array()) {
        for (const auto& w : *it) {
            TranscriptWord word;
            word.s = w.value("s", 0.0);
            word.e = w.value("e", 0.0);
            if (auto wi = w.find("w"); wi != w.end()) word.w = wi->get<std::string>();
            if (auto ci = w.find("c"); ci != w.end()) word.c = ci->get<float>();
            clip.transcriptWords.push_back(std::move(word));
        }
    }
    if (auto it = c.find("generator"); it != c.end() && it->is_object()) clip.generator = readGeneratorProvenance(*it);
    return clip;
}

template <std::size_t N>
void readFloatArray(const json& t, const char* key, std::array<float, N>& target) {
    auto it = t.find(key);
    if (it == t.end() || !it->is_array()) return;
    const std::size_t n = std::min(N, it->size());
    for (std::size_t i = 0; i < n; ++i) target[i] = (*it)[i].template get<float>();
}

ProjectTrack readTrack(const json& t) {
    ProjectTrack track;
    track.name = t.value("name", std::string("Track"));
    track.gainLinear = t.value("gainLinear", 1.0f);
    track.pan = t.value("pan", 0.0f);
    track.muted = t.value("muted", false);
    track.soloed = t.value("soloed", false);
    track.monitoring = t.value("monitoring", false);
    track.armed = t.value("armed", false);
    track.ambience = t.value("ambience", false);
    track.foley = t.value("foley", false);
    track.livestream = t.value("livestream", false);
    track.bypassAll = t.value("bypassAll", false);
    track.masterVoiceEnabled = t.value("masterVoiceEnabled", false);
    track.musicTrack = t.value("musicTrack", false);
    track.busIndex = t.value("busIndex", std::uint64_t{0});
    track.heightPx = std::clamp<std::uint32_t>(t.value("heightPx", std::uint32_t{136}), 136, 320);
    track.order = t.value("order", std::int32_t{0});
    if (auto it = t.find("generator"); it != t.end() && it->is_object()) {
        track.generator = ambientGeneratorFromJson(*it);
        track.hasGenerator = true;
    }
    readFloatArray(t, "masterVoiceParams", track.masterVoiceParams);
    readFloatArray(t, "masterVoiceNoise", track.masterVoiceNoise);
    if (auto it = t.find("fxChain"); it != t.end() && it->is_array()) {
        for (const auto& s : *it) {
            ProjectFxSlot slot;
            slot.vst3Path = s.value("vst3Path", std::string());
            slot.enabled = s.value("enabled", true);
            slot.presetName = s.value("presetName", std::string());
            slot.presetModified = s.value("presetModified", false);
            slot.state = base64Decode(s.value("state", std::string()));
            track.fxChain.push_back(std::move(slot));
        }
    }
    if (auto it = t.find("panAutomation"); it != t.end() && it->is_array()) track.panAutomation = readPoints(*it);
    if (auto it = t.find("volumeAutomation"); it != t.end() && it->is_array()) {
        for (const auto& p : *it) track.volumeAutomation.push_back({p.value("t", 0.0), p.value("v", 0.0)});
    }
    if (auto it = t.find("clips"); it != t.end() && it->is_array()) {
        track.clips.reserve(it->size());
        for (const auto& c : *it) track.clips.push_back(readClip(c));
    }
    return track;
}

// The lenient readers take a number only when it is one, and never fail.
std::uint32_t clampSeed(const json& v) {
    const double d = v.get<double>();
    if (!(d >= 0)) return 0;
    if (d > 4294967295.0) return 4294967295u;
    if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return static_cast<std::uint32_t>(d);
}

void takeString(const json& o, const char* key, std::string& target) { readStringIfPresent(o, key, target); }

template <typename T>
void takeNumber(const json& o, const char* key, T& target) {
    auto it = o.find(key);
    if (it != o.end() && it->is_number()) target = static_cast<T>(it->get<double>());
}

}  // namespace

void readStringIfPresent(const json& object, const char* key, std::string& target) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) target = it->get<std::string>();
}

bool hasNonEmptyArray(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_array() && !it->empty();
}

json ambientGeneratorToJson(const AmbientGeneratorSettings& s) {
    json macros = json::object();
    for (std::size_t i = 0; i < s.macros.size(); ++i) {
        if (s.macroSet[i]) macros[std::to_string(i)] = static_cast<double>(s.macros[i]);
    }
    return json{{"kind", s.kind},     {"style", s.style},       {"seed", s.seed},
                {"ending", s.ending}, {"form", s.form},         {"bodySec", s.bodySec},
                {"tonicPc", s.tonicPc}, {"quality", s.quality ? 1 : 0}, {"macros", std::move(macros)}};
}

AmbientGeneratorSettings ambientGeneratorFromJson(const json& value) {
    AmbientGeneratorSettings s;
    if (!value.is_object()) return s;
    takeString(value, "kind", s.kind);
    takeString(value, "style", s.style);
    takeString(value, "ending", s.ending);
    takeString(value, "form", s.form);
    if (auto it = value.find("seed"); it != value.end() && it->is_number()) s.seed = clampSeed(*it);
    takeNumber(value, "bodySec", s.bodySec);
    if (auto it = value.find("tonicPc"); it != value.end() && it->is_number()) {
        s.tonicPc = static_cast<std::int32_t>(std::trunc(it->get<double>()));
    }
    if (auto it = value.find("quality"); it != value.end() && it->is_number()) s.quality = it->get<double>() >= 0.5;
    if (auto it = value.find("macros"); it != value.end() && it->is_object()) {
        for (const auto& [key, v] : it->items()) {
            char* end = nullptr;
            errno = 0;
            const long index = std::strtol(key.c_str(), &end, 10);
            if (end == key.c_str() || index < 0 || index > 5 || !v.is_number()) continue;
            s.macros[static_cast<std::size_t>(index)] = v.get<float>();
            s.macroSet[static_cast<std::size_t>(index)] = true;
        }
    }
    return s;
}

std::shared_ptr<const GeneratorProvenance> readGeneratorProvenance(const json& value) {
    auto p = std::make_shared<GeneratorProvenance>();
    if (!value.is_object()) return p;
    takeString(value, "engine", p->engine);
    takeString(value, "engineVersion", p->engineVersion);
    takeString(value, "style", p->style);
    takeString(value, "ending", p->ending);
    takeString(value, "form", p->form);
    takeString(value, "outputHash", p->outputHash);
    takeString(value, "renderedBy", p->renderedBy);
    if (auto it = value.find("seed"); it != value.end() && it->is_number()) p->seed = clampSeed(*it);
    takeNumber(value, "bodySec", p->bodySec);
    takeNumber(value, "totalSec", p->totalSec);
    takeNumber(value, "recordedSec", p->recordedSec);
    if (auto it = value.find("tonicPc"); it != value.end() && it->is_number()) {
        p->tonicPc = static_cast<std::int32_t>(std::trunc(it->get<double>()));
    }
    if (auto it = value.find("quality"); it != value.end() && it->is_number()) p->quality = it->get<double>() >= 0.5;
    if (auto it = value.find("partial"); it != value.end() && it->is_boolean()) p->partial = it->get<bool>();
    if (auto it = value.find("macroLane"); it != value.end() && it->is_array()) {
        for (const auto& m : *it) {
            if (p->macroLane.size() >= 100000) break;
            if (!m.is_object()) continue;
            ProjectMacroPoint point;
            takeNumber(m, "t", point.t);
            if (auto id = m.find("id"); id != m.end() && id->is_number()) {
                point.id = static_cast<std::int32_t>(std::trunc(id->get<double>()));
            }
            takeNumber(m, "v", point.v);
            p->macroLane.push_back(point);
        }
    }
    return p;
}

json writeGeneratorProvenance(const GeneratorProvenance& p) {
    json lane = json::array();
    for (const auto& m : p.macroLane) lane.push_back(json{{"t", m.t}, {"id", m.id}, {"v", static_cast<double>(m.v)}});
    return json{{"engine", p.engine},
                {"engineVersion", p.engineVersion},
                {"style", p.style},
                {"seed", p.seed},
                {"ending", p.ending},
                {"form", p.form},
                {"bodySec", p.bodySec},
                {"totalSec", p.totalSec},
                {"recordedSec", p.recordedSec},
                {"tonicPc", p.tonicPc},
                {"quality", p.quality ? 1 : 0},
                {"macroLane", std::move(lane)},
                {"outputHash", p.outputHash},
                {"renderedBy", p.renderedBy},
                {"partial", p.partial}};
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64Decode(std::string_view text) {
    std::string out;
    if (text.size() > 3) out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        if (ch == '=' || ch == '\0') break;
        int value;
        if (ch >= 'A' && ch <= 'Z') value = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') value = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') value = ch - '0' + 52;
        else if (ch == '+') value = 62;
        else if (ch == '/') value = 63;
        else continue;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

json buildProjectDocument(const ProjectSnapshot& s) {
    json doc = json::object();
    doc["formatVersion"] = 2;
    doc["ambiencePath"] = s.ambiencePath;
    doc["ambienceName"] = s.ambienceName;
    doc["foleyRoot"] = s.foleyRoot;
    json pads = json::array();
    for (const auto& p : s.foleyPads) {
        pads.push_back(json{{"name", p.name}, {"folderIndex", p.folderIndex}, {"xLabel", p.xLabel},
                            {"yLabel", p.yLabel}, {"mode", p.mode}});
    }
    doc["foleyPads"] = std::move(pads);
    doc["audioTitle"] = s.audioTitle;
    doc["takesRootDir"] = s.takesRootDir;
    doc["fillGapsEnabled"] = s.fillGapsEnabled;
    if (!s.voiceRackJson.empty()) {
        json rack = json::parse(s.voiceRackJson, nullptr, false);
        if (rack.is_object()) doc["voiceRack"] = std::move(rack);
    }
    if (s.instrumentTrack.present) {
        // A track the load could not read goes back as the file had it, never as the defaults.
        doc["instrumentTrack"] = json::parse(s.instrumentTrack.readError.empty() ? AmbientTrack::toJson(s.instrumentTrack)
                                                                                  : s.instrumentTrack.json);
    }
    if (!s.midiJson.empty()) {
        json midi = json::parse(s.midiJson, nullptr, false);
        if (midi.is_object() && midiProjectHasContent(midi)) {
            doc["midi"] = std::move(midi);
            doc["formatVersion"] = 3;
        }
    }
    if (!s.fillRoomTone.empty()) {
        std::string bytes(s.fillRoomTone.size() * 4, '\0');
        for (std::size_t i = 0; i < s.fillRoomTone.size(); ++i) {
            std::uint32_t bitsOf;
            std::memcpy(&bitsOf, &s.fillRoomTone[i], 4);
            for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>(bitsOf >> (8 * b));
        }
        doc["fillRoomTone"] = base64Encode(bytes);
    }
    bool generated = false;
    auto buildList = [&](const std::vector<ProjectTrack>& list) {
        json array = json::array();
        for (const auto& t : list) {
            if (t.hasGenerator) generated = true;
            for (const auto& c : t.clips) {
                if (c.generator) generated = true;
            }
            array.push_back(trackToJson(t));
        }
        return array;
    };
    doc["tracks"] = buildList(s.tracks);
    doc["busFx"] = buildList(s.busStrips);
    if (!s.midiStrips.empty()) doc["midiStripFx"] = buildList(s.midiStrips);
    if (generated) doc["formatVersion"] = 3;
    bool anyOwner = false;
    for (auto o : s.midiStripOwners) anyOwner = anyOwner || o != 0;
    if (anyOwner) doc["midiStripOwners"] = s.midiStripOwners;
    doc["buses"] = s.buses;
    return doc;
}

void readProjectDocument(const json& d, ProjectSnapshot& s) {
    s.ambiencePath = d.value("ambiencePath", std::string());
    s.ambienceName = d.value("ambienceName", std::string());
    s.foleyRoot = d.value("foleyRoot", std::string());
    if (auto it = d.find("foleyPads"); it != d.end() && it->is_array()) {
        for (const auto& p : *it) {
            ProjectFoleyPad pad;
            pad.name = p.value("name", std::string());
            pad.folderIndex = p.value("folderIndex", std::uint8_t{0});
            pad.xLabel = p.value("xLabel", std::string());
            pad.yLabel = p.value("yLabel", std::string());
            if (p.contains("mode")) {
                pad.mode = p.value("mode", std::uint8_t{0});
            } else {
                pad.mode = p.value("synth", false) ? 1 : 0;
            }
            s.foleyPads.push_back(std::move(pad));
        }
    }
    s.audioTitle = d.value("audioTitle", std::string("session"));
    s.takesRootDir = d.value("takesRootDir", std::string());
    s.fillGapsEnabled = d.value("fillGapsEnabled", false);
    if (auto it = d.find("voiceRack"); it != d.end() && it->is_object()) s.voiceRackJson = it->dump();
    if (auto it = d.find("midi"); it != d.end() && it->is_object()) s.midiJson = it->dump();
    if (auto it = d.find("midiStripOwners"); it != d.end() && it->is_array()) {
        for (const auto& o : *it) s.midiStripOwners.push_back(o.is_number_unsigned() ? o.get<std::uint64_t>() : 0);
    }
    s.instrumentTrack = AmbientTrackSettings{};
    if (auto it = d.find("instrumentTrack"); it != d.end() && it->is_object()) {
        AmbientTrackSettings settings;
        std::string error;
        if (AmbientTrack::fromJson(it->dump(), settings, error)) {
            s.instrumentTrack = settings;
        } else {
            s.instrumentTrack.present = true;
            s.instrumentTrack.json = it->dump();
            s.instrumentTrack.readError = error.empty() ? "the instrument track could not be read" : error;
        }
    }
    if (auto it = d.find("fillRoomTone"); it != d.end()) {
        const std::string bytes = base64Decode(it->get<std::string>());
        s.fillRoomTone.resize(bytes.size() / 4);
        for (std::size_t i = 0; i < s.fillRoomTone.size(); ++i) {
            std::uint32_t v = 0;
            for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<std::uint8_t>(bytes[i * 4 + b]);
            std::memcpy(&s.fillRoomTone[i], &v, 4);
        }
    }
    if (auto it = d.find("buses"); it != d.end() && it->is_array()) {
        for (const auto& b : *it) {
            if (b.is_string()) s.buses.push_back(b.get<std::string>());
        }
    }

    // Bus strips and MIDI strips ride behind the tracks in one list and are split by count.
    const bool hasTracks = d.contains("tracks");
    json tracks = hasTracks ? d["tracks"] : json();
    const std::size_t T = hasTracks ? tracks.size() : 0;
    std::size_t B = 0;
    if (auto it = d.find("busFx"); it != d.end()) {
        if (it->is_array()) B = it->size();
        for (const auto& strip : *it) tracks.push_back(strip);
    }
    if (auto it = d.find("midiStripFx"); it != d.end() && it->is_array()) {
        for (const auto& strip : *it) tracks.push_back(strip);
    }
    if (tracks.is_array()) {
        std::vector<ProjectTrack> all;
        all.reserve(tracks.size());
        for (const auto& t : tracks) all.push_back(readTrack(t));
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i < T) {
                s.tracks.push_back(std::move(all[i]));
            } else if (i < T + B) {
                s.busStrips.push_back(std::move(all[i]));
            } else {
                s.midiStrips.push_back(std::move(all[i]));
            }
        }
    }
}

std::string dumpDocument(const json& document) { return document.dump(2, ' ', false, json::error_handler_t::strict); }

}  // namespace daw
