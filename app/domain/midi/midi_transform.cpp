#include "midi/midi_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace qm::midi {

namespace {

std::int64_t roundI(double v) { return static_cast<std::int64_t>(std::round(v)); }
int clampVel(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 1, 127)); }
int clampPitch(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 127)); }

std::uint64_t mix(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z;
}

// One changed copy per note, in input order.
template <typename F>
Notes mapNotes(const Notes& notes, F change) {
    Notes out;
    out.reserve(notes.size());
    for (const auto& n : notes) {
        MidiNote m = n;
        change(m);
        out.push_back(m);
    }
    return out;
}

bool inScale(int pitch, int mask, int t) { return (mask >> ((((pitch - t) % 12) + 12) % 12)) & 1; }

}  // namespace

std::uint64_t noteDraw(std::uint64_t seed, std::int64_t id, int k) {
    const std::uint64_t state = seed ^ (static_cast<std::uint64_t>(id) * 0xD1B54A32D192ED03ULL);
    return mix(state + static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ULL);
}

std::int64_t noteOffset(std::uint64_t seed, std::int64_t id, int k, std::int64_t a) {
    if (a <= 0) return 0;
    return static_cast<std::int64_t>(noteDraw(seed, id, k) % static_cast<std::uint64_t>(2 * a + 1)) - a;
}

Notes quantizeNotes(const Notes& notes, bool quantizeEnds, const std::function<std::int64_t(std::int64_t)>& snap, double strengthIn) {
    const double strength = std::clamp(strengthIn, 0.0, 1.0);
    Notes out;
    for (const auto& n : notes) {
        const std::int64_t s = n.startTick, e = n.startTick + n.lenTick;
        const std::int64_t shift = roundI(static_cast<double>(snap(s) - s) * strength);
        const std::int64_t newEnd = quantizeEnds ? e + roundI(static_cast<double>(snap(e) - e) * strength) : e + shift;
        const std::int64_t newStart = s + shift;
        MidiNote m = n;
        m.startTick = std::max<std::int64_t>(newStart, 0);
        m.lenTick = std::max<std::int64_t>(newEnd - newStart, 1);
        out.push_back(m);
    }
    return out;
}

Notes humanizeNotes(const Notes& notes, std::uint64_t seed, std::int64_t timingRange, std::int64_t velocityRange) {
    return mapNotes(notes, [&](MidiNote& m) {
        m.startTick = std::max<std::int64_t>(m.startTick + noteOffset(seed, m.id, 1, std::max<std::int64_t>(timingRange, 0)), 0);
        m.velocity = clampVel(m.velocity + noteOffset(seed, m.id, 2, std::max<std::int64_t>(velocityRange, 0)));
    });
}

Notes legatoNotes(const Notes& notes, const Notes& allNotes, std::int64_t largestGap) {
    Notes sorted = allNotes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const MidiNote& a, const MidiNote& b) { return a.startTick < b.startTick; });
    std::array<std::optional<std::int64_t>, 16> next{};
    std::map<std::int64_t, std::int64_t> newLength;
    for (std::size_t end = sorted.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && sorted[begin - 1].startTick == sorted[end - 1].startTick) --begin;
        for (std::size_t i = begin; i < end; ++i) {
            const auto& n = sorted[i];
            const auto& nx = next[static_cast<std::size_t>(n.channel & 15)];
            if (nx && *nx - (n.startTick + n.lenTick) <= largestGap) newLength[n.id] = *nx - n.startTick;
        }
        for (std::size_t i = begin; i < end; ++i) next[static_cast<std::size_t>(sorted[i].channel & 15)] = sorted[i].startTick;
        end = begin;
    }
    Notes out;
    for (const auto& n : notes) {
        MidiNote m = n;
        if (const auto it = newLength.find(n.id); it != newLength.end()) m.lenTick = it->second;
        out.push_back(m);
    }
    return out;
}

Notes strumNotes(const Notes& notes, bool upward) {
    if (notes.empty()) return notes;
    Notes out = notes;
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < notes.size(); ++i) groups[notes[i].startTick].push_back(i);
    for (auto& [tick, idx] : groups) {
        if (idx.size() < 2) continue;
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
            return upward ? notes[a].pitch < notes[b].pitch : notes[a].pitch > notes[b].pitch;
        });
        for (std::size_t i = 0; i < idx.size(); ++i) {
            MidiNote& m = out[idx[i]];
            const std::int64_t d = std::min<std::int64_t>(static_cast<std::int64_t>(i) * 120, std::max<std::int64_t>(m.lenTick - 1, 0));
            m.startTick += d;
            m.lenTick -= d;
        }
    }
    return out;
}

Notes stretchNotes(const Notes& notes, int percent) {
    if (notes.empty() || percent < 1) return notes;
    std::int64_t o = notes[0].startTick;
    for (const auto& n : notes) o = std::min(o, n.startTick);
    Notes out;
    for (const auto& n : notes) {
        MidiNote m = n;
        m.startTick = o + roundI(static_cast<double>(n.startTick - o) * percent / 100.0);
        m.lenTick = std::max<std::int64_t>(roundI(percent * static_cast<double>(n.lenTick) / 100.0), 1);
        out.push_back(m);
    }
    return out;
}

Notes invertNotes(const Notes& notes) {
    if (notes.empty()) return notes;
    int lo = 127, hi = 0;
    for (const auto& n : notes) lo = std::min(lo, n.pitch), hi = std::max(hi, n.pitch);
    return mapNotes(notes, [&](MidiNote& m) { m.pitch = clampPitch(hi + lo - m.pitch); });
}

Notes reverseNotes(const Notes& notes) {
    if (notes.empty()) return notes;
    std::int64_t o = notes[0].startTick, e = notes[0].startTick + notes[0].lenTick;
    for (const auto& n : notes) o = std::min(o, n.startTick), e = std::max(e, n.startTick + n.lenTick);
    return mapNotes(notes, [&](MidiNote& m) { m.startTick = e + o - m.startTick - m.lenTick; });
}

Notes transposeNotes(const Notes& notes, int semitones) {
    return mapNotes(notes, [&](MidiNote& m) { m.pitch = clampPitch(static_cast<std::int64_t>(m.pitch) + semitones); });
}

Notes scaleVelocityNotes(const Notes& notes, int percent) {
    return mapNotes(notes, [&](MidiNote& m) { m.velocity = clampVel(roundI(percent * static_cast<double>(m.velocity) / 100.0)); });
}

Notes velocityCurveNotes(const Notes& notes, VelocityCurve curve) {
    if (notes.empty()) return notes;
    std::int64_t lo = notes[0].startTick, hi = notes[0].startTick;
    for (const auto& n : notes) lo = std::min(lo, n.startTick), hi = std::max(hi, n.startTick);
    Notes out;
    for (const auto& n : notes) {
        const double d = hi == lo ? 0.0 : static_cast<double>(n.startTick - lo) / static_cast<double>(hi - lo);
        const double v = n.velocity;
        std::int64_t nv = n.velocity;
        switch (curve) {
        case VelocityCurve::compress: nv = roundI((v - 80) * 0.5) + 80; break;
        case VelocityCurve::expand: nv = roundI((v - 80) * 1.5) + 80; break;
        case VelocityCurve::crescendo: nv = roundI(v * (0.4 + 0.6 * d)); break;
        case VelocityCurve::decrescendo: nv = roundI(v * (1 - 0.6 * d)); break;
        case VelocityCurve::random: {
            const std::uint64_t h = (static_cast<std::uint64_t>(n.id) * 0x9E3779B97F4A7C15ULL) ^ 0x5851F42DULL;
            nv = 40 + static_cast<std::int64_t>(h % 88);
            break;
        }
        }
        MidiNote m = n;
        m.velocity = clampVel(nv);
        out.push_back(m);
    }
    return out;
}

Notes randomizeLengthNotes(const Notes& notes, int amountPercent, std::uint64_t seed) {
    const int a = std::clamp(amountPercent, 0, 100);
    return mapNotes(notes, [&](MidiNote& m) {
        const double factor = 100.0 + static_cast<double>(noteOffset(seed, m.id, 1, a));
        m.lenTick = std::max<std::int64_t>(roundI(static_cast<double>(m.lenTick) * factor / 100.0), 1);
    });
}

Notes randomizePitchInScaleNotes(const Notes& notes, int scaleMask, int range, std::uint64_t seed, int tonic) {
    const int mask = scaleMask & 0xFFF;
    if (mask == 0 || range <= 0) return notes;
    const int t = ((tonic % 12) + 12) % 12;
    std::vector<int> pitches;
    for (int p = 0; p <= 127; ++p)
        if (inScale(p, mask, t)) pitches.push_back(p);
    Notes out;
    for (const auto& n : notes) {
        const int snapped = snapPitchToScale(n.pitch, mask, tonic);
        const auto it = std::find(pitches.begin(), pitches.end(), snapped);
        if (it == pitches.end()) {
            out.push_back(n);
            continue;
        }
        const std::int64_t index = std::clamp<std::int64_t>((it - pitches.begin()) + noteOffset(seed, n.id, 2, range), 0,
                                                            static_cast<std::int64_t>(pitches.size()) - 1);
        MidiNote m = n;
        m.pitch = pitches[static_cast<std::size_t>(index)];
        out.push_back(m);
    }
    return out;
}

Notes fixOverlapNotes(const Notes& notes, const Notes& allNotes) {
    std::map<std::int64_t, Notes> groups;
    for (const auto& n : allNotes) groups[static_cast<std::int64_t>(n.pitch) * 16 + n.channel].push_back(n);
    for (auto& [key, g] : groups)
        std::stable_sort(g.begin(), g.end(), [](const MidiNote& a, const MidiNote& b) { return a.startTick < b.startTick; });
    Notes out;
    for (const auto& n : notes) {
        MidiNote m = n;
        const auto it = groups.find(static_cast<std::int64_t>(n.pitch) * 16 + n.channel);
        if (it != groups.end())
            for (const auto& other : it->second) {
                if (other.id == n.id || other.startTick <= n.startTick) continue;
                if (other.startTick < n.startTick + n.lenTick) m.lenTick = std::max<std::int64_t>(other.startTick - n.startTick, 1);
                break;
            }
        out.push_back(m);
    }
    return out;
}

Notes scaleLockNotes(const Notes& notes, int scaleMask, int tonic) {
    return mapNotes(notes, [&](MidiNote& m) { m.pitch = snapPitchToScale(m.pitch, scaleMask, tonic); });
}

int snapPitchToScale(int pitch, int scaleMask, int tonic) {
    const int mask = scaleMask & 0xFFF;
    if (mask == 0) return pitch;
    const int t = ((tonic % 12) + 12) % 12;
    for (int i = 0; i <= 6; ++i) {
        if (pitch - i >= 0 && inScale(pitch - i, mask, t)) return pitch - i;
        if (pitch + i <= 127 && inScale(pitch + i, mask, t)) return pitch + i;
    }
    return pitch;
}

const std::vector<ScaleDef>& kScales() {
    static const std::vector<ScaleDef> scales = [] {
        const std::pair<const char*, std::vector<int>> table[] = {
            {"Major", {0, 2, 4, 5, 7, 9, 11}},      {"Minor", {0, 2, 3, 5, 7, 8, 10}}, {"Dorian", {0, 2, 3, 5, 7, 9, 10}},
            {"Mixolydian", {0, 2, 4, 5, 7, 9, 10}}, {"Pentatonic", {0, 2, 4, 7, 9}},
            {"Chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
        std::vector<ScaleDef> v;
        for (const auto& [name, intervals] : table) {
            int mask = 0;
            for (int i : intervals) mask |= 1 << i;
            v.push_back({name, mask});
        }
        return v;
    }();
    return scales;
}

std::optional<std::pair<int, bool>> detectKey(const Notes& notes) {
    if (notes.size() < 3) return std::nullopt;
    std::array<double, 12> h{};
    for (const auto& n : notes) h[static_cast<std::size_t>(((n.pitch % 12) + 12) % 12)] += static_cast<double>(n.lenTick);
    static const std::array<double, 12> major = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
    static const std::array<double, 12> minor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
    const auto correlation = [&](int t, const std::array<double, 12>& profile) {
        double mh = 0, mp = 0;
        for (int j = 0; j < 12; ++j) mh += h[(t + j) % 12], mp += profile[j];
        mh /= 12, mp /= 12;
        double sxy = 0, sxx = 0, syy = 0;
        for (int j = 0; j < 12; ++j) {
            const double x = h[(t + j) % 12] - mh, y = profile[j] - mp;
            sxy += x * y, sxx += x * x, syy += y * y;
        }
        return sxx == 0 || syy == 0 ? 0.0 : sxy / std::sqrt(sxx * syy);
    };
    double best = -2;
    std::pair<int, bool> key{0, true};
    for (int t = 0; t < 12; ++t) {
        if (const double c = correlation(t, major); c > best) best = c, key = {t, true};
        if (const double c = correlation(t, minor); c > best) best = c, key = {t, false};
    }
    return key;
}

std::vector<Groove> kGroovePresets() {
    std::vector<Groove> presets;
    const auto make = [](std::string name, auto timing, auto velocity) {
        Groove g;
        g.name = std::move(name);
        for (int s = 0; s < 16; ++s) g.timingOffsets.push_back(timing(s)), g.velocityOffsets.push_back(velocity(s));
        g.stepTicks = 240;
        return g;
    };
    const auto swingVelocity = [](int s) { return s % 2 ? -4 : s % 4 == 0 ? 6 : 0; };
    for (int p : {54, 58, 62, 66, 71}) {
        const std::int64_t offset = static_cast<std::int64_t>(std::round((p - 50) / 100.0 * 480));
        presets.push_back(make("Swing 16ths " + std::to_string(p) + "%", [&](int s) { return s % 2 ? offset : 0; }, swingVelocity));
    }
    presets.push_back(make("Laid back backbeat", [](int s) { return s == 4 || s == 12 ? 24 : 0; },
                           [](int s) { return s == 4 || s == 12 ? 8 : 0; }));
    presets.push_back(make("Pushed off-beats", [](int s) { return s % 2 ? -14 : 0; }, [](int) { return 0; }));
    presets.push_back(make("Human 16ths", [](int s) { return s % 2 ? 9 : s % 4 == 0 ? 0 : 4; },
                           [](int s) { return s % 2 ? -8 : s % 4 == 0 ? 10 : -2; }));
    return presets;
}

std::optional<Groove> extractGroove(const Notes& notes, const std::string& name) {
    if (notes.empty()) return std::nullopt;
    std::array<double, 16> offsetSum{}, velocitySum{};
    std::array<int, 16> count{};
    double total = 0;
    for (const auto& n : notes) {
        const std::int64_t step = roundI(static_cast<double>(n.startTick) / 240.0);
        const std::int64_t offset = n.startTick - step * 240;
        const auto slot = static_cast<std::size_t>(((step % 16) + 16) % 16);
        offsetSum[slot] += static_cast<double>(offset);
        velocitySum[slot] += n.velocity;
        ++count[slot];
        total += n.velocity;
    }
    const double mean = total / static_cast<double>(notes.size());
    Groove g;
    g.name = name;
    g.stepTicks = 240;
    for (std::size_t s = 0; s < 16; ++s) {
        g.timingOffsets.push_back(count[s] ? roundI(offsetSum[s] / count[s]) : 0);
        g.velocityOffsets.push_back(count[s] ? roundI(velocitySum[s] / count[s] - mean) : 0);
    }
    return g;
}

Notes grooveQuantizeNotes(const Notes& notes, const Groove& groove, double strengthIn) {
    const double strength = std::clamp(strengthIn, 0.0, 1.0);
    const auto steps = static_cast<std::int64_t>(groove.timingOffsets.size());
    const std::int64_t S = groove.stepTicks;
    Notes out;
    for (const auto& n : notes) {
        if (steps == 0 || S <= 0) {
            out.push_back(n);
            continue;
        }
        const std::int64_t step = roundI(static_cast<double>(n.startTick) / static_cast<double>(S));
        const auto slot = static_cast<std::size_t>(((step % steps) + steps) % steps);
        const std::int64_t target = std::max<std::int64_t>(step * S + groove.timingOffsets[slot], 0);
        MidiNote m = n;
        m.startTick = std::max<std::int64_t>(n.startTick + roundI(static_cast<double>(target - n.startTick) * strength), 0);
        const std::int64_t vo = slot < groove.velocityOffsets.size() ? groove.velocityOffsets[slot] : 0;
        m.velocity = clampVel(n.velocity + roundI(static_cast<double>(vo) * strength));
        out.push_back(m);
    }
    return out;
}

}  // namespace qm::midi
