// qm_voicefx: a developer's window onto the voice effects engine. Each subcommand answers with
// one line per answer on standard output; a failure answers "error: <message>" and exits 1.
//
//   qm_voicefx param NAME...     the parameter index of each name (-1 when it names none)
//   qm_voicefx expr TEXT [X]     "steps <n> value <v>": the compiled program's length and its value at X
//   qm_voicefx json              reads JSON on standard input and writes it back compactly
//   qm_voicefx matrix            reads a modulation matrix document on standard input and
//                                summarises its destinations and routes as one JSON line

#include "voicefx/engine/engine_params.h"
#include "voicefx/engine/expression.h"
#include "voicefx/engine/json_value.h"
#include "voicefx/engine/modulation_matrix.h"
#include "voicefx/engine/number_text.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace vfx = qm::voicefx::engine;

namespace {

constexpr const char* kUsage = "usage: qm_voicefx param NAME... | expr TEXT [X] | json | matrix";

int fail(std::string_view message) {
    std::cout << "error: " << message << '\n';
    return 1;
}

std::string readInput() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string numberText(double v) {
    vfx::JsonValue n;
    n.kind = vfx::JsonValue::Number;
    n.number = v;
    return n.dump();
}

int runParam(int argc, char** argv) {
    if (argc < 3) return fail(kUsage);
    for (int i = 2; i < argc; ++i) std::cout << vfx::EngineParams::indexOf(argv[i]) << '\n';
    return 0;
}

int runExpr(int argc, char** argv) {
    if (argc < 3 || argc > 4) return fail(kUsage);
    double x = 0.0;
    if (argc == 4) {
        const std::string_view text = argv[3];
        const char* end = text.data() + text.size();
        if (text.empty() || vfx::readNumberText(text.data(), end, x) != end) return fail("X is not a number");
    }
    vfx::ExpressionProgram program;
    std::string error;
    if (!vfx::Expression::parse(argv[2], program, &error)) return fail(error);
    const float value = vfx::Expression::evaluate(program, static_cast<float>(x));
    std::cout << "steps " << program.count() << " value " << numberText(value) << '\n';
    return 0;
}

int runJson() {
    vfx::JsonValue value;
    if (!vfx::JsonValue::parse(readInput(), value)) return fail("malformed JSON");
    std::cout << value.dump() << '\n';
    return 0;
}

int runMatrix() {
    auto state = std::make_unique<vfx::ModulationState>();
    std::string error;
    std::string out;
    if (!vfx::ModulationMatrix::fromJson(readInput(), *state, &error)) {
        out = "{\"ok\":false,\"error\":";
        vfx::JsonValue::writeEscaped(out, error);
        std::cout << out << "}\n";
        return 1;
    }
    out = "{\"ok\":true,\"dest\":[";
    for (int i = 0; i < state->destinationCount; ++i) {
        const auto& d = state->destinations[static_cast<std::size_t>(i)];
        if (i) out += ',';
        out += "{\"name\":";
        vfx::JsonValue::writeEscaped(out, d.name);
        out += ",\"param\":" + std::to_string(vfx::EngineParams::indexOf(d.name)) + ",\"extras\":";
        vfx::JsonValue::writeEscaped(out, d.extras);
        out += '}';
    }
    out += "],\"routes\":[";
    for (int i = 0; i < state->routeCount; ++i) {
        const auto& r = state->routes[static_cast<std::size_t>(i)];
        if (i) out += ',';
        out += "{\"curve\":";
        vfx::JsonValue::writeEscaped(out, vfx::routeCurveName(r.curve));
        out += ",\"expr\":";
        vfx::JsonValue::writeEscaped(out, r.expressionText);
        out += ",\"extras\":";
        vfx::JsonValue::writeEscaped(out, r.extras);
        out += '}';
    }
    std::cout << out << "]}\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail(kUsage);
    const std::string_view command = argv[1];
    if (command == "param") return runParam(argc, argv);
    if (command == "expr") return runExpr(argc, argv);
    if (command == "json" && argc == 2) return runJson();
    if (command == "matrix" && argc == 2) return runMatrix();
    return fail(kUsage);
}
