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

struct ExpressionProgram {
    static constexpr int kCapacity = 48;
    static constexpr int kMaxStack = 16;

    std::int32_t count = 0;  // 0: no program
    ExpressionInstruction code[kCapacity]{};

    void clear() { *this = ExpressionProgram{}; }
    bool operator==(const ExpressionProgram&) const = default;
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
