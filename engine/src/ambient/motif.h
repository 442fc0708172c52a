#pragma once
// Melody motifs: a small bank drawn once per piece, replayed with variations so a piece keeps
// returning to a few melodic ideas.

#include <cstdint>
#include <vector>

namespace ambient {

struct MotifNote {
    double onset;  // beats from the start of the motif
    int step;      // scale steps relative to the phrase's anchor
    double length; // beats
    double velocity;
    bool operator==(const MotifNote&) const = default;
};

using Motif = std::vector<MotifNote>;

struct MotifBank {
    std::vector<Motif> motifs;
    int lastUsed = -1;
};

MotifBank buildMotifBank(std::uint32_t& generator);
Motif nextPhrase(MotifBank& bank, std::uint32_t& generator);
// Keeps the first note, drops each later one with chance 0.4, keeps at least two notes.
Motif thinPhrase(const Motif& phrase, std::uint32_t& generator);

}  // namespace ambient
