#include "timeline/grid.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace qm::timeline {

std::int64_t GridDivision::ticksFor(const MeterPoint& meter) const {
    switch (kind) {
        case GridKind::bar: return (kTicksPerWhole / meter.den) * meter.num;
        case GridKind::beat:
        case GridKind::adaptive: return kTicksPerWhole / meter.den;
        case GridKind::fraction: {
            if (value <= 0) return 0;
            const std::int64_t base = kTicksPerWhole / value;
            if (flavor == GridFlavor::triplet) return base * 2 / 3;
            if (flavor == GridFlavor::dotted) return base * 3 / 2;
            return base;
        }
    }
    return 0;
}

GridDivision GridDivision::resolve(int den, double pixelsPerBeat) const {
    if (kind != GridKind::adaptive) return *this;
    for (int n : {64, 32, 16, 8, 4, 2, 1}) {
        if (pixelsPerBeat * den / n >= 14.0) return n == den ? beatDivision() : fraction(n);
    }
    return barDivision();
}

std::string GridDivision::label() const {
    switch (kind) {
        case GridKind::bar: return "Bar";
        case GridKind::beat: return "Beat";
        case GridKind::adaptive: return "Adaptive";
        case GridKind::fraction: break;
    }
    std::string text = "1/" + std::to_string(value);
    if (flavor == GridFlavor::triplet) text += " T";
    if (flavor == GridFlavor::dotted) text += " D";
    return text;
}

const std::vector<GridDivision>& gridChoices() {
    static const std::vector<GridDivision> choices = [] {
        std::vector<GridDivision> out = {GridDivision::adaptiveDivision(), GridDivision::barDivision()};
        for (int n : {2, 4, 8, 16, 32}) {
            out.push_back(GridDivision::fraction(n));
            out.push_back(GridDivision::fraction(n, GridFlavor::triplet));
        }
        return out;
    }();
    return choices;
}

std::string gridCode(const GridDivision& d) {
    switch (d.kind) {
        case GridKind::bar: return "bar";
        case GridKind::beat: return "beat";
        case GridKind::adaptive: return "ad";
        case GridKind::fraction: break;
    }
    return std::to_string(d.value) + (d.flavor == GridFlavor::triplet ? "t" : d.flavor == GridFlavor::dotted ? "d" : "");
}

GridDivision gridFromCode(const nlohmann::json& code) {
    if (!code.is_string()) return GridDivision::adaptiveDivision();
    const std::string text = code.get<std::string>();
    if (text == "bar") return GridDivision::barDivision();
    if (text == "beat") return GridDivision::beatDivision();
    static const std::regex pattern("^(\\d+)([td]?)$");
    std::smatch m;
    if (!std::regex_match(text, m, pattern) || m[1].length() > 3) return GridDivision::adaptiveDivision();
    const int n = std::stoi(m[1].str());
    if (n != 1 && n != 2 && n != 4 && n != 8 && n != 16 && n != 32 && n != 64) return GridDivision::adaptiveDivision();
    const GridFlavor flavor = m[2] == "t" ? GridFlavor::triplet : m[2] == "d" ? GridFlavor::dotted : GridFlavor::straight;
    return GridDivision::fraction(n, flavor);
}

nlohmann::ordered_json GridTimeSettings::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (snap) out["s"] = 1;
    if (!(grid == GridDivision::adaptiveDivision())) out["g"] = gridCode(grid);
    if (rulerMode == RulerMode::barsBeats) out["r"] = 1;
    const int off = (snapToGrid ? 0 : 1) | (snapToMarkers ? 0 : 2) | (snapToClipEdges ? 0 : 4) | (snapToPlayhead ? 0 : 8);
    if (off) out["x"] = off;
    if (showTempoLane) out["l"] = 1;
    if (showBand) out["b"] = 1;
    if (showChordTrack) out["ch"] = 1;
    return out;
}

GridTimeSettings GridTimeSettings::fromJson(const nlohmann::json& value) {
    GridTimeSettings s;
    if (!value.is_object()) return s;
    const auto isOne = [&](const char* key) {
        const auto it = value.find(key);
        if (it == value.end()) return false;
        return (it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() == 1.0);
    };
    int off = 0;
    if (const auto it = value.find("x"); it != value.end() && it->is_number()) {
        const double x = it->get<double>();
        off = std::isfinite(x) ? static_cast<int>(std::trunc(std::clamp(x, -2147483648.0, 2147483647.0))) : 0;
    }
    s.snapToGrid = !(off & 1);
    s.snapToMarkers = !(off & 2);
    s.snapToClipEdges = !(off & 4);
    s.snapToPlayhead = !(off & 8);
    s.snap = isOne("s");
    s.showTempoLane = isOne("l");
    s.showBand = isOne("b");
    s.showChordTrack = isOne("ch");
    if (const auto it = value.find("r"); it != value.end() && it->is_number() && it->get<double>() == 1.0) s.rulerMode = RulerMode::barsBeats;
    if (const auto it = value.find("g"); it != value.end()) s.grid = gridFromCode(*it);
    return s;
}

std::int64_t snapToGrid(std::int64_t t, const GridDivision& divisionIn, const MeterMap& meters, bool override, double pxPerBeat,
                        double swing) {
    if (override) return t;
    const MeterPoint& m = meters.meterAtTick(t);
    GridDivision division = divisionIn;
    if (division.kind == GridKind::adaptive && pxPerBeat > 0) division = division.resolve(m.den, pxPerBeat);
    const std::int64_t step = division.ticksFor(m);
    if (step <= 0) return t;
    const std::int64_t bar = meters.barAtTick(t);
    const std::int64_t s = meters.barStartTick(bar);
    const std::int64_t length = bar < 1 ? m.barTicks() : meters.meterAtTick(s).barTicks();
    std::int64_t w = 0;
    if (division.kind == GridKind::fraction) w = static_cast<std::int64_t>(std::llround(std::clamp(swing, 0.0, 1.0) * static_cast<double>(step) / 3.0));
    const std::int64_t q = (t - s) / step;
    std::int64_t best = s;
    std::int64_t bestDistance = std::llabs(t - s);
    for (std::int64_t i = std::max<std::int64_t>(q - 1, 0); i <= q + 2; ++i) {
        const std::int64_t line = s + step * i + ((i % 2 != 0) ? w : 0);
        if (line > s + length) break;
        if (std::llabs(t - line) < bestDistance) {
            best = line;
            bestDistance = std::llabs(t - line);
        }
    }
    if (std::llabs(t - (s + length)) < bestDistance) return s + length;
    return best;
}

std::vector<RulerMark> rulerMarks(const MeterMap& meters, std::int64_t a, std::int64_t b, double width) {
    std::vector<RulerMark> marks;
    if (b - a <= 0 || width <= 0) return marks;
    const double f = width / static_cast<double>(b - a);
    for (std::int64_t n = meters.barAtTick(a);; ++n) {
        const std::int64_t c = meters.barStartTick(n);
        if (c > b) break;
        const MeterPoint& meter = meters.meterAtTick(std::max<std::int64_t>(c, 0));
        const std::int64_t e = meter.beatTicks();
        std::int64_t g = 1;
        while (static_cast<double>(e * meter.num) * f * static_cast<double>(g) < 40.0 && g < (1 << 20)) g *= 2;
        const std::int64_t modulo = ((n - 1) % g + g) % g;
        if (modulo == 0 && c >= a) marks.push_back({c, static_cast<double>(c - a) * f, RulerLevel::bar, std::to_string(n)});
        if (g != 1 || static_cast<double>(e) * f < 12.0) continue;
        std::int64_t r = e;
        while (r % 2 == 0 && static_cast<double>(r / 2) * f >= 10.0 && r > 15) r /= 2;
        const bool labelled = static_cast<double>(e) * f >= 44.0;
        for (int i = 0; i < meter.num; ++i) {
            const std::int64_t t = c + e * i;
            if (t > b) break;
            if (i > 0 && t >= a) {
                marks.push_back({t, static_cast<double>(t - a) * f, RulerLevel::beat, labelled ? std::to_string(n) + "." + std::to_string(i + 1) : ""});
            }
            if (r < e) {
                for (std::int64_t offset = r; offset < e && t + offset <= b; offset += r) {
                    if (t + offset >= a) marks.push_back({t + offset, static_cast<double>(t + offset - a) * f, RulerLevel::sub, ""});
                }
            }
        }
    }
    return marks;
}

}  // namespace qm::timeline
