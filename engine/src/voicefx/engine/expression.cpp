#include "voicefx/engine/expression.h"

#include "voicefx/engine/number_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qm::voicefx::engine {
namespace {

enum Op : std::uint8_t {
    Const = 0, Var, Add, Sub, Mul, Div, Mod, Pow, Neg, Sin, Cos, Tan, Tanh, Abs, Sqrt, Exp, Log,
    Floor, Ceil, Round, Fract, Sign, PowFn, Min, Max, Step, Clamp, Mix, Smoothstep, LastOp = Smoothstep
};

struct Function {
    std::string_view name;
    Op op;
    int arguments;
};

constexpr Function kFunctions[] = {
    {"sin", Sin, 1},     {"cos", Cos, 1},   {"tan", Tan, 1},    {"tanh", Tanh, 1},   {"abs", Abs, 1},
    {"sqrt", Sqrt, 1},   {"exp", Exp, 1},   {"log", Log, 1},    {"floor", Floor, 1}, {"ceil", Ceil, 1},
    {"round", Round, 1}, {"fract", Fract, 1}, {"sign", Sign, 1}, {"pow", PowFn, 2},  {"min", Min, 2},
    {"max", Max, 2},     {"step", Step, 2}, {"mod", Mod, 2},    {"clamp", Clamp, 3}, {"mix", Mix, 3},
    {"smoothstep", Smoothstep, 3},
};

// One compile: a recursive descent over sum, product, unary, power and primary.
class ExpressionParser {
public:
    struct Output {
        std::int32_t count = 0;
        ExpressionInstruction code[ExpressionProgram::kCapacity]{};
    };

    ExpressionParser(std::string_view text, Output& program) : text_(text), program_(program) {}

    bool compile() {
        if (!parseSum()) return false;
        skipSpaces();
        if (pos_ < text_.size()) return fail("unexpected character");
        if (depth_ != 1) return fail("bad expression");
        return true;
    }
    const std::string& error() const { return error_; }

private:
    bool fail(const char* message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    void skipSpaces() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    bool emit(Op op, float operand, int depthChange) {
        if (program_.count >= ExpressionProgram::kCapacity) return fail("expression too long");
        program_.code[program_.count++] = {op, operand};
        depth_ += depthChange;
        maxDepth_ = std::max(maxDepth_, depth_);
        if (maxDepth_ > ExpressionProgram::kMaxStack) return fail("expression too deep");
        return true;
    }

    bool parseSum() {
        if (!parseProduct()) return false;
        while (true) {
            skipSpaces();
            if (atEnd() || (peek() != '+' && peek() != '-')) return true;
            const Op op = peek() == '+' ? Add : Sub;
            ++pos_;
            if (!parseProduct() || !emit(op, 0.0f, -1)) return false;
        }
    }

    bool parseProduct() {
        if (!parseUnary()) return false;
        while (true) {
            skipSpaces();
            if (atEnd()) return true;
            const char c = peek();
            const Op op = c == '*' ? Mul : c == '/' ? Div : c == '%' ? Mod : Const;
            if (op == Const) return true;
            ++pos_;
            if (!parseUnary() || !emit(op, 0.0f, -1)) return false;
        }
    }

    bool parseUnary() {
        skipSpaces();
        if (!atEnd() && peek() == '-') {
            ++pos_;
            return parseUnary() && emit(Neg, 0.0f, 0);
        }
        if (!atEnd() && peek() == '+') {
            ++pos_;
            return parseUnary();
        }
        return parsePower();
    }

    bool parsePower() {
        if (!parsePrimary()) return false;
        skipSpaces();
        if (atEnd() || peek() != '^') return true;
        ++pos_;
        return parseUnary() && emit(Pow, 0.0f, -1);
    }

    bool parsePrimary() {
        skipSpaces();
        if (atEnd()) return fail("unexpected end");
        const char c = peek();
        if (c == '(') {
            ++pos_;
            if (!parseSum()) return false;
            skipSpaces();
            if (atEnd() || peek() != ')') return fail("missing )");
            ++pos_;
            return true;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            double value = 0.0;
            const char* begin = text_.data() + pos_;
            const char* after = readNumberText(begin, text_.data() + text_.size(), value);
            if (after == begin) return fail("bad number");
            pos_ += static_cast<std::size_t>(after - begin);
            return emit(Const, narrowToFloat(value), 1);
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::string name;
            while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_'))
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_++])));
            skipSpaces();
            if (!atEnd() && peek() == '(') return parseCall(name);
            if (name == "x") return emit(Var, 0.0f, 1);
            if (name == "pi") return emit(Const, 3.1415927f, 1);
            if (name == "e") return emit(Const, 2.7182817f, 1);
            return fail("unknown name");
        }
        return fail("unexpected character");
    }

    bool parseCall(const std::string& name) {
        const Function* fn = nullptr;
        for (const auto& f : kFunctions)
            if (f.name == name) fn = &f;
        if (!fn) return fail("unknown function");
        ++pos_;  // '('
        skipSpaces();
        if (!atEnd() && peek() == ')') return fail("function needs arguments");
        int arguments = 0;
        while (true) {
            if (!parseSum()) return false;
            ++arguments;
            skipSpaces();
            if (atEnd()) return fail("missing )");
            const char c = text_[pos_++];
            if (c == ')') break;
            if (c != ',') return fail("missing )");
        }
        if (arguments != fn->arguments) return fail("wrong number of arguments");
        return emit(fn->op, 0.0f, 1 - fn->arguments);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int maxDepth_ = 0;
    std::string error_;
    Output& program_;
};

float power(float a, float b) {
    const float base = std::fabs(a) < 1e-9f ? 0.0f : a;
    const float r = std::pow(base, std::clamp(b, -16.0f, 16.0f));
    return std::isfinite(r) ? r : 0.0f;
}

}  // namespace

bool Expression::parse(std::string_view text, ExpressionProgram& program, std::string* error) {
    program.clear();
    if (text.empty() || text.size() > kMaxTextBytes) {
        if (error) *error = "empty or too long";
        return false;
    }
    ExpressionParser::Output out;
    ExpressionParser parser(text, out);
    if (!parser.compile()) {
        if (error) *error = parser.error();
        return false;
    }
    program.count_ = out.count;
    std::copy(std::begin(out.code), std::end(out.code), program.code_);
    return true;
}

float Expression::evaluate(const ExpressionProgram& program, float x) {
    // Operands each opcode pops (it pushes one result). Programs come only from the compiler, so
    // every opcode is known and the stack stays within bounds.
    static constexpr std::uint8_t kPops[LastOp + 1] = {0, 0, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1,
                                                       1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3};
    float stack[ExpressionProgram::kMaxStack]{};
    int top = 0;  // number of values on the stack
    for (int i = 0; i < program.count_; ++i) {
        const auto& in = program.code_[i];
        const int pops = kPops[in.opcode];
        float* s = stack + top - pops;  // first operand; the result goes here
        switch (in.opcode) {
        case Const: s[0] = in.operand; break;
        case Var: s[0] = x; break;
        case Add: s[0] = s[0] + s[1]; break;
        case Sub: s[0] = s[0] - s[1]; break;
        case Mul: s[0] = s[0] * s[1]; break;
        case Div: s[0] = (s[1] == 0.0f || std::isnan(s[1])) ? 0.0f : s[0] / s[1]; break;
        case Mod: s[0] = (s[1] == 0.0f || std::isnan(s[1])) ? 0.0f : std::fmod(s[0], s[1]); break;
        case Pow:
        case PowFn: s[0] = power(s[0], s[1]); break;
        case Neg: s[0] = -s[0]; break;
        case Sin: s[0] = std::sin(s[0]); break;
        case Cos: s[0] = std::cos(s[0]); break;
        case Tan: s[0] = std::tan(s[0]); break;
        case Tanh: s[0] = std::tanh(s[0]); break;
        case Abs: s[0] = std::fabs(s[0]); break;
        case Sqrt: s[0] = std::sqrt(std::fabs(s[0])); break;
        case Exp: s[0] = std::exp(std::min(s[0], 20.0f)); break;
        case Log: s[0] = std::log(std::max(std::fabs(s[0]), 1e-9f)); break;
        case Floor: s[0] = std::floor(s[0]); break;
        case Ceil: s[0] = std::ceil(s[0]); break;
        case Round: s[0] = std::round(s[0]); break;
        case Fract: s[0] = s[0] - std::floor(s[0]); break;
        case Sign: s[0] = s[0] > 0.0f ? 1.0f : s[0] == 0.0f ? 0.0f : -1.0f; break;
        case Min: s[0] = std::fmin(s[0], s[1]); break;
        case Max: s[0] = std::fmax(s[0], s[1]); break;
        case Step: s[0] = s[0] > s[1] ? 0.0f : 1.0f; break;
        case Clamp: {
            const float lo = std::fmin(s[1], s[2]), hi = std::fmax(s[1], s[2]);
            s[0] = !(s[0] >= lo) ? lo : s[0] > hi ? hi : s[0];
            break;
        }
        case Mix: s[0] = s[0] + (s[1] - s[0]) * s[2]; break;
        case Smoothstep: {
            const float a = s[0], b = s[1], c = s[2];
            float t;
            if (a == b) {
                t = b > c ? 0.0f : 1.0f;
            } else {
                t = (c - a) / (b - a);
                t = !(t > 0.0f) ? 0.0f : t > 1.0f ? 1.0f : t;
            }
            s[0] = t * t * (3.0f - 2.0f * t);
            break;
        }
        default: break;
        }
        top = top - pops + 1;
    }
    float result = top == 1 ? stack[0] : 0.0f;
    if (!std::isfinite(result)) result = 0.0f;
    return std::clamp(result, -64.0f, 64.0f);
}

}  // namespace qm::voicefx::engine
