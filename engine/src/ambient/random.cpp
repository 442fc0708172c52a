#include "ambient/random.h"

#include <cmath>

namespace ambient {

double nextUnit(std::uint32_t& state) {
    state += 0x6D2B79F5u;
    std::uint32_t t = state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t = t ^ (t + (t ^ (t >> 7)) * (t | 61u));
    return static_cast<double>(t ^ (t >> 14)) * 2.3283064365386963e-10;
}

int weightedChoice(std::uint32_t& state, const std::vector<double>& weights) {
    double sum = 0.0;
    for (double w : weights) sum += w;
    const double u = nextUnit(state);
    const int count = static_cast<int>(weights.size());
    if (count == 0) return 0;
    if (!(sum > 0.0)) return static_cast<int>(std::floor(u * count));
    double r = u * sum;
    for (int i = 0; i < count; ++i) {
        r -= weights[static_cast<size_t>(i)];
        if (r < 0.0) return i;
    }
    return count - 1;
}

std::uint32_t mixSeed(std::uint32_t seed, std::uint32_t index) {
    std::uint32_t x = seed ^ ((index + 1u) * 0x9E3779B1u);
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

int randomIndex(std::uint32_t& state, int n) {
    return static_cast<int>(std::floor(nextUnit(state) * n));
}

std::uint32_t drawSeed(std::uint32_t& state) {
    return static_cast<std::uint32_t>(std::floor(nextUnit(state) * 4294967296.0));
}

}  // namespace ambient
