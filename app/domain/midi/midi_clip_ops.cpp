#include "midi/midi_clip_ops.h"

#include <algorithm>
#include <cstdio>

namespace qm::midi {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

struct Placement {
    std::int64_t loop = 0;    // 0: not looped
    std::int64_t passes = 1;
    std::int64_t offset = 0;
    std::int64_t len = 0;
    std::int64_t passEnd(std::int64_t j) const { return loop > 0 ? std::min(len, loop * (j + 1)) : len; }
    // The clip tick of a content tick in pass j, or nothing when it does not play there.
    std::optional<std::int64_t> place(std::int64_t tick, std::int64_t j) const {
        const std::int64_t rel = tick - offset;
        if (rel < 0 || (loop > 0 && rel >= loop)) return std::nullopt;
        const std::int64_t t = rel + loop * j;
        if (t >= passEnd(j)) return std::nullopt;
        return t;
    }
};

std::vector<MidiCcLanePtr> lanesPart(const std::vector<MidiCcLanePtr>& lanes, std::int64_t cut, bool left) {
    std::vector<MidiCcLanePtr> out;
    for (const auto& lane : lanes) {
        auto part = std::make_shared<MidiCcLane>();
        part->cc = lane->cc;
        for (const auto& e : lane->events) {
            if (left && e.tick < cut) part->events.push_back(e);
            if (!left && e.tick >= cut) {
                MidiCcEvent moved = e;
                moved.tick -= cut;
                part->events.push_back(moved);
            }
        }
        out.push_back(std::move(part));
    }
    return out;
}

}  // namespace

MidiClipPtr consolidate(const MidiClip& clip, const MidiClip* sourceIn) {
    const MidiClip& source = sourceIn ? *sourceIn : clip;
    Placement pl;
    pl.loop = clip.loopLenTick() > 0 ? clip.loopLenTick() : 0;
    pl.offset = clip.offsetTick();
    pl.len = clip.lenTick();
    if (pl.loop > 0) pl.passes = std::clamp<std::int64_t>((clip.lenTick() + pl.loop - 1) / pl.loop, 1, 4096);
    std::int64_t nextId = 1;
    for (const auto& n : source.notes()) nextId = std::max(nextId, n.id + 1);

    MidiClip::Fields f = clip.fields();
    f.notes.clear();
    f.ccLanes.clear();
    f.sysex.clear();
    for (std::int64_t j = 0; j < pl.passes; ++j)
        for (const auto& n : source.notes()) {
            const auto start = pl.place(n.startTick, j);
            if (!start) continue;
            MidiNote m = n;
            m.startTick = *start;
            m.lenTick = std::max<std::int64_t>(std::min(n.lenTick, pl.passEnd(j) - *start), 1);
            if (j > 0) m.id = nextId++;
            f.notes.push_back(m);
        }
    for (const auto& lane : source.ccLanes()) {
        auto built = std::make_shared<MidiCcLane>();
        built->cc = lane->cc;
        for (std::int64_t j = 0; j < pl.passes; ++j)
            for (const auto& e : lane->events)
                if (const auto t = pl.place(e.tick, j)) {
                    MidiCcEvent moved = e;
                    moved.tick = *t;
                    built->events.push_back(moved);
                }
        f.ccLanes.push_back(std::move(built));
    }
    for (std::int64_t j = 0; j < pl.passes; ++j)
        for (const auto& s : source.sysex())
            if (const auto t = pl.place(s.tick, j)) f.sysex.push_back(MidiSysex{*t, s.bytes});
    f.loopLenTick = 0;
    f.offsetTick = 0;
    f.aliasOf = 0;
    return MidiClip::build(std::move(f));
}

std::optional<std::pair<MidiClipPtr, MidiClipPtr>> splitClip(const MidiClip& clip, std::int64_t at, std::int64_t newId,
                                                             const MidiClip* aliasSource) {
    const std::int64_t cut = at - clip.startTick();
    const std::int64_t rest = clip.startTick() + clip.lenTick() - at;
    if (cut < 240 || rest < 240) return std::nullopt;
    const MidiClipPtr base = consolidate(clip, aliasSource);
    MidiClip::Fields left = base->fields(), right = base->fields();
    left.notes.clear();
    right.notes.clear();
    left.sysex.clear();
    right.sysex.clear();
    for (const auto& n : base->notes()) {
        if (n.startTick < cut) {
            MidiNote l = n;
            l.lenTick = std::max<std::int64_t>(std::min(n.lenTick, cut - n.startTick), 1);
            left.notes.push_back(l);
            if (n.startTick + n.lenTick > cut) {
                MidiNote r = n;
                r.startTick = 0;
                r.lenTick = n.startTick + n.lenTick - cut;
                right.notes.push_back(r);
            }
        } else {
            MidiNote r = n;
            r.startTick -= cut;
            right.notes.push_back(r);
        }
    }
    left.ccLanes = lanesPart(base->ccLanes(), cut, true);
    right.ccLanes = lanesPart(base->ccLanes(), cut, false);
    for (const auto& s : base->sysex()) {
        if (s.tick < cut) left.sysex.push_back(s);
        else right.sysex.push_back(MidiSysex{s.tick - cut, s.bytes});
    }
    left.lenTick = cut;
    right.id = newId;
    right.startTick = at;
    right.lenTick = rest;
    return std::make_pair(MidiClip::build(std::move(left)), MidiClip::build(std::move(right)));
}

MidiClipPtr mergedClips(const std::vector<MidiClipPtr>& clipsIn, const std::map<std::int64_t, MidiClipPtr>& aliasSources) {
    if (clipsIn.size() < 2) return nullptr;
    auto clips = clipsIn;
    std::stable_sort(clips.begin(), clips.end(), [](const MidiClipPtr& a, const MidiClipPtr& b) { return a->startTick() < b->startTick(); });
    const std::int64_t start = clips[0]->startTick();
    std::int64_t end = clips[0]->endTick();
    std::int64_t counter = 1;
    MidiClip::Fields f;
    f.id = clips[0]->id();
    f.trackId = clips[0]->trackId();
    f.timeBase = clips[0]->timeBase();
    f.colour = clips[0]->colour();
    f.name = clips[0]->name();
    f.startTick = start;
    std::vector<std::shared_ptr<MidiCcLane>> lanes;
    for (const auto& clip : clips) {
        const MidiClip* source = nullptr;
        if (clip->aliasOf() != 0)
            if (const auto it = aliasSources.find(clip->aliasOf()); it != aliasSources.end()) source = it->second.get();
        const MidiClipPtr c = consolidate(*clip, source);
        const std::int64_t shift = clip->startTick() - start;
        for (const auto& n : c->notes()) {
            MidiNote m = n;
            m.id = counter++;
            m.startTick = n.startTick + shift;
            m.velocity = static_cast<int>(std::clamp<std::int64_t>(clip->velOffset() + (clip->velScale() * n.velocity + 50) / 100, 1, 127));
            f.notes.push_back(m);
        }
        for (const auto& s : c->sysex()) f.sysex.push_back(MidiSysex{s.tick + shift, s.bytes});
        for (const auto& lane : c->ccLanes()) {
            auto it = std::find_if(lanes.begin(), lanes.end(), [&](const auto& l) { return l->cc == lane->cc; });
            if (it == lanes.end()) {
                lanes.push_back(std::make_shared<MidiCcLane>());
                lanes.back()->cc = lane->cc;
                it = lanes.end() - 1;
            }
            for (const auto& e : lane->events) {
                MidiCcEvent moved = e;
                moved.tick += shift;
                (*it)->events.push_back(moved);
            }
        }
        end = std::max(end, clip->endTick());
    }
    for (auto& lane : lanes) {
        std::stable_sort(lane->events.begin(), lane->events.end(), [](const MidiCcEvent& a, const MidiCcEvent& b) { return a.tick < b.tick; });
        f.ccLanes.push_back(lane);
    }
    f.lenTick = end - start;
    return MidiClip::build(std::move(f));
}

MidiClipPtr duplicated(const MidiClip& clip, std::int64_t newId, std::int64_t newStartTick, bool linked) {
    if (!linked) {
        MidiClip::Fields f = clip.fields();
        f.id = newId;
        f.startTick = newStartTick;
        return MidiClip::build(std::move(f));
    }
    MidiClip::Fields f;
    f.id = newId;
    f.startTick = newStartTick;
    f.trackId = clip.trackId();
    f.lenTick = clip.lenTick();
    f.timeBase = clip.timeBase();
    f.loopLenTick = clip.loopLenTick();
    f.offsetTick = clip.offsetTick();
    f.colour = clip.colour();
    f.name = clip.name();
    f.velScale = clip.velScale();
    f.velOffset = clip.velOffset();
    f.aliasOf = clip.aliasOf() != 0 ? clip.aliasOf() : clip.id();
    return MidiClip::build(std::move(f));
}

// ---- digests ----------------------------------------------------------------------------------

std::string digestText(std::uint64_t hash) {
    const auto value = static_cast<std::int64_t>(hash);
    const std::uint64_t magnitude = value < 0 ? (~hash + 1) : hash;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s%llx", value < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
    return buf;
}

std::string fnv1aUtf16(std::string_view s) {
    std::uint64_t h = kFnvOffset;
    const auto unit = [&](std::uint32_t u) {
        h ^= u;
        h *= kFnvPrime;
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 6) len = 2, cp = c & 0x1F;
        else if ((c >> 4) == 14) len = 3, cp = c & 0x0F;
        else if ((c >> 3) == 30) len = 4, cp = c & 0x07;
        else len = 0;
        bool valid = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) valid = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) {
            cp = 0xFFFD;
            len = 1;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return digestText(h);
}

std::string stateDigest(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = kFnvOffset;
    for (auto b : bytes) {
        h ^= b;
        h *= kFnvPrime;
    }
    return digestText(h);
}

namespace {

std::string printed(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_object()) {
        std::string s = "{";
        bool first = true;
        for (const auto& [key, value] : v.items()) {
            if (!first) s += ", ";
            first = false;
            s += key + ": " + printed(value);
        }
        return s + "}";
    }
    if (v.is_array()) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + printed(v[i]);
        return s + "]";
    }
    return v.dump();  // numbers (reals keep a fractional part) and booleans
}

std::string real(double v) { return ojson(v).dump(); }

}  // namespace

std::string contentHash(const MidiProject& project, std::int64_t trackId, const std::string& fxSignature) {
    const MidiTrackPtr track = project.trackById(trackId);
    static const MidiTrack none(0, "");
    const MidiTrack& t = track ? *track : none;
    std::string text = t.slotId + "|" + t.slotState + "|";
    for (std::size_t i = 0; i < t.midiFx.size(); ++i) text += (i ? "," : "") + t.midiFx[i];
    text += "|";
    const auto& points = project.time->tempoMap.points();
    for (std::size_t i = 0; i < points.size(); ++i) text += (i ? "," : "") + std::to_string(points[i].tick) + ":" + real(points[i].bpm);
    if (track && (t.gain != 1.0 || t.pan != 0.0)) text += "|vol:" + real(t.gain) + ":" + real(t.pan);
    if (!fxSignature.empty()) text += "|fx:" + fxSignature;
    const bool builtIn = track && t.slotKind == MidiSlotKind::builtIn;
    if (builtIn && t.slotId == "ambient" && (!t.slotPath.empty() || !t.slotState.empty()))
        text += "|amb:" + t.slotPath + ":" + t.slotState;
    if (builtIn && t.slotId == "drums" && !project.pads.empty()) {
        text += "|pads:";
        for (std::size_t i = 0; i < project.pads.size(); ++i) {
            const auto& p = project.pads[i];
            text += (i ? "," : "") + std::to_string(p.note) + ":" + p.samplePath + ":" + real(p.gainDb) + ":" + real(p.tune) + ":" +
                    std::to_string(p.choke);
        }
    }
    for (const auto& c : project.clips) {
        const MidiClipPtr source = c->aliasOf() != 0 ? project.clipById(c->aliasOf()) : nullptr;
        const bool covered = c->trackId() == trackId || (source && source->trackId() == trackId);
        if (!covered) continue;
        text += printed(c->toJson());
        if (c->aliasOf() != 0) text += source ? printed(source->toJson()) : "null";
    }
    return fnv1aUtf16(text);
}

}  // namespace qm::midi
