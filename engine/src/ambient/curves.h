#pragma once
// Section curves, ending shapes, tail length and the rounding every number of the generated
// piece JSON goes through.

#include "ambient/form.h"
#include "ambient/style.h"

#include <string>
#include <string_view>
#include <vector>

namespace ambient {

double roundHalfUp(double x);
double round3(double x);
// Fixed notation with the fewest decimals (0..20) that read back as exactly the same double.
std::string shortestNumberText(double x);

struct CurvePoint {
    double time;
    double value;
};
using Curve = std::vector<CurvePoint>;

void addCurvePoint(Curve& curve, double time, double value);
double curveAt(const Curve& curve, double t);
Curve energyCurve(const std::vector<PlannedSection>& sections, double barSeconds);
Curve tensionCurve(const std::vector<PlannedSection>& sections, double barSeconds);

double applyEndingShape(const Style& style, std::string_view ending, int macro, double value, double t, double end,
                        double barSeconds, double transitionSeconds);
double styleTailSeconds(const Style& style, std::string_view ending);
double holdFor(const Style& style, std::string_view ending);
bool isHoldingEnding(std::string_view ending);

}  // namespace ambient
