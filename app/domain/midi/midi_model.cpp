#include "midi/midi_model.h"

#include "midi/json_read.h"

#include <algorithm>
#include <charconv>

namespace qm::midi {

namespace jr = json_read;
using nlohmann::json;

// ---- time maps ---------------------------------------------------------------------------------

ojson Marker::toJson() const {
    ojson o;
    o["tick"] = tick;
    o["name"] = name;
    o["colour"] = colour;
    return o;
}

ojson TimeMaps::toJson() const {
    ojson o;
    o["tempoMap"] = ojson::parse(tempoMap.toJson().dump());
    o["meterMap"] = ojson::parse(meterMap.toJson().dump());
    ojson m = ojson::array();
    for (const auto& marker : markers) m.push_back(marker->toJson());
    o["markers"] = std::move(m);
    return o;
}

// ---- freeze record ----------------------------------------------------------------------------

std::vector<std::int64_t> MidiFreeze::allClipIds() const {
    std::vector<std::int64_t> ids{clipId};
    ids.insert(ids.end(), extraClipIds.begin(), extraClipIds.end());
    return ids;
}

ojson MidiFreeze::toJson() const {
    ojson o;
    o["a"] = clipId;
    o["s"] = startSeconds;
    o["m"] = wasMuted;
    o["h"] = hash;
    if (!extraClipIds.empty()) o["x"] = extraClipIds;
    if (!fxSignature.empty()) o["f"] = fxSignature;
    if (!warnings.empty()) o["w"] = warnings;
    return o;
}

std::optional<MidiFreeze> MidiFreeze::fromJson(const json& v) {
    if (!v.is_object()) return std::nullopt;
    MidiFreeze f;
    f.clipId = jr::num(jr::member(v, "a"), 0);
    f.startSeconds = jr::real(jr::member(v, "s"), 0.0);
    f.wasMuted = jr::member(v, "m").is_boolean() && jr::member(v, "m").get<bool>();
    f.hash = jr::textOrFail(v, "h");
    f.fxSignature = jr::textOrFail(v, "f");
    if (const auto& x = jr::member(v, "x"); x.is_array())
        for (const auto& e : x)
            if (e.is_number()) f.extraClipIds.push_back(jr::trunc(e, 0));
    if (const auto& w = jr::member(v, "w"); w.is_array())
        for (const auto& e : w)
            if (e.is_string()) f.warnings.push_back(e.get<std::string>());
    return f;
}

// ---- side records -----------------------------------------------------------------------------

ojson ExternalReturn::toJson() const {
    ojson o;
    o["e"] = enabled ? 1 : 0;
    o["m"] = monitor ? 1 : 0;
    o["r"] = record ? 1 : 0;
    o["l"] = left;
    o["rt"] = right;
    o["g"] = gainDb;
    o["lat"] = latencyMs;
    o["t"] = trackIndex;
    return o;
}

std::optional<ExternalReturn> ExternalReturn::fromJson(const json& v) {
    if (!v.is_object()) return std::nullopt;
    ExternalReturn r;
    const auto onUnlessOff = [&](const char* key) {
        const json& x = jr::member(v, key);
        return x.is_null() || jr::num(x, 0) == 1;
    };
    r.enabled = jr::num(jr::member(v, "e"), 0) == 1;
    r.monitor = onUnlessOff("m");
    r.record = onUnlessOff("r");
    r.left = static_cast<int>(jr::clampI(jr::num(jr::member(v, "l"), 0), 0, 255));
    r.right = static_cast<int>(jr::clampI(jr::num(jr::member(v, "rt"), 1), 0, 255));
    r.gainDb = std::clamp(jr::real(jr::member(v, "g"), 0.0), -60.0, 24.0);
    r.latencyMs = std::clamp(jr::real(jr::member(v, "lat"), 0.0), 0.0, 2000.0);
    r.trackIndex = jr::num(jr::member(v, "t"), -1);
    return r;
}

ParamLane ParamLane::copyWith(std::vector<std::pair<std::int64_t, double>> newPoints) const {
    ParamLane l = *this;
    l.points = std::move(newPoints);
    return l;
}

ojson ParamLane::toJson() const {
    ojson o;
    o["s"] = slotId;
    o["i"] = paramId;
    if (!name.empty()) o["n"] = name;
    ojson p = ojson::array();
    for (const auto& [tick, value] : points) p.push_back(ojson::array({tick, value}));
    o["p"] = std::move(p);
    return o;
}

std::optional<ParamLane> ParamLane::fromJson(const json& v) {
    if (!v.is_object() || !jr::member(v, "s").is_string() || !jr::member(v, "i").is_number()) return std::nullopt;
    ParamLane l;
    if (const auto& p = jr::member(v, "p"); p.is_array())
        for (const auto& e : p)
            if (e.is_array() && e.size() >= 2 && e[0].is_number() && e[1].is_number())
                l.points.emplace_back(jr::trunc(e[0], 0), std::clamp(e[1].get<double>(), 0.0, 1.0));
    std::stable_sort(l.points.begin(), l.points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    l.slotId = v["s"].get<std::string>();
    l.paramId = jr::trunc(v["i"], 0);
    l.name = jr::textOrFail(v, "n");
    return l;
}

DrumPad DrumPad::copyWith(std::optional<int> c, std::optional<double> g, std::optional<double> t) const {
    DrumPad p = *this;
    if (c) p.choke = *c;
    if (g) p.gainDb = *g;
    if (t) p.tune = *t;
    return p;
}

ojson DrumPad::toJson() const {
    ojson o;
    o["n"] = note;
    o["f"] = samplePath;
    o["g"] = gainDb;
    o["t"] = tune;
    o["c"] = choke;
    return o;
}

std::optional<DrumPad> DrumPad::fromJson(const json& v) {
    if (!v.is_object() || !jr::member(v, "n").is_number() || !jr::member(v, "f").is_string()) return std::nullopt;
    DrumPad p;
    p.note = static_cast<int>(jr::clampI(jr::trunc(v["n"], 0), 0, 127));
    p.samplePath = v["f"].get<std::string>();
    p.gainDb = jr::real(jr::member(v, "g"), 0.0);
    p.tune = jr::real(jr::member(v, "t"), 0.0);
    p.choke = static_cast<int>(jr::clampI(jr::trunc(jr::member(v, "c"), 0), 0, 8));
    return p;
}

// ---- notes, controller events, system exclusive ----------------------------------------------

ojson MidiNote::toJson() const {
    ojson a = ojson::array({id, startTick, lenTick, pitch, velocity, releaseVelocity, channel, flags, userTag});
    if (padRow != 0) a.push_back(padRow);
    return a;
}

std::optional<MidiNote> MidiNote::fromJson(const json& v) {
    if (!v.is_array() || v.size() < 8) return std::nullopt;
    const auto small = [&](std::size_t i, std::int64_t def, std::int64_t hi) {
        return static_cast<int>(jr::clampI(jr::num(jr::at(v, i), def), 0, hi));
    };
    MidiNote n;
    n.id = jr::num(v[0], 0);
    n.startTick = jr::num(v[1], 0);
    n.lenTick = jr::clampI(jr::num(v[2], 0), 0, kMaxNoteLen);
    n.pitch = small(3, 60, 127);
    n.velocity = small(4, 100, 127);
    n.releaseVelocity = small(5, 0, 127);
    n.channel = small(6, 0, 15);
    n.flags = small(7, 0, 255);
    n.userTag = small(8, 0, 255);
    n.padRow = small(9, 0, 16);
    return n;
}

ojson MidiCcEvent::toJson() const { return ojson::array({tick, kind, channel, number, value}); }

std::string hexUpper(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

ojson MidiSysex::toJson() const { return ojson::array({tick, hexUpper(bytes)}); }

std::optional<MidiSysex> MidiSysex::fromJson(const json& v) {
    if (!v.is_array() || v.size() < 2 || !v[1].is_string()) return std::nullopt;
    const auto& text = v[1].get_ref<const std::string&>();
    if (text.size() % 2 != 0 || text.size() < 4 || text.size() > 8192) return std::nullopt;
    MidiSysex s;
    s.bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
        s.bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (s.bytes.front() != 0xF0 || s.bytes.back() != 0xF7) return std::nullopt;
    for (std::size_t i = 1; i + 1 < s.bytes.size(); ++i)
        if (s.bytes[i] > 127) return std::nullopt;
    s.tick = jr::num(v[0], 0);
    return s;
}

std::string sysexSummary(const std::vector<MidiSysex>& events) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(events.size(), 12);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& e = events[i];
        out += "@" + std::to_string(e.tick) + ": " + std::to_string(e.bytes.size()) + " bytes  ";
        const std::size_t n = std::min<std::size_t>(e.bytes.size(), 8);
        for (std::size_t b = 0; b < n; ++b) {
            if (b) out += ' ';
            out += hexUpper({e.bytes[b]});
        }
        if (e.bytes.size() > 8) out += " ...";
        out += '\n';
    }
    if (events.size() > 12) out += "+ " + std::to_string(events.size() - 12) + " more\n";
    out += "Sent only to an external MIDI output.";
    return out;
}

// ---- tracks -----------------------------------------------------------------------------------

std::shared_ptr<const MidiTrack> MidiTrack::copyWith(const std::function<void(MidiTrack&)>& edit) const {
    auto t = std::make_shared<MidiTrack>(*this);
    edit(*t);
    t->id = id;
    return t;
}

namespace {
const char* slotText(MidiSlotKind k) {
    switch (k) {
    case MidiSlotKind::vst3: return "vst3";
    case MidiSlotKind::externalMidi: return "ext";
    default: return "builtin";
    }
}
bool isTrue(const json& v) { return v.is_boolean() && v.get<bool>(); }
}  // namespace

ojson MidiTrack::toJson() const {
    ojson o;
    o["id"] = id;
    o["name"] = name;
    o["slot"] = slotText(slotKind);
    o["slotId"] = slotId;
    o["ch"] = channel;
    o["mute"] = mute || freeze.has_value();
    o["solo"] = solo;
    o["arm"] = arm;
    if (!slotPath.empty()) o["slotPath"] = slotPath;
    if (!slotState.empty()) o["slotState"] = slotState;
    if (program >= 0) o["prog"] = program;
    if (bankMsb >= 0) o["bankMsb"] = bankMsb;
    if (bankLsb >= 0) o["bankLsb"] = bankLsb;
    if (!midiFx.empty()) o["fx"] = midiFx;
    if (gain != 1.0) o["vol"] = gain;
    if (pan != 0.0) o["pan"] = pan;
    if (!monitor) o["mon"] = false;
    return o;
}

MidiTrack MidiTrack::fromJson(const json& o) {
    MidiTrack t(jr::num(jr::member(o, "id"), 0), jr::textOrFail(o, "name"));
    t.slotId = jr::textOrFail(o, "slotId");
    t.slotPath = jr::textOrFail(o, "slotPath");
    t.slotState = jr::textOrFail(o, "slotState");
    if (const auto& s = jr::member(o, "slot"); s.is_string()) {
        if (s == "vst3") t.slotKind = MidiSlotKind::vst3;
        else if (s == "ext") t.slotKind = MidiSlotKind::externalMidi;
    }
    const auto optionalNumber = [&](const char* key) {
        const json& v = jr::member(o, key);
        return v.is_null() ? std::int64_t{-1} : jr::num(v, 0);
    };
    t.program = optionalNumber("prog");
    t.bankMsb = optionalNumber("bankMsb");
    t.bankLsb = optionalNumber("bankLsb");
    t.channel = jr::num(jr::member(o, "ch"), 0);
    t.mute = isTrue(jr::member(o, "mute"));
    t.solo = isTrue(jr::member(o, "solo"));
    t.arm = isTrue(jr::member(o, "arm"));
    if (const auto& v = jr::member(o, "vol"); v.is_number()) t.gain = std::clamp(v.get<double>(), 0.0, 4.0);
    if (const auto& v = jr::member(o, "pan"); v.is_number()) t.pan = std::clamp(v.get<double>(), -1.0, 1.0);
    t.monitor = !(jr::member(o, "mon").is_boolean() && !jr::member(o, "mon").get<bool>());
    if (const json* fx = jr::arrayOrFail(o, "fx"))
        for (const auto& e : *fx)
            if (e.is_string())
                for (auto& text : legacyMidiFxToJson(e.get<std::string>())) t.midiFx.push_back(std::move(text));
    return t;
}

// ---- clips ------------------------------------------------------------------------------------

namespace {
bool noteBefore(const MidiNote& a, const MidiNote& b) {
    return a.startTick < b.startTick || (a.startTick == b.startTick && a.id < b.id);
}
}  // namespace

MidiClip::MidiClip(Fields f) : f_(std::move(f)) {
    bool ordered = true;
    for (std::size_t i = 1; i < f_.notes.size() && ordered; ++i) ordered = !noteBefore(f_.notes[i], f_.notes[i - 1]);
    if (!ordered) std::sort(f_.notes.begin(), f_.notes.end(), noteBefore);
    std::stable_sort(f_.sysex.begin(), f_.sysex.end(), [](const MidiSysex& a, const MidiSysex& b) { return a.tick < b.tick; });
    for (const auto& n : f_.notes) maxNoteLen_ = std::max(maxNoteLen_, n.lenTick);
}

MidiClipPtr MidiClip::build(Fields fields) { return MidiClipPtr(new MidiClip(std::move(fields))); }

MidiClipPtr MidiClip::copyWith(const std::function<void(Fields&)>& edit) const {
    Fields f = f_;
    edit(f);
    f.timeBase = f_.timeBase;
    f.takeGroupId = f_.takeGroupId;
    return build(std::move(f));
}

void MidiClip::forEachVisible(std::int64_t from, std::int64_t to, const std::function<void(const MidiNote&)>& visit) const {
    const auto& notes = f_.notes;
    const std::int64_t lowest = from - maxNoteLen_;
    auto it = std::lower_bound(notes.begin(), notes.end(), lowest,
                               [](const MidiNote& n, std::int64_t t) { return n.startTick < t; });
    for (; it != notes.end() && it->startTick < to; ++it)
        if (it->startTick + it->lenTick > from || it->startTick >= from) visit(*it);
}

ojson MidiClip::toJson() const {
    ojson o;
    o["id"] = f_.id;
    o["track"] = f_.trackId;
    o["start"] = f_.startTick;
    o["len"] = f_.lenTick;
    o["base"] = f_.timeBase == MidiTimeBase::seconds ? 1 : 0;
    if (f_.loopLenTick != 0) o["loop"] = f_.loopLenTick;
    if (f_.offsetTick != 0) o["off"] = f_.offsetTick;
    if (f_.colour != 0) o["colour"] = f_.colour;
    if (f_.takeGroupId != 0) o["take"] = f_.takeGroupId;
    if (f_.aliasOf != 0) o["alias"] = f_.aliasOf;
    if (f_.muted) o["mute"] = true;
    if (f_.velScale != 100) o["vs"] = f_.velScale;
    if (f_.velOffset != 0) o["vo"] = f_.velOffset;
    ojson notes = ojson::array();
    for (const auto& n : f_.notes) notes.push_back(n.toJson());
    o["notes"] = std::move(notes);
    if (!f_.ccLanes.empty()) {
        ojson lanes = ojson::array();
        for (const auto& lane : f_.ccLanes) {
            ojson ev = ojson::array();
            for (const auto& e : lane->events) ev.push_back(e.toJson());
            ojson l;
            l["cc"] = lane->cc;
            l["ev"] = std::move(ev);
            lanes.push_back(std::move(l));
        }
        o["ccLanes"] = std::move(lanes);
    }
    if (!f_.sysex.empty()) {
        ojson sx = ojson::array();
        for (const auto& s : f_.sysex) sx.push_back(s.toJson());
        o["sysex"] = std::move(sx);
    }
    return o;
}

MidiClipPtr MidiClip::fromJson(const json& o) {
    Fields f;
    const auto n = [&](const char* key, std::int64_t def) { return jr::num(jr::member(o, key), def); };
    f.id = n("id", 0);
    f.trackId = n("track", 0);
    f.startTick = n("start", 0);
    f.lenTick = n("len", 0);
    f.loopLenTick = n("loop", 0);
    f.offsetTick = n("off", 0);
    f.colour = n("colour", 0);
    f.takeGroupId = n("take", 0);
    f.aliasOf = n("alias", 0);
    f.timeBase = n("base", 0) == 1 ? MidiTimeBase::seconds : MidiTimeBase::beats;
    f.muted = isTrue(jr::member(o, "mute"));
    f.velScale = n("vs", 100);
    f.velOffset = n("vo", 0);
    if (const json* notes = jr::arrayOrFail(o, "notes")) {
        f.notes.reserve(notes->size());
        for (const auto& e : *notes)
            if (auto note = MidiNote::fromJson(e)) f.notes.push_back(*note);
    }
    if (const json* lanes = jr::arrayOrFail(o, "ccLanes"))
        for (const auto& l : *lanes) {
            if (!l.is_object() || !jr::member(l, "ev").is_array()) continue;
            auto lane = std::make_shared<MidiCcLane>();
            lane->cc = jr::num(jr::member(l, "cc"), 1);
            for (const auto& e : l["ev"]) {
                if (!e.is_array() || e.size() < 5) continue;
                lane->events.push_back(MidiCcEvent{jr::num(e[0], 0), jr::num(e[1], 1),
                                                   static_cast<int>(jr::clampI(jr::num(e[2], 0), 0, 15)),
                                                   static_cast<int>(jr::clampI(jr::num(e[3], 0), 0, 255)),
                                                   static_cast<int>(jr::clampI(jr::num(e[4], 0), 0, 65535))});
            }
            f.ccLanes.push_back(std::move(lane));
        }
    if (const json* sysex = jr::arrayOrFail(o, "sysex"))
        for (const auto& e : *sysex)
            if (auto s = MidiSysex::fromJson(e)) f.sysex.push_back(std::move(*s));
    return build(std::move(f));
}

// ---- project ----------------------------------------------------------------------------------

MidiProjectPtr MidiProject::copyWith(const std::function<void(MidiProject&)>& edit) const {
    auto p = std::make_shared<MidiProject>(*this);
    edit(*p);
    return p;
}

MidiTrackPtr MidiProject::trackById(std::int64_t id) const {
    for (const auto& t : tracks)
        if (t->id == id) return t;
    return nullptr;
}

MidiClipPtr MidiProject::clipById(std::int64_t id) const {
    for (const auto& c : clips)
        if (c->id() == id) return c;
    return nullptr;
}

const DrumPad* MidiProject::padFor(int note) const {
    for (const auto& p : pads)
        if (p.note == note) return &p;
    return nullptr;
}

std::uint32_t MidiProject::trackColourArgb(const MidiTrack& track) const {
    if (track.colour != 0) return static_cast<std::uint32_t>(track.colour);
    std::size_t position = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i]->id == track.id) {
            position = i;
            break;
        }
    return kTrackPalette[position % 8];
}

std::map<std::int64_t, std::uint32_t> MidiProject::trackColours() const {
    std::map<std::int64_t, std::uint32_t> colours;
    for (const auto& t : tracks) colours.emplace(t->id, trackColourArgb(*t));
    return colours;
}

ojson MidiProject::toJson() const {
    ojson doc;
    ojson tempo = ojson::array();
    for (const auto& p : time->tempoMap.points())
        tempo.push_back(ojson::array({p.tick, p.bpm, p.curve == timeline::TempoCurve::linear ? 1 : 0}));
    doc["tempoMap"] = std::move(tempo);
    ojson meter = ojson::array();
    for (const auto& m : time->meterMap.points()) meter.push_back(ojson::array({m.bar, m.num, m.den}));
    doc["meterMap"] = std::move(meter);
    ojson markers = ojson::array();
    for (const auto& m : time->markers) markers.push_back(ojson::array({m->tick, m->name, m->colour}));
    doc["markers"] = std::move(markers);

    ojson ux = ojson::object();
    ojson trackView = ojson::object();
    ojson jsTracks = ojson::array();
    for (const auto& t : tracks) {
        jsTracks.push_back(t->toJson());
        if (t->colour == 0 && !t->freeze) continue;
        ojson v = ojson::object();
        if (t->colour != 0) v["c"] = t->colour;
        if (t->freeze) v["f"] = t->freeze->toJson();
        trackView[std::to_string(t->id)] = std::move(v);
    }
    doc["midiTracks"] = std::move(jsTracks);
    ojson clipView = ojson::object();
    ojson jsClips = ojson::array();
    for (const auto& c : clips) {
        jsClips.push_back(c->toJson());
        if (!c->name().empty()) clipView[std::to_string(c->id())] = ojson{{"n", c->name()}};
    }
    doc["midiClips"] = std::move(jsClips);
    doc["nextId"] = nextId;

    if (!trackView.empty()) ux["t"] = std::move(trackView);
    if (!clipView.empty()) ux["c"] = std::move(clipView);
    if (loop) ux["l"] = ojson::array({loop->startTick, loop->endTick, loop->on ? 1 : 0});
    if (!grooves.empty()) {
        ojson g = ojson::array();
        for (const auto& groove : grooves) g.push_back(groove.toJson());
        ux["g"] = std::move(g);
    }
    if (!pads.empty()) {
        ojson p = ojson::array();
        for (const auto& pad : pads) p.push_back(pad.toJson());
        ux["p"] = std::move(p);
    }
    if (!paramLanes.empty()) {
        ojson a = ojson::array();
        for (const auto& lane : paramLanes) a.push_back(lane.toJson());
        ux["a"] = std::move(a);
    }
    if (!locators.empty()) {
        ojson lc = ojson::array();
        for (const auto& [slot, tick] : locators) lc.push_back(ojson::array({slot, tick}));
        ux["lc"] = std::move(lc);
    }
    if (!takeLanes.isEmpty()) ux["tl"] = takeLanes.toJson();
    if (!chordTrack.isEmpty()) ux["ct"] = chordTrack.toJson();
    if (externalReturn.enabled) ux["xr"] = externalReturn.toJson();
    if (!(gridTime == GridTimeSettings{})) ux["gt"] = gridTime.toJson();
    if (!stepSeq.isDefault()) ux["sq"] = stepSeq.toJson();
    if (!ux.empty()) doc["ux"] = std::move(ux);
    return doc;
}

// Texts that are not valid UTF-8 (a name from a damaged file) are written with U+FFFD in place of
// the bad bytes rather than failing the whole document.
std::string MidiProject::encode() const { return toJson().dump(-1, ' ', false, ojson::error_handler_t::replace); }

namespace {

MidiProjectPtr readProject(const json& doc) {
    auto p = std::make_shared<MidiProject>();

    std::vector<timeline::TempoPoint> tempo;
    if (const json* a = jr::arrayOrFail(doc, "tempoMap"))
        for (const auto& e : *a) {
            if (!e.is_array() || e.size() < 2 || !e[1].is_number()) continue;
            const bool linear = e.size() >= 3 && jr::num(e[2], 0) == 1;
            tempo.push_back({jr::num(e[0], 0), e[1].get<double>(), linear ? timeline::TempoCurve::linear : timeline::TempoCurve::step});
        }
    std::vector<timeline::MeterPoint> meter;
    if (const json* a = jr::arrayOrFail(doc, "meterMap"))
        for (const auto& e : *a) {
            if (!e.is_array() || e.size() < 3) continue;
            const auto clampInt = [](std::int64_t v) { return static_cast<int>(jr::clampI(v, -(1 << 30), 1 << 30)); };
            meter.push_back({jr::num(e[0], 1), clampInt(jr::num(e[1], 4)), clampInt(jr::num(e[2], 4))});
        }
    std::vector<MarkerPtr> markers;
    if (const json* a = jr::arrayOrFail(doc, "markers"))
        for (const auto& e : *a) {
            if (!e.is_array() || e.size() < 2 || !e[1].is_string()) continue;
            markers.push_back(std::make_shared<const Marker>(Marker{jr::num(e[0], 0), e[1].get<std::string>(), jr::num(jr::at(e, 2), 0)}));
        }
    p->time = std::make_shared<const TimeMaps>(tempo.empty() ? TempoMap::constant() : TempoMap(std::move(tempo)),
                                               meter.empty() ? MeterMap::constant() : MeterMap(std::move(meter)), std::move(markers));

    static const json emptyObject = json::object();
    const json& uxMember = jr::member(doc, "ux");
    const json& ux = uxMember.is_object() ? uxMember : emptyObject;
    const json& trackView = jr::member(ux, "t");
    const json& clipView = jr::member(ux, "c");

    std::int64_t maxId = 0;
    if (const json* a = jr::arrayOrFail(doc, "midiTracks"))
        for (const auto& e : *a) {
            if (!e.is_object()) continue;
            MidiTrack t = MidiTrack::fromJson(e);
            if (const auto& view = jr::member(trackView, std::to_string(t.id).c_str()); view.is_object()) {
                t.freeze = MidiFreeze::fromJson(jr::member(view, "f"));
                if (t.freeze) t.mute = t.freeze->wasMuted;
                t.colour = jr::num(jr::member(view, "c"), 0);
            }
            maxId = std::max(maxId, t.id);
            p->tracks.push_back(std::make_shared<const MidiTrack>(std::move(t)));
        }
    if (const json* a = jr::arrayOrFail(doc, "midiClips"))
        for (const auto& e : *a) {
            if (!e.is_object()) continue;
            MidiClipPtr c = MidiClip::fromJson(e);
            if (const auto& view = jr::member(clipView, std::to_string(c->id()).c_str());
                view.is_object() && jr::member(view, "n").is_string()) {
                const std::string name = view["n"].get<std::string>();
                c = c->copyWith([&](MidiClip::Fields& f) { f.name = name; });
            }
            maxId = std::max(maxId, c->id());
            for (const auto& n : c->notes()) maxId = std::max(maxId, n.id);
            p->clips.push_back(std::move(c));
        }

    if (const auto& l = jr::member(ux, "l"); l.is_array() && l.size() >= 3)
        p->loop = MidiLoop{jr::num(l[0], 0), jr::num(l[1], 0), jr::num(l[2], 0) == 1};
    if (const json* g = jr::arrayOrFail(ux, "g"))
        for (const auto& e : *g)
            if (e.is_object())
                if (auto groove = Groove::fromJson(e)) p->grooves.push_back(std::move(*groove));
    if (const auto& pads = jr::member(ux, "p"); pads.is_array())
        for (const auto& e : pads)
            if (auto pad = DrumPad::fromJson(e)) p->pads.push_back(std::move(*pad));
    if (const auto& lanes = jr::member(ux, "a"); lanes.is_array())
        for (const auto& e : lanes)
            if (auto lane = ParamLane::fromJson(e)) p->paramLanes.push_back(std::move(*lane));
    if (const auto& lc = jr::member(ux, "lc"); lc.is_array())
        for (const auto& e : lc) {
            if (!e.is_array() || e.size() < 2 || !e[0].is_number() || !e[1].is_number()) continue;
            const std::int64_t slot = jr::trunc(e[0], 0);
            if (slot < 1 || slot > 9) continue;
            p->locators[static_cast<int>(slot)] = std::max<std::int64_t>(jr::trunc(e[1], 0), 0);
        }
    const std::int64_t given = jr::num(jr::member(doc, "nextId"), 1);
    const std::int64_t derived = maxId == std::numeric_limits<std::int64_t>::max() ? maxId : maxId + 1;
    p->nextId = std::max(given, derived);
    p->takeLanes = TakeLaneState::fromJson(jr::member(ux, "tl"));
    p->chordTrack = ChordTrack::fromJson(jr::member(ux, "ct"));
    if (auto r = ExternalReturn::fromJson(jr::member(ux, "xr"))) p->externalReturn = *r;
    p->gridTime = GridTimeSettings::fromJson(jr::member(ux, "gt"));
    p->stepSeq = StepSequencerData::fromJson(jr::member(ux, "sq"));
    return p;
}

}  // namespace

MidiDecodeResult MidiProject::fromJson(const json& object) {
    try {
        return {readProject(object), std::nullopt};
    } catch (const MidiDecodeError& e) {
        return {nullptr, std::string(e.what())};
    } catch (const json::exception& e) {
        return {nullptr, std::string(e.what())};
    }
}

MidiDecodeResult MidiProject::decode(std::string_view text) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {};
    return fromJson(doc);
}

// ---- legacy effect texts ----------------------------------------------------------------------

namespace {

std::vector<std::string> splitColon(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(':', start);
        parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return parts;
}

std::int64_t intArg(const std::vector<std::string>& parts, std::size_t i, std::int64_t def) {
    if (i >= parts.size()) return def;
    const std::string& s = parts[i];
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? v : def;
}

std::string textArg(const std::vector<std::string>& parts, std::size_t i) { return i < parts.size() ? parts[i] : std::string(); }

}  // namespace

std::vector<std::string> legacyMidiFxToJson(const std::string& entry) {
    if (!entry.empty() && entry.front() == '{') return {entry};
    const auto parts = splitColon(entry);
    const std::string& name = parts[0];
    ojson o;
    if (name == "transpose") {
        o = ojson{{"t", "transpose"}, {"semi", intArg(parts, 1, 0)}};
    } else if (name == "velocity") {
        o = ojson{{"t", "velocity"}, {"scale", intArg(parts, 1, 100)}};
    } else if (name == "scale") {
        const std::string m = textArg(parts, 2);
        const int mode = m == "minor" ? 1 : m == "dorian" ? 2 : m == "pentatonic" ? 4 : 0;
        o = ojson{{"t", "scale"}, {"root", intArg(parts, 1, 0)}, {"mode", mode}};
    } else if (name == "chord") {
        const std::string k = textArg(parts, 1);
        static const std::pair<const char*, int> kinds[] = {{"maj", 0}, {"min", 1}, {"7", 2}, {"maj7", 3}, {"min7", 4}, {"sus4", 6}};
        if (k == "oct") {
            o = ojson{{"t", "harmonize"}, {"i1", 12}};
        } else if (k == "power") {
            o = ojson{{"t", "harmonize"}, {"i1", 7}, {"i2", 12}};
        } else {
            for (const auto& [text, kind] : kinds)
                if (k == text) o = ojson{{"t", "chord"}, {"kind", kind}};
            if (o.is_null()) return {};
        }
    } else if (name == "repeat") {
        o = ojson{{"t", "repeat"}, {"parts", std::clamp<std::int64_t>(intArg(parts, 1, 2), 2, 8)}, {"gate", 100}, {"decay", 100}};
    } else if (name == "arp") {
        const std::string pt = textArg(parts, 1);
        const int pattern = pt == "down" ? 1 : pt == "updown" ? 2 : pt == "random" ? 3 : 0;
        const std::int64_t rate = std::clamp<std::int64_t>(intArg(parts, 2, 4), 1, 16);
        o = ojson{{"t", "arp"}, {"pattern", pattern}, {"rate", 960 / rate}, {"gate", 100}};
    } else if (name == "ccfilter") {
        o = ojson{{"t", "ccfilter"}, {"block", intArg(parts, 1, -1)}};
    } else {
        return {};
    }
    return {o.dump()};
}

// ---- the engine's bar base --------------------------------------------------------------------

namespace {

std::string shiftMeterBars(std::string_view text, std::int64_t delta) {
    ojson doc = ojson::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::string(text);
    const auto it = doc.find("meterMap");
    if (it != doc.end() && it->is_array())
        for (auto& e : *it)
            if (e.is_array() && !e.empty() && e[0].is_number()) {
                std::int64_t bar = 0;
                if (e[0].is_number_float()) bar = jr::clampToInt64(std::round(e[0].get<double>()));
                else if (e[0].is_number_unsigned()) bar = jr::integerOf(json(e[0].get<std::uint64_t>()));
                else bar = e[0].get<std::int64_t>();
                const bool room = delta < 0 ? bar > std::numeric_limits<std::int64_t>::min() : bar < std::numeric_limits<std::int64_t>::max();
                e[0] = room ? bar + delta : bar;
            }
    return doc.dump();
}

}  // namespace

std::string documentToEngineJson(std::string_view documentText) { return shiftMeterBars(documentText, -1); }
std::string engineToDocumentJson(std::string_view engineText) { return shiftMeterBars(engineText, +1); }

}  // namespace qm::midi
