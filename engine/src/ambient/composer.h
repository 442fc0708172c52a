#pragma once
// The piece planner: a style, a seed and a request become the complete, reproducible plan of one
// ambient piece, written as the generated piece JSON.

#include <array>
#include <cstdint>
#include <string>

namespace ambient {

struct PlanRequest {
    std::uint32_t seed = 0;
    std::string style;
    double duration = 0.0;  // seconds; 0 or less means 600
    std::string ending;     // empty: the style's
    std::string form;       // empty: chosen by the form stream
    bool loop = false;
    int chordCandidates = 0;  // 0 means 16
    int chordLookahead = 0;   // 0 means 4
    std::string stylesDir;    // empty: searched for
    std::uint32_t lockMask = 0;
    std::array<std::uint32_t, 7> lockedSeeds{};
};

// Indexes of the seven planning streams; bit i of lockMask locks stream i.
enum PlanStream : int { KeyStream = 0, ChordStream, PhraseStream, PartStream, HumanizeStream, MacroStream, FormStream };

class Composer {
public:
    // Plans the piece into `text` (one line and a line feed). False with `error` set otherwise.
    static bool planPiece(const PlanRequest& request, std::string& text, std::string& error);
};

}  // namespace ambient
