#include "midi/midi_fx.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

using nlohmann::json;

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMixA = 0xBF58476D1CE4E5B9ull;

const std::vector<int> kScales[9] = {
    {0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 8, 10}, {0, 2, 3, 5, 7, 9, 10},
    {0, 2, 4, 5, 7, 9, 10}, {0, 2, 4, 7, 9},        {0, 3, 5, 7, 10},
    {0, 2, 3, 5, 7, 8, 11}, {0, 3, 5, 6, 7, 10},    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};

const std::vector<int> kChords[9] = {
    {4, 7}, {3, 7}, {4, 7, 10}, {4, 7, 11}, {3, 7, 10}, {2, 7}, {5, 7}, {3, 6}, {4, 8},
};

int64_t truncParam(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

int64_t roundParam(double v) { return roundToInt64(v); }

long legacyNumber(const std::string& token) {
    errno = 0;
    long v = std::strtol(token.c_str(), nullptr, 10);
    return std::clamp<long>(v, INT_MIN, INT_MAX);
}

}  // namespace

uint64_t mixBits64(uint64_t x) {
    x ^= x >> 30;
    x *= kMixA;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

std::string legacyFxToJson(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = text.find(':', from);
        tokens.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    auto number = [&](std::size_t i, long def) { return i < tokens.size() ? legacyNumber(tokens[i]) : def; };
    auto word = [&](std::size_t i) { return i < tokens.size() ? tokens[i] : std::string(); };
    const std::string& kind = tokens[0];
    json o;
    if (kind == "transpose") {
        o = {{"t", "transpose"}, {"semi", number(1, 0)}};
    } else if (kind == "velocity") {
        o = {{"t", "velocity"}, {"scale", number(1, 100)}};
    } else if (kind == "scale") {
        const std::string m = word(2);
        const int mode = m == "minor" ? 1 : m == "dorian" ? 2 : m == "pentatonic" ? 4 : 0;
        o = {{"t", "scale"}, {"root", number(1, 0)}, {"mode", mode}};
    } else if (kind == "chord") {
        const std::string n = word(1);
        if (n == "oct") o = {{"t", "harmonize"}, {"i1", 12}};
        else if (n == "power") o = {{"t", "harmonize"}, {"i1", 7}, {"i2", 12}};
        else if (n == "maj") o = {{"t", "chord"}, {"kind", 0}};
        else if (n == "min") o = {{"t", "chord"}, {"kind", 1}};
        else if (n == "7") o = {{"t", "chord"}, {"kind", 2}};
        else if (n == "maj7") o = {{"t", "chord"}, {"kind", 3}};
        else if (n == "min7") o = {{"t", "chord"}, {"kind", 4}};
        else if (n == "sus4") o = {{"t", "chord"}, {"kind", 6}};
        else return {};
    } else if (kind == "repeat") {
        o = {{"t", "repeat"}, {"parts", std::clamp<long>(number(1, 2), 2, 8)}, {"gate", 100}, {"decay", 100}};
    } else if (kind == "arp") {
        const std::string p = word(1);
        const int pattern = p == "down" ? 1 : p == "updown" ? 2 : p == "random" ? 3 : 0;
        long n = std::min<long>(number(2, 4), 16);
        if (n < 2) n = 1;
        o = {{"t", "arp"}, {"pattern", pattern}, {"rate", 960 / n}, {"gate", 100}};
    } else if (kind == "ccfilter") {
        o = {{"t", "ccfilter"}, {"block", number(1, -1)}};
    } else {
        return {};
    }
    return o.dump();
}

MidiFxChain MidiFxChain::fromTexts(const std::vector<std::string>& texts) {
    MidiFxChain chain;
    for (const auto& raw : texts) {
        if (raw.empty()) continue;
        std::string text = raw;
        if (text[0] != '{') {
            text = legacyFxToJson(text);
            if (text.empty()) continue;
        }
        const json o = json::parse(text, nullptr, false);
        if (o.is_discarded() || !o.is_object()) continue;
        auto t = o.find("t");
        if (t == o.end() || !t->is_string() || t->get_ref<const std::string&>().empty()) continue;
        MidiFx fx;
        fx.kind = t->get<std::string>();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.key() == "t") continue;
            if (it.key() == "on") {
                if (it->is_boolean()) fx.enabled = it->get<bool>();
                else if (it->is_number()) fx.enabled = it->get<double>() != 0.0;
                else fx.enabled = false;
                continue;
            }
            if (it->is_number()) fx.params[it.key()] = it->get<double>();
        }
        chain.effects.push_back(std::move(fx));
    }
    return chain;
}

int snapToScale(int pitch, int root, int mode) {
    const auto& scale = kScales[std::clamp(mode, 0, 8)];
    const int r = ((root % 12) + 12) % 12;
    auto inScale = [&](int candidate) {
        if (candidate < 0 || candidate > 127) return false;
        const int pc = (((candidate - r) % 12) + 12) % 12;
        return std::find(scale.begin(), scale.end(), pc) != scale.end();
    };
    for (int i = 0; i < 12; ++i) {
        if (inScale(pitch - i)) return pitch - i;
        if (inScale(pitch + i)) return pitch + i;
    }
    return pitch;
}

void sortNoteEvents(std::vector<ClipNoteEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const ClipNoteEvent& a, const ClipNoteEvent& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.note.pitch < b.note.pitch;
    });
}

void EngineMidiClip::expandPass(const EngineMidiClip& source, int64_t pass, int64_t passStart, int64_t windowEnd,
                                int64_t loopLen, const MidiFxChain& chain, std::vector<ClipNoteEvent>& out) const {
    out.clear();
    out.reserve(source.notes.size());
    const bool scaleVelocity = velocityScale != 100 || velocityOffset != 0;
    for (const auto& n : source.notes) {
        if (n.flags & 1) continue;
        int64_t p = n.start - offset;
        if (p < 0 || (loopLen > 0 && p >= loopLen)) continue;
        p += passStart;
        if (p >= windowEnd) continue;
        if (n.flags & 2) {
            const int c = std::min(n.userTag & 15, 10);
            if (c < 10) {
                uint64_t x = ((uint64_t(pass) + 1) * kMixA) ^ (n.id + kGolden) ^ (id << 20);
                if (mixBits64(x) % 10 >= uint64_t(c)) continue;
            }
        }
        const int64_t e = std::min(p + std::max<int64_t>(n.length, 1), windowEnd);
        const int64_t d = e - p;
        const int64_t r = (n.flags & 4) ? ((n.userTag >> 4) & 7) + 1 : 1;
        ClipNoteEvent ev{p, d, n};
        if (scaleVelocity) {
            const int64_t v = (int64_t(n.velocity) * velocityScale + 50) / 100 + velocityOffset;
            ev.note.velocity = static_cast<uint8_t>(std::clamp<int64_t>(v, 1, 127));
        }
        if (r == 1) {
            out.push_back(ev);
            continue;
        }
        for (int64_t k = 0; k < r; ++k) {
            const int64_t share = ((k + 1) * d) / r - (k * d) / r;
            ClipNoteEvent rk = ev;
            rk.start = p + (k * d) / r;
            rk.length = std::max<int64_t>((share * 50) / 100, 1);
            out.push_back(rk);
        }
    }
    if (!chain.empty()) chain.apply(out, windowEnd, uint64_t(pass) + id * kGolden);
}

namespace {

void applyHarmony(const MidiFx& fx, std::vector<ClipNoteEvent>& events) {
    std::vector<int> intervals;
    if (fx.kind == "harmonize") {
        for (const char* k : {"i1", "i2", "i3"}) {
            const int64_t v = truncParam(fx.param(k, 0));
            if (v != 0) intervals.push_back(int(std::clamp<int64_t>(v, -1000, 1000)));
        }
    } else {
        const auto& row = kChords[std::clamp<int64_t>(truncParam(fx.param("kind", 0)), 0, 8)];
        for (int i : row)
            if (i > 0) intervals.push_back(i);
        const int64_t inversion = truncParam(fx.param("inversion", 0));
        if (inversion >= 1 && !intervals.empty()) intervals[0] -= 12;
        if (inversion >= 2 && intervals.size() >= 2) intervals[1] -= 12;
    }
    const bool snap = fx.param("snap", 0) != 0.0;
    const int root = int(std::clamp<int64_t>(truncParam(fx.param("root", 0)), -100000, 100000));
    const int mode = int(std::clamp<int64_t>(truncParam(fx.param("mode", 0)), -100, 100));
    const std::size_t before = events.size();
    for (std::size_t e = 0; e < before; ++e) {
        for (int interval : intervals) {
            int q = events[e].note.pitch + interval;
            if (snap) q = snapToScale(q, root, mode);
            if (q < 0 || q > 127) continue;
            ClipNoteEvent copy = events[e];
            copy.note.pitch = static_cast<uint8_t>(q);
            events.push_back(copy);
        }
    }
    sortNoteEvents(events);
    std::vector<ClipNoteEvent> kept;
    kept.reserve(events.size());
    for (const auto& ev : events) {
        if (!kept.empty()) {
            const auto& prev = kept.back();
            if (prev.start == ev.start && prev.note.pitch == ev.note.pitch && prev.note.channel == ev.note.channel)
                continue;
        }
        kept.push_back(ev);
    }
    events = std::move(kept);
}

void applyRepeat(const MidiFx& fx, std::vector<ClipNoteEvent>& events, int64_t windowEnd) {
    const int64_t rate = std::max<int64_t>(truncParam(fx.param("rate", 480)), 30);
    const int64_t parts = truncParam(fx.param("parts", 0));
    const double gate = std::clamp(fx.param("gate", 50), 5.0, 100.0) / 100.0;
    const double decay = std::clamp(fx.param("decay", 100), 0.0, 100.0) / 100.0;
    std::vector<ClipNoteEvent> out;
    out.reserve(events.size() * 2);
    for (const auto& ev : events) {
        const int64_t L = std::max<int64_t>(ev.length, 1);
        const int64_t end = std::min(windowEnd, ev.start + L);
        const int64_t step = parts < 2 ? rate : std::max<int64_t>(L / parts, 30);
        const int64_t slice = std::max<int64_t>(static_cast<int64_t>(double(step) * gate), 1);
        double g = ev.note.velocity;
        for (int64_t t = ev.start; t < end; t += step) {
            ClipNoteEvent c = ev;
            c.start = t;
            c.length = t + slice > end ? std::max<int64_t>(end - t, 1) : slice;
            c.note.velocity = static_cast<uint8_t>(std::clamp<int64_t>(roundToInt64(g), 1, 127));
            out.push_back(c);
            g *= decay;
        }
    }
    events = std::move(out);
}

void applyArp(const MidiFx& fx, std::vector<ClipNoteEvent>& events, int64_t windowEnd, uint64_t seed) {
    const int64_t rate = std::max<int64_t>(truncParam(fx.param("rate", 240)), 30);
    const double gate = std::clamp(fx.param("gate", 80), 5.0, 100.0) / 100.0;
    const int64_t pattern = truncParam(fx.param("pattern", 0));
    const int64_t octaves = std::clamp<int64_t>(truncParam(fx.param("octaves", 1)), 1, 4);
    const int64_t window = std::max<int64_t>(truncParam(fx.param("window", 60)), 1);
    sortNoteEvents(events);
    std::vector<ClipNoteEvent> out;
    std::size_t i = 0;
    while (i < events.size()) {
        const int64_t S = events[i].start;
        std::size_t j = i;
        int64_t groupEnd = INT64_MIN;
        while (j < events.size() && events[j].start - S <= window) {
            groupEnd = std::max(groupEnd, events[j].start + std::max<int64_t>(events[j].length, 1));
            ++j;
        }
        groupEnd = std::min(groupEnd, windowEnd);
        std::vector<ClipNoteEvent> group(events.begin() + i, events.begin() + j);
        i = j;
        if (pattern != 4)
            std::stable_sort(group.begin(), group.end(),
                             [](const ClipNoteEvent& a, const ClipNoteEvent& b) { return a.note.pitch < b.note.pitch; });
        struct Step {
            int octave;
            std::size_t index;
        };
        std::vector<Step> steps;
        for (int64_t o = 0; o < octaves; ++o)
            for (std::size_t k = 0; k < group.size(); ++k) steps.push_back({int(12 * o), k});
        if (pattern == 1) {
            std::reverse(steps.begin(), steps.end());
        } else if (pattern == 2 && steps.size() >= 3) {
            const std::size_t up = steps.size();
            for (std::size_t k = up - 2; k >= 1; --k) {
                const Step back = steps[k];
                steps.push_back(back);
            }
        }
        const int64_t T = pattern == 4 ? S : group.front().start;
        const uint64_t firstId = group.front().note.id;
        const int64_t gateTicks = static_cast<int64_t>(double(rate) * gate);
        for (int64_t n = 0;; ++n) {
            const int64_t t = T + n * rate;
            if (t >= groupEnd) break;
            std::size_t s;
            if (pattern == 3)
                s = std::size_t(mixBits64((uint64_t(t) * kGolden) ^ firstId ^ seed) % steps.size());
            else
                s = std::size_t(n % int64_t(steps.size()));
            const Step& step = steps[s];
            const int pitch = group[step.index].note.pitch + step.octave;
            if (pitch > 127) continue;
            ClipNoteEvent c = group[step.index];
            c.note.pitch = static_cast<uint8_t>(pitch);
            c.start = t;
            c.length = std::max<int64_t>(std::min(gateTicks, groupEnd - t), 1);
            out.push_back(c);
        }
    }
    events = std::move(out);
}

void applyKeySwitch(const MidiFx& fx, std::vector<ClipNoteEvent>& events) {
    const int64_t b = roundParam(fx.param("base", -1));
    if (b < 0 || b > 110) return;
    sortNoteEvents(events);
    std::vector<ClipNoteEvent> switches;
    int previous = -1;
    for (const auto& ev : events) {
        const int articulation = ev.note.flags >> 4;
        if (articulation == previous) continue;
        previous = articulation;
        ClipNoteEvent k = ev;
        k.note.pitch = static_cast<uint8_t>(std::min<int64_t>(b + articulation, 127));
        k.note.velocity = 100;
        k.note.flags = 0;
        k.note.userTag = 0;
        k.length = 30;
        k.start = std::max<int64_t>(ev.start - 60, 0);
        switches.push_back(k);
    }
    events.insert(events.end(), switches.begin(), switches.end());
    sortNoteEvents(events);
}

}  // namespace

void MidiFxChain::apply(std::vector<ClipNoteEvent>& events, int64_t windowEnd, uint64_t seed) const {
    for (const auto& fx : effects) {
        if (!fx.enabled || events.empty()) continue;
        if (fx.kind == "transpose") {
            const int64_t n = roundParam(fx.param("semi", 0));
            std::vector<ClipNoteEvent> kept;
            kept.reserve(events.size());
            for (auto ev : events) {
                const int64_t p = int64_t(ev.note.pitch) + n;
                if (p < 0 || p > 127) continue;
                ev.note.pitch = static_cast<uint8_t>(p);
                kept.push_back(ev);
            }
            events = std::move(kept);
        } else if (fx.kind == "velocity") {
            const double scale = fx.param("scale", 100);
            const int64_t offset = roundParam(fx.param("offset", 0));
            const int64_t lo = std::max<int64_t>(truncParam(fx.param("min", 1)), 1);
            const int64_t hi = std::min<int64_t>(truncParam(fx.param("max", 127)), 127);
            for (auto& ev : events) {
                const int64_t v = roundParam(scale * 0.01 * ev.note.velocity) + offset;
                ev.note.velocity = static_cast<uint8_t>(std::max(std::min(v, hi), lo));
            }
        } else if (fx.kind == "scale") {
            const int root = int(std::clamp<int64_t>(truncParam(fx.param("root", 0)), -100000, 100000));
            const int mode = int(std::clamp<int64_t>(truncParam(fx.param("mode", 0)), -100, 100));
            for (auto& ev : events) ev.note.pitch = static_cast<uint8_t>(snapToScale(ev.note.pitch, root, mode));
        } else if (fx.kind == "harmonize" || fx.kind == "chord") {
            applyHarmony(fx, events);
        } else if (fx.kind == "repeat") {
            applyRepeat(fx, events, windowEnd);
        } else if (fx.kind == "arp") {
            applyArp(fx, events, windowEnd, seed);
        } else if (fx.kind == "keysw") {
            applyKeySwitch(fx, events);
        }
    }
}

bool MidiFxChain::ccAllowed(int& number, bool isPitchBend) const {
    for (const auto& fx : effects) {
        if (!fx.enabled || fx.kind != "ccfilter") continue;
        if (isPitchBend) {
            if (fx.param("blockBend", 0) != 0.0) return false;
            continue;
        }
        const int64_t b = truncParam(fx.param("block", -1));
        if (b >= 0 && b == number) return false;
        const int64_t f = truncParam(fx.param("from", -1));
        const int64_t t = truncParam(fx.param("to", -1));
        if (f >= 0 && t >= 0 && f == number) number = int(t & 127);
    }
    return true;
}
