#include "ambient/motif.h"

#include "ambient/random.h"

#include <cmath>

namespace ambient {

MotifBank buildMotifBank(std::uint32_t& generator) {
    static constexpr double kGaps[4] = {1.5, 2.0, 3.0, 4.0};
    MotifBank bank;
    for (int size : {4, 3, 5}) {
        Motif motif;
        int step = randomIndex(generator, 5);
        double onset = 0.0;
        for (int i = 0; i < size; ++i) {
            const double gap = kGaps[randomIndex(generator, 4)];
            const double velocity = 0.4 + 0.3 * nextUnit(generator);
            motif.push_back({onset, step, gap * 1.5 + 3.0, velocity});
            step += randomIndex(generator, 5) - 2;
            onset += gap;
        }
        bank.motifs.push_back(std::move(motif));
    }
    return bank;
}

Motif thinPhrase(const Motif& phrase, std::uint32_t& generator) {
    if (phrase.empty()) return phrase;
    Motif kept{phrase.front()};
    for (size_t i = 1; i < phrase.size(); ++i) {
        if (nextUnit(generator) >= 0.4) kept.push_back(phrase[i]);
    }
    if (kept.size() < 2 && phrase.size() >= 2) kept.push_back(phrase.back());
    return kept;
}

Motif nextPhrase(MotifBank& bank, std::uint32_t& generator) {
    std::vector<double> motifWeights = {5.0, 3.0, 2.0};
    if (bank.lastUsed == 1 || bank.lastUsed == 2) motifWeights[0] = 8.0;
    const int chosen = weightedChoice(generator, motifWeights);
    bank.lastUsed = chosen;
    Motif phrase = bank.motifs.at(static_cast<size_t>(chosen));

    const int variation = weightedChoice(generator, {3.0, 2.0, 1.5, 1.5, 1.0});
    switch (variation) {
        case 1: {
            static constexpr int kMoves[6] = {-3, -2, -1, 1, 2, 3};
            const int d = kMoves[randomIndex(generator, 6)];
            for (auto& note : phrase) note.step += d;
            break;
        }
        case 2: {
            const int pivot = phrase.empty() ? 0 : phrase.front().step;
            for (auto& note : phrase) note.step = 2 * pivot - note.step;
            break;
        }
        case 3:
            return thinPhrase(phrase, generator);
        case 4: {
            const int shift = nextUnit(generator) < 0.5 ? 7 : -7;
            for (auto& note : phrase) note.step += shift;
            break;
        }
        default:
            break;
    }
    if (phrase.size() >= 3 && nextUnit(generator) < 0.25) phrase = thinPhrase(phrase, generator);
    return phrase;
}

}  // namespace ambient
