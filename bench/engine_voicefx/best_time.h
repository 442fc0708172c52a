#pragma once
// The best of several timed rounds, in nanoseconds per call: the least disturbed round of a
// loaded machine.

#include <algorithm>
#include <chrono>

template <typename F>
double bestNanoseconds(F&& f, int rounds, int calls) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) f(i);
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls);
    }
    return best;
}
