#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {

void EarlyReflections::prepare(double rate) {
    sampleRate = rate;
    mask = sizeRing(ring, 0.5 * rate + 16);
    reset();
}

void EarlyReflections::reset() {
    std::fill(ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    state.fill(0.0f);
    built = false;
}

void EarlyReflections::configure(float width, float depth, float height, float absorption, float sourceDistance) {
    const float w = std::clamp(width, 2.0f, 60.0f), d = std::clamp(depth, 2.0f, 60.0f), h = std::clamp(height, 2.0f, 20.0f);
    const float a = std::clamp(absorption, 0.0f, 1.0f), s = std::clamp(sourceDistance, 0.3f, 20.0f);
    if (built && w == roomW && d == roomD && h == roomH && a == absorb && s == srcDist) return;

    const double size[3] = {w, d, h};
    const double listener[3] = {w / 2.0, d / 2.0, std::min(0.8 * h, 1.6)};
    const double source[3] = {w / 2.0, std::min(d / 2.0 + s, d - 0.3), std::min(0.75 * h, 1.4)};
    const double direct = std::max(std::hypot(source[1] - listener[1], source[2] - listener[2]), 0.3);
    const double rho = 1.0 - 0.85 * a;
    const double fs = sampleRate;
    const double maxDelay = static_cast<double>(ring.size()) - 4.0;
    tapCount = 0;
    const auto addTap = [&](const double (&image)[3], bool firstOrder) {
        if (tapCount >= kTaps) return;
        const double dx = image[0] - listener[0], dy = image[1] - listener[1], dz = image[2] - listener[2];
        const double distance = std::max(std::sqrt(dx * dx + dy * dy + dz * dz), 0.3);
        const double phi = (std::sin(std::atan2(dx, dy)) + 1.0) * std::numbers::pi / 4.0;
        const double cutoff = std::clamp(firstOrder ? 9000.0 - 4500.0 * a : 5200.0 - 2600.0 * a, 0.05, 0.45 * fs);
        ReflectionTap& t = taps[static_cast<std::size_t>(tapCount++)];
        t.delay = static_cast<float>(std::min(maxDelay, std::max(24.0, (distance - direct) * fs / 343.0)));
        t.gain = static_cast<float>(std::min(direct / distance, 1.0) * (firstOrder ? rho : rho * rho));
        t.gainL = static_cast<float>(std::cos(phi));
        t.gainR = static_cast<float>(std::sin(phi));
        t.lowpassCoef = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / fs));
    };
    // A mirror in the wall at 0 or at the room's size along an axis.
    const auto mirror = [&](int axis, bool far, double c) { return far ? 2.0 * size[axis] - c : -c; };
    for (int axis = 0; axis < 3; ++axis)
        for (const bool far : {false, true}) {
            double image[3] = {source[0], source[1], source[2]};
            image[axis] = mirror(axis, far, source[axis]);
            addTap(image, true);
        }
    static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pair : kPairs)
        for (const bool farA : {false, true})
            for (const bool farB : {false, true}) {
                double image[3] = {source[0], source[1], source[2]};
                image[pair[0]] = mirror(pair[0], farA, source[pair[0]]);
                image[pair[1]] = mirror(pair[1], farB, source[pair[1]]);
                addTap(image, false);
            }
    for (int axis = 0; axis < 3; ++axis)
        for (const double sign : {-1.0, 1.0}) {
            double image[3] = {source[0], source[1], source[2]};
            image[axis] = source[axis] + sign * 2.0 * size[axis];
            addTap(image, false);
        }
    roomW = w;
    roomD = d;
    roomH = h;
    absorb = a;
    srcDist = s;
    built = true;
}

void EarlyReflections::process(const float* input, float* left, float* right, float* send, int count, float level) {
    const DenormalGuard guard;
    for (int j = 0; j < count; ++j) {
        ring[writeIndex & mask] = input[j];
        float sumL = 0.0f, sumR = 0.0f, sum = 0.0f;
        for (int t = 0; t < tapCount; ++t) {
            const ReflectionTap& tap = taps[static_cast<std::size_t>(t)];
            float& st = state[static_cast<std::size_t>(t)];
            const float x = readRing(ring, mask, writeIndex, tap.delay);
            st = flushDenormal(st + (x * tap.gain - st) * tap.lowpassCoef);
            sum += st;
            sumL += st * tap.gainL;
            sumR += st * tap.gainR;
        }
        ++writeIndex;
        left[j] += 0.5f * level * sumL;
        right[j] += 0.5f * level * sumR;
        if (send) send[j] = 0.35f * level * sum;
    }
}

}  // namespace qm::voicefx::engine
