#pragma once
// The modulation expression language: one variable x, + - * / % ^, unary minus, pi and e, and
// 21 functions. A text compiles once into a fixed-size stack program that the audio thread
// evaluates without allocating.

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::voicefx::engine {

struct ExpressionInstruction {
    std::uint8_t opcode = 0;  // 0..28
    float operand = 0.0f;     // read by opcode 0 only
    bool operator==(const ExpressionInstruction&) const = default;
};

// A compiled program. Only Expression::parse writes one, so every program is either empty or
// keeps the compiler's limits (at most kMaxStack values, never short of operands), which lets
// the evaluation run without a check per step.
class ExpressionProgram {
public:
    static constexpr int kCapacity = 48;
    static constexpr int kMaxStack = 16;

    int count() const { return count_; }  // 0: no program
    const ExpressionInstruction& at(int i) const { return code_[i]; }

    void clear() { *this = ExpressionProgram{}; }
    bool operator==(const ExpressionProgram&) const = default;

private:
    friend struct Expression;
    std::int32_t count_ = 0;
    ExpressionInstruction code_[kCapacity]{};
};

struct Expression {
    static constexpr std::size_t kMaxTextBytes = 160;

    // Compiles the text. On failure the program is empty and error (when given) holds the first
    // message, such as "unexpected end" or "expression too deep".
    static bool parse(std::string_view text, ExpressionProgram& program, std::string* error = nullptr);

    // Runs the program for input x; the result is finite and within -64..64. Real-time safe.
    static float evaluate(const ExpressionProgram& program, float x);
};

}  // namespace qm::voicefx::engine
