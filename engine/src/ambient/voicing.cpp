#include "ambient/voicing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ambient {
namespace {

int smallestDistance(int note, const std::vector<int>& others) {
    int best = std::numeric_limits<int>::max();
    for (int other : others) best = std::min(best, std::abs(note - other));
    return best;
}

int sign(int x) { return (x > 0) - (x < 0); }

}  // namespace

std::vector<int> closeVoicing(const std::vector<int>& pitchClasses) {
    std::vector<int> notes;
    int n = 51;
    for (int p : pitchClasses) {
        const int wanted = pitchClass(p);
        n += 1;
        while (pitchClass(n) != wanted) ++n;
        notes.push_back(n);
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

double voiceLeadingCost(const std::vector<int>* previous, const std::vector<int>& next) {
    double cost = 0.0;
    if (previous && !previous->empty() && !next.empty()) {
        const auto& p = *previous;
        for (int n : next) cost += smallestDistance(n, p);
        for (int q : p) cost += 0.5 * smallestDistance(q, next);
        // Voices counted from the top: voice 0 is the highest note of each voicing.
        const size_t voices = std::min(p.size(), next.size());
        auto prevVoice = [&](size_t i) { return p[p.size() - 1 - i]; };
        auto nextVoice = [&](size_t i) { return next[next.size() - 1 - i]; };
        for (size_t i = 0; i < voices; ++i) {
            for (size_t j = i + 1; j < voices; ++j) {
                const int pu = prevVoice(i), nu = nextVoice(i), pl = prevVoice(j), nl = nextVoice(j);
                if (pu == nu || pl == nl) continue;
                if (sign(nu - pu) != sign(nl - pl)) continue;
                const int before = pitchClass(pu - pl), after = pitchClass(nu - nl);
                if (before == after && (before == 0 || before == 7)) cost += i == 0 ? 8.0 : 4.0;
            }
        }
    }
    for (size_t k = 0; k + 1 < next.size(); ++k) {
        if (next[k + 1] - next[k] < 3) cost += 3.0;
    }
    if (next.size() >= 2 && next[1] - next[0] < 5) cost += 1.0;
    return cost;
}

VoicingResult voicingSearch(const std::vector<int>* previous, const std::vector<int>& pitchClasses, int low, int high) {
    VoicingResult best;
    best.cost = std::numeric_limits<double>::infinity();
    if (pitchClasses.empty()) return best;

    std::vector<std::vector<int>> candidates;
    for (int p : pitchClasses) {
        std::vector<int> notes;
        for (int n = low; n <= high; ++n) {
            if (pitchClass(n) == pitchClass(p)) notes.push_back(n);
        }
        if (notes.empty()) return best;
        candidates.push_back(std::move(notes));
    }

    const double centre = (low + high) / 2.0;
    std::vector<size_t> choice(candidates.size(), 0);
    std::vector<int> combination(candidates.size());
    for (;;) {
        for (size_t i = 0; i < candidates.size(); ++i) combination[i] = candidates[i][choice[i]];
        std::vector<int> sorted = combination;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
            double mean = 0.0;
            for (int n : sorted) mean += n;
            mean /= static_cast<double>(sorted.size());
            const double cost = voiceLeadingCost(previous, sorted) + 0.1 * std::fabs(mean - centre);
            if (cost < best.cost) {
                best.cost = cost;
                best.notes = sorted;
                best.found = true;
            }
        }
        // Odometer: the last pitch class varies fastest, the first slowest.
        size_t k = candidates.size();
        while (k > 0) {
            --k;
            if (++choice[k] < candidates[k].size()) break;
            choice[k] = 0;
            if (k == 0) return best;
        }
    }
}

VoicingResult voiceChord(const DegreeChord& chord, const std::vector<int>* previous) {
    if (previous) return voicingSearch(previous, chord.pitchClasses, 50, 70);
    return {closeVoicing(chord.pitchClasses), 0.0, true};
}

std::pair<int, int> bassPair(const DegreeChord& chord, int rootPitchClass) {
    const int b = rootPitchClass >= 0 ? pitchClass(rootPitchClass) : chord.root;
    int root = -1;
    int bestDistance = std::numeric_limits<int>::max();
    for (int n = 28; n <= 48; ++n) {
        if (pitchClass(n) != b) continue;
        const int distance = std::abs(n - 38);
        if (distance < bestDistance) {
            bestDistance = distance;
            root = n;
        }
    }
    const int f = rootPitchClass >= 0 ? pitchClass(rootPitchClass + 7) : chord.fifth;
    int second = root + 7;
    for (int n = root + 3; n <= root + 11; ++n) {
        if (pitchClass(n) == f) {
            second = n;
            break;
        }
    }
    return {root, second};
}

Register quietestRegister(const std::vector<int>& notes) {
    static constexpr Register kRegisters[3] = {{60, 72}, {72, 84}, {84, 96}};
    Register best = kRegisters[0];
    size_t bestCount = std::numeric_limits<size_t>::max();
    for (const auto& r : kRegisters) {
        const auto count = static_cast<size_t>(std::count_if(notes.begin(), notes.end(), [&](int n) { return n >= r.low && n < r.high; }));
        if (count <= bestCount) {  // equal counts: the later, higher register wins
            bestCount = count;
            best = r;
        }
    }
    return best;
}

int nearestNote(int pitchClassWanted, int target, int low, int high) {
    int best = -1;
    int bestDistance = std::numeric_limits<int>::max();
    for (int n = low; n <= high; ++n) {
        if (pitchClass(n) != pitchClass(pitchClassWanted)) continue;
        const int distance = std::abs(target - n);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = n;
        }
    }
    return best;
}

}  // namespace ambient
