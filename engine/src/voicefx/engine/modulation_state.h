#pragma once
// The modulation configuration of one voice preset: up to 128 destinations and 128 routes, 8 LFOs,
// 8 envelopes, 8 macros, 4 step sequencers and 4 drawn lanes, each list of fixed capacity so a
// state is copied as a whole. Unknown document members are kept per record as JSON member text.

#include "voicefx/engine/expression.h"

#include <array>
#include <cstdint>
#include <string>

namespace qm::voicefx::engine {

struct MatrixDestination {
    std::string name;  // an engine parameter name, resolved when the state is installed
    float base = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float tauMs = 20.0f;
    std::string extras;
    bool operator==(const MatrixDestination&) const = default;
};

enum class RouteCurve : std::uint8_t { Linear, Exp, Log, Sqrt, S, Stepped, Custom8, Expr };
enum class RouteGate : std::uint8_t { Always, Voiced, Phrase };

struct MatrixRoute {
    bool enabled = true;
    std::int32_t source = 0;
    std::int32_t destination = 0;
    float amount = 1.0f;
    RouteCurve curve = RouteCurve::Linear;
    std::int32_t steps = 8;
    std::array<float, 8> custom{0.0f, 1.0f / 7, 2.0f / 7, 3.0f / 7, 4.0f / 7, 5.0f / 7, 6.0f / 7, 1.0f};
    std::string expressionText;
    ExpressionProgram expression;
    float riseMs = 0.0f;
    float fallMs = 0.0f;
    float minimum = -1.0f;
    float maximum = 1.0f;
    bool invert = false;
    bool macroSource = false;  // set by the authored-preset reader, never by the matrix document
    RouteGate gate = RouteGate::Always;
    std::int32_t depthSource = -1;
    float depthAmount = 0.0f;
    std::string extras;
    bool operator==(const MatrixRoute&) const = default;
};

enum class LfoShape : std::uint8_t { Sine, Tri, Saw, Square, SampleHold, Smooth };

struct MatrixLfo {
    bool enabled = false;
    LfoShape shape = LfoShape::Sine;
    float rateHz = 1.0f;
    std::int32_t syncSource = -1;
    float syncMultiplier = 1.0f;
    float level = 1.0f;
    float phase = 0.0f;
    bool bipolar = true;
    std::string extras;
    bool operator==(const MatrixLfo&) const = default;
};

enum class EnvelopeMode : std::uint8_t { Adsr, Follower };

struct MatrixEnvelope {
    bool enabled = false;
    EnvelopeMode mode = EnvelopeMode::Follower;
    std::int32_t inputSource = -1;
    float attackMs = 10.0f;
    float decayMs = 100.0f;
    float sustain = 0.7f;
    float releaseMs = 200.0f;
    std::string extras;
    bool operator==(const MatrixEnvelope&) const = default;
};

struct MatrixMacro {
    std::string name;
    float value = 0.0f;  // limited to 0..1 only when installed
    std::string extras;
    bool operator==(const MatrixMacro&) const = default;
};

struct MatrixSequencer {
    static constexpr int kMaxSteps = 32;
    bool enabled = false;
    std::int32_t steps = 8;
    float rateHz = 4.0f;
    std::int32_t syncSource = -1;
    float syncMultiplier = 1.0f;
    float glideMs = 0.0f;
    bool bipolar = false;
    std::array<float, kMaxSteps> values{};
    std::array<float, kMaxSteps> probabilities = [] {
        std::array<float, kMaxSteps> p{};
        p.fill(1.0f);
        return p;
    }();
    std::string extras;
    bool operator==(const MatrixSequencer&) const = default;
};

struct MatrixLaneKey {
    float t = 0.0f;
    float v = 0.0f;
    std::uint8_t ease = 0;  // 0..2
    bool operator==(const MatrixLaneKey&) const = default;
};

struct MatrixLane {
    static constexpr int kMaxKeys = 16;
    bool enabled = false;
    float lengthSec = 4.0f;
    bool loop = true;
    bool bipolar = false;
    std::int32_t restartSource = -1;
    float random = 0.0f;
    std::int32_t keyCount = 0;
    std::array<MatrixLaneKey, kMaxKeys> keys{};
    std::string extras;
    bool operator==(const MatrixLane&) const = default;
};

// Source indexes form one space: 0..nExt-1 the external sources, then from nExt: +0..+7 LFOs,
// +8..+15 envelopes, +16..+23 macros, +24..+27 sequencers, +28..+31 lanes.
struct ModulationState {
    static constexpr int kMaxExternal = 96;
    static constexpr int kMaxDestinations = 128;
    static constexpr int kMaxRoutes = 128;
    static constexpr int kLfos = 8, kEnvelopes = 8, kMacros = 8, kSequencers = 4, kLanes = 4;

    std::int32_t version = 1;
    std::int32_t seed = 1;
    std::int32_t nExt = 0;
    std::int32_t destinationCount = 0;
    std::int32_t voicedSource = -1;
    std::int32_t phraseSource = -1;
    std::array<bool, kMaxExternal> externalBipolar{};
    std::array<MatrixDestination, kMaxDestinations> destinations{};
    std::int32_t routeCount = 0;
    std::array<MatrixRoute, kMaxRoutes> routes{};
    std::array<MatrixLfo, kLfos> lfos{};
    std::array<MatrixEnvelope, kEnvelopes> envelopes{};
    std::array<MatrixMacro, kMacros> macros{};
    std::array<MatrixSequencer, kSequencers> sequencers{};
    std::array<MatrixLane, kLanes> lanes{};
    std::string extras;

    // A complete, independent copy (texts and compiled expressions included).
    static void assign(ModulationState& target, const ModulationState& source) { target = source; }

    // Appends a route from macro (0..7) to destination with the route defaults otherwise; the
    // route index, or -1 for a macro above 7 or a full route pool.
    int addMacroRoute(int macro, int destination, float amount, RouteCurve curve, float minimum, float maximum);
    // Gives every macro 0..5 that no enabled route uses (as source or depth source) its built-in
    // routes, each to a destination of its own; returns how many macros received routes.
    int addDefaultMacroRoutes();

    bool operator==(const ModulationState&) const = default;
};

// Curve and gate names as the document writes them.
const char* routeCurveName(RouteCurve curve);

}  // namespace qm::voicefx::engine
