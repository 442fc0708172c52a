#include "midi/step_sequencer.h"

#include "midi/json_read.h"
#include "midi/lane_shapes.h"
#include "midi/midi_model.h"

#include <algorithm>

namespace qm::midi {

namespace jr = json_read;

StepPad StepPad::copyWith(std::optional<int> n, std::optional<std::string> nm, std::optional<std::string> path, std::optional<double> g,
                          std::optional<double> t, std::optional<int> c, std::optional<bool> gt) const {
    StepPad p = *this;
    if (n) p.note = std::clamp(*n, 0, 127);
    if (nm) p.name = *nm;
    if (path) p.samplePath = *path;
    if (g) p.gainDb = std::clamp(*g, -24.0, 12.0);
    if (t) p.tune = std::clamp(*t, -24.0, 24.0);
    if (c) p.choke = std::clamp(*c, 0, 8);
    if (gt) p.gate = *gt;
    return p;
}

StepPad StepPad::withoutSample() const {
    StepPad p;
    p.note = note;
    p.name = name;
    return p;
}

const std::vector<StepPad>& defaultDrumMap() {
    static const std::vector<StepPad> pads = [] {
        const std::pair<int, const char*> rows[] = {
            {36, "Kick"},    {38, "Snare"}, {37, "Rim"},      {39, "Clap"},  {42, "Closed hat"}, {46, "Open hat"},
            {44, "Pedal hat"}, {43, "Low tom"}, {47, "Tom"},  {50, "High tom"}, {49, "Crash"},   {51, "Ride"},
            {56, "Cowbell"}, {70, "Shaker"}, {54, "Tambourine"}, {75, "Claves"}};
        std::vector<StepPad> v;
        for (const auto& [note, name] : rows) {
            StepPad p;
            p.note = note;
            p.name = name;
            v.push_back(p);
        }
        return v;
    }();
    return pads;
}

namespace {
std::vector<int> grid(std::vector<int> given, int steps, int fill) {
    const std::size_t size = static_cast<std::size_t>(kStepRows * steps);
    if (given.size() != size) given.assign(size, fill);
    return given;
}
}  // namespace

StepPattern::StepPattern(std::int64_t id, std::string name, int steps, std::int64_t stepTicks, int swing, std::vector<int> cells,
                         std::vector<int> chances, std::vector<int> ratchets)
    : id_(id), name_(std::move(name)), steps_(steps), stepTicks_(stepTicks), swing_(swing),
      cells_(grid(std::move(cells), steps, 0)), chances_(grid(std::move(chances), steps, 10)),
      ratchets_(grid(std::move(ratchets), steps, 1)) {}

int StepPattern::hitCount() const {
    return static_cast<int>(std::count_if(cells_.begin(), cells_.end(), [](int v) { return v > 0; }));
}

StepPattern StepPattern::withCell(int row, int step, int velocity) const {
    if (!inGrid(row, step)) return *this;
    StepPattern p = *this;
    const int i = row * steps_ + step;
    p.cells_[i] = std::clamp(velocity, 0, 127);
    if (p.cells_[i] == 0) {
        p.chances_[i] = 10;
        p.ratchets_[i] = 1;
    }
    return p;
}

StepPattern StepPattern::withStepFx(int row, int step, std::optional<int> chance, std::optional<int> ratchet) const {
    if (!inGrid(row, step)) return *this;
    StepPattern p = *this;
    const int i = row * steps_ + step;
    if (chance) p.chances_[i] = std::clamp(*chance, 1, 10);
    if (ratchet) p.ratchets_[i] = std::clamp(*ratchet, 1, 4);
    return p;
}

StepPattern StepPattern::paintedStep(int row, int step, int chance, int ratchet, int velocity) const {
    return withCell(row, step, std::max(velocity, 1)).withStepFx(row, step, chance, ratchet);
}

StepPattern StepPattern::withSteps(int steps) const {
    if (steps == steps_ || (steps != 16 && steps != 32)) return *this;
    StepPattern p(id_, name_, steps, stepTicks_, swing_);
    const int keep = std::min(steps, steps_);
    for (int r = 0; r < kStepRows; ++r)
        for (int s = 0; s < keep; ++s) {
            p.cells_[r * steps + s] = cells_[r * steps_ + s];
            p.chances_[r * steps + s] = chances_[r * steps_ + s];
            p.ratchets_[r * steps + s] = ratchets_[r * steps_ + s];
        }
    return p;
}

StepPattern StepPattern::withId(std::int64_t id, std::string name) const {
    StepPattern p = *this;
    p.id_ = id;
    p.name_ = std::move(name);
    return p;
}

StepPattern StepPattern::copyWith(std::optional<std::string> name, std::optional<std::int64_t> stepTicks, std::optional<int> swing,
                                  std::optional<std::vector<int>> cells, std::optional<std::vector<int>> chances,
                                  std::optional<std::vector<int>> ratchets) const {
    return StepPattern(id_, name ? *name : name_, steps_, stepTicks ? *stepTicks : stepTicks_,
                       swing ? std::clamp(*swing, 0, 75) : swing_, cells ? *cells : cells_, chances ? *chances : chances_,
                       ratchets ? *ratchets : ratchets_);
}

StepSequencerData StepSequencerData::copyWith(std::optional<std::vector<StepPad>> p, std::optional<std::vector<StepPattern>> l,
                                              std::optional<std::int64_t> x) const {
    StepSequencerData d = *this;
    if (p) d.pads = std::move(*p);
    if (l) d.patterns = std::move(*l);
    if (x) d.nextPatternId = *x;
    return d;
}

nlohmann::ordered_json StepSequencerData::toJson() const {
    using oj = nlohmann::ordered_json;
    oj d = oj::array();
    for (const auto& p : pads) {
        oj a = oj::array({p.note, p.name});
        if (p.hasSample()) {
            a.push_back(p.samplePath);
            a.push_back(p.gainDb);
            a.push_back(p.tune);
            a.push_back(p.choke);
            a.push_back(p.gate ? 1 : 0);
        }
        d.push_back(std::move(a));
    }
    oj l = oj::array();
    for (const auto& pt : patterns) {
        oj o;
        o["i"] = pt.id();
        o["n"] = pt.name();
        o["s"] = pt.steps();
        o["t"] = pt.stepTicks();
        if (pt.swing() != 0) o["w"] = pt.swing();
        oj h = oj::array();
        for (int r = 0; r < kStepRows; ++r)
            for (int s = 0; s < pt.steps(); ++s) {
                const int i = r * pt.steps() + s;
                const int v = pt.cells()[i];
                if (v <= 0) continue;
                if (pt.chances()[i] == 10 && pt.ratchets()[i] == 1)
                    h.push_back(oj::array({r, s, v}));
                else
                    h.push_back(oj::array({r, s, v, pt.chances()[i], pt.ratchets()[i]}));
            }
        o["h"] = std::move(h);
        l.push_back(std::move(o));
    }
    oj o;
    o["d"] = std::move(d);
    o["l"] = std::move(l);
    o["x"] = nextPatternId;
    return o;
}

namespace {

int clampedInt(const nlohmann::json& v, std::int64_t lo, std::int64_t hi) {
    return static_cast<int>(jr::clampI(jr::trunc(v, 0), lo, hi));
}

std::optional<StepPad> readPad(const nlohmann::json& v) {
    if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_string()) return std::nullopt;
    StepPad p;
    p.note = clampedInt(v[0], 0, 127);
    p.name = v[1].get<std::string>();
    if (v.size() >= 3 && v[2].is_string() && !v[2].get<std::string>().empty()) {
        p.samplePath = v[2].get<std::string>();
        p.gainDb = std::clamp(jr::real(jr::at(v, 3), 0.0), -24.0, 12.0);
        p.tune = std::clamp(jr::real(jr::at(v, 4), 0.0), -24.0, 24.0);
        p.choke = clampedInt(jr::at(v, 5), 0, 8);
        p.gate = jr::at(v, 6).is_number() && jr::at(v, 6).get<double>() != 0.0;
    }
    return p;
}

std::optional<StepPattern> readPattern(const nlohmann::json& o) {
    if (!o.is_object() || !jr::member(o, "i").is_number()) return std::nullopt;
    const auto& s = jr::member(o, "s");
    const int steps = s.is_number() && (s.get<double>() == 16.0 || s.get<double>() == 32.0) ? static_cast<int>(s.get<double>()) : 16;
    std::vector<int> cells(kStepRows * steps, 0), chances(kStepRows * steps, 10), ratchets(kStepRows * steps, 1);
    if (const auto& h = jr::member(o, "h"); h.is_array())
        for (const auto& e : h) {
            if (!e.is_array() || e.size() < 3 || !e[0].is_number() || !e[1].is_number() || !e[2].is_number()) continue;
            const std::int64_t r = jr::trunc(e[0], -1), st = jr::trunc(e[1], -1);
            if (r < 0 || r >= kStepRows || st < 0 || st >= steps) continue;
            const std::size_t i = static_cast<std::size_t>(r * steps + st);
            cells[i] = clampedInt(e[2], 0, 127);
            if (e.size() >= 5 && e[3].is_number() && e[4].is_number()) {
                chances[i] = clampedInt(e[3], 1, 10);
                ratchets[i] = clampedInt(e[4], 1, 4);
            }
        }
    const auto& t = jr::member(o, "t");
    const std::int64_t stepTicks = t.is_number() && t.get<double>() > 0 ? std::max<std::int64_t>(jr::trunc(t, 240), 1) : 240;
    const auto& n = jr::member(o, "n");
    const int swing = clampedInt(jr::member(o, "w"), 0, 75);
    return StepPattern(jr::trunc(jr::member(o, "i"), 0), n.is_string() ? n.get<std::string>() : "Pattern", steps, stepTicks, swing,
                       std::move(cells), std::move(chances), std::move(ratchets));
}

}  // namespace

StepSequencerData StepSequencerData::fromJson(const nlohmann::json& value) {
    StepSequencerData d;
    if (!value.is_object()) return d;
    if (const auto& pads = jr::member(value, "d"); pads.is_array()) {
        std::vector<StepPad> read;
        for (const auto& v : pads)
            if (auto p = readPad(v)) read.push_back(std::move(*p));
        if (read.size() == kStepRows) d.pads = std::move(read);
    }
    std::int64_t maxId = 0;
    bool any = false;
    if (const auto& l = jr::member(value, "l"); l.is_array())
        for (const auto& v : l)
            if (auto p = readPattern(v)) {
                maxId = any ? std::max(maxId, p->id()) : p->id();
                any = true;
                d.patterns.push_back(std::move(*p));
            }
    d.nextPatternId = jr::trunc(jr::member(value, "x"), 1);
    if (any && d.nextPatternId <= maxId) d.nextPatternId = maxId + 1;
    return d;
}

std::vector<MidiNote> renderPatternNotes(const StepPattern& pattern, const std::vector<StepPad>& pads, std::int64_t firstNoteId) {
    std::vector<MidiNote> notes;
    const std::int64_t length = pattern.steps() * pattern.stepTicks();
    const std::int64_t delay = pattern.stepTicks() * pattern.swing() / 100;
    std::int64_t id = firstNoteId;
    for (int s = 0; s < pattern.steps(); ++s)
        for (int r = 0; r < kStepRows; ++r) {
            const int i = r * pattern.steps() + s;
            const int v = pattern.cells()[i];
            if (v <= 0) continue;
            const StepPad& pad = static_cast<int>(pads.size()) > r ? pads[r] : defaultDrumMap()[r];
            MidiNote n;
            n.id = id++;
            n.startTick = s * pattern.stepTicks() + (s % 2 == 1 ? delay : 0);
            n.lenTick = std::max<std::int64_t>(std::min(pattern.stepTicks(), length - n.startTick), 1);
            n.pitch = pad.note;
            n.velocity = v;
            n.releaseVelocity = 0;
            n.channel = 0;
            n.flags = 0;
            n.userTag = 0;
            n.padRow = r + 1;
            notes.push_back(withProbabilityRatchet(n, pattern.chances()[i] * 10, pattern.ratchets()[i]));
        }
    return notes;
}

}  // namespace qm::midi
