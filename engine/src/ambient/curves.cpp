#include "ambient/curves.h"

#include "ambient/c_locale.h"
#include "ambient/tables.h"

#include <algorithm>
#include <cmath>

namespace ambient {

double roundHalfUp(double x) {
    const double f = std::floor(x);
    return x - f >= 0.5 ? f + 1.0 : f;
}

double round3(double x) {
    const double scaled = 1000.0 * x;
    const double f = std::floor(scaled);
    return scaled - f >= 0.5 ? (f + 1.0) / 1000.0 : f / 1000.0;
}

std::string shortestNumberText(double x) {
    if (x == 0.0) return "0";
    char buffer[64];
    for (int p = 0; p <= 20; ++p) {
        formatC(buffer, sizeof buffer, "%.*f", p, x);
        if (strtodC(buffer, nullptr) == x) return buffer;
    }
    return buffer;  // the 20-decimal text
}

void addCurvePoint(Curve& curve, double time, double value) {
    const double t = round3(time);
    const double v = round3(std::clamp(value, 0.0, 1.0));
    if (!curve.empty() && curve.back().time == t) {
        curve.back().value = v;
    } else {
        curve.push_back({t, v});
    }
}

double curveAt(const Curve& curve, double t) {
    if (curve.empty()) return 0.0;
    if (t <= curve.front().time) return curve.front().value;
    for (size_t i = 1; i < curve.size(); ++i) {
        const CurvePoint& p = curve[i];
        if (t <= p.time) {
            const CurvePoint& q = curve[i - 1];
            if (p.time == q.time) return p.value;
            return q.value + (t - q.time) / (p.time - q.time) * (p.value - q.value);
        }
    }
    return curve.back().value;
}

Curve energyCurve(const std::vector<PlannedSection>& sections, double barSeconds) {
    Curve curve;
    double level = 0.0;
    for (size_t i = 0; i < sections.size(); ++i) {
        const PlannedSection& s = sections[i];
        const double start = s.startBar * barSeconds;
        const double end = (s.startBar + s.barCount) * barSeconds;
        const double e = s.energy;
        const bool first = i == 0;
        if (s.kind == "intro") {
            addCurvePoint(curve, start, 0.4 * e);
            addCurvePoint(curve, end, e);
            level = e;
        } else if (s.kind == "build") {
            const double to = i + 1 < sections.size() ? sections[i + 1].energy : e;
            addCurvePoint(curve, start, first ? 0.5 * e : level);
            addCurvePoint(curve, end, to);
            level = to;
        } else if (s.kind == "outro") {
            addCurvePoint(curve, start, first ? e : level);
            addCurvePoint(curve, start + 0.3 * (end - start), e);
            addCurvePoint(curve, end, 0.05);
            level = 0.05;
        } else {
            const double r = s.kind == "break" ? 0.3 : 0.2;
            addCurvePoint(curve, start, first ? e : level);
            addCurvePoint(curve, start + r * (end - start), e);
            addCurvePoint(curve, end, e);
            level = e;
        }
    }
    return curve;
}

Curve tensionCurve(const std::vector<PlannedSection>& sections, double barSeconds) {
    Curve curve;
    for (const PlannedSection& s : sections) {
        addCurvePoint(curve, s.startBar * barSeconds, s.tensionStart);
        addCurvePoint(curve, (s.startBar + s.barCount) * barSeconds, s.tensionEnd);
    }
    return curve;
}

double applyEndingShape(const Style& style, std::string_view ending, int macro, double value, double t, double end,
                        double barSeconds, double transitionSeconds) {
    const EndingShape* shape = nullptr;
    for (const auto& candidate : style.endingShapes) {
        if (candidate.name == ending) {
            shape = &candidate;
            break;
        }
    }
    if (!shape) return value;
    const double span = shape->barsAsText ? transitionSeconds : barSeconds * shape->bars;
    double f = 0.0;
    if (t > end - span) f = span > 0.0 ? std::min((t - (end - span)) / span, 1.0) : 1.0;
    const std::string_view macroName = macro >= 0 && macro < static_cast<int>(kMacroNames.size()) ? kMacroNames[static_cast<size_t>(macro)] : "";
    for (const MacroRule& rule : shape->rules) {
        if (rule.macro != macroName) continue;
        if (rule.shape == "mul") return value * (1.0 - f * rule.amount);
        if (rule.shape == "toward") return value + (rule.amount - value) * f;
        if (rule.shape == "toward1") return value + (1.0 - value) * rule.amount * f;
    }
    return value;
}

double styleTailSeconds(const Style& style, std::string_view ending) {
    const double decay = style.effectiveReverbDecay();
    const double space = style.effectiveSpace();
    const double extra = lookupNamed(style.tailExtra, ending, style.tailExtraDefault);
    return roundHalfUp(10.0 * ((space * style.tailPerSpace + style.tailBase) * decay + extra)) / 10.0;
}

double holdFor(const Style& style, std::string_view ending) { return lookupNamed(style.holdByEnding, ending, style.holdDefault); }

bool isHoldingEnding(std::string_view ending) { return ending == "resolve" || ending == "freeze"; }

}  // namespace ambient
