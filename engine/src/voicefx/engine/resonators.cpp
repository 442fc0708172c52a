#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::voicefx::engine {
namespace {

constexpr double kPi = std::numbers::pi;

constexpr float kBell[24] = {0.5f, 1.0f, 1.19f, 1.56f, 2.0f, 2.51f, 2.66f, 3.01f, 4.1f,  4.52f, 5.33f, 5.8f,
                             6.4f, 7.1f, 7.83f, 8.6f,  9.4f, 10.2f, 11.1f, 12.0f, 13.0f, 14.1f, 15.3f, 16.6f};
constexpr float kMembrane[24] = {1.0f,  1.59f, 2.14f, 2.3f,  2.65f, 2.92f, 3.16f, 3.5f,  3.65f, 4.06f, 4.29f, 4.64f,
                                 4.99f, 5.26f, 5.63f, 5.97f, 6.31f, 6.69f, 7.05f, 7.46f, 7.83f, 8.2f,  8.6f,  9.0f};

float partialRatio(int preset, int i) {
    if (preset == 1) return static_cast<float>(2 * i + 1);
    return preset == 2 ? kMembrane[i] : kBell[i];
}

}  // namespace

void ModalBank::prepare(double rate, int block) { setRate(rate, block); }

void ModalBank::reset(int newSeed) {
    seedWith(newSeed);
    y1.fill(0.0f);
    y2.fill(0.0f);
}

void ModalBank::configure(const ModalSettings& newSettings) {
    settings = newSettings;
    const ModalSettings& st = settings;
    const double fs = sampleRate;
    const int n = std::clamp(st.modeCount, 1, kModes);
    const double size = std::clamp(st.size, 0.5f, 2.0f);
    const double base = st.follow && st.trackedHz > 20.0f ? std::clamp(st.trackedHz, 20.0f, 4000.0f) : std::clamp(st.baseHz, 20.0f, 4000.0f);
    const double f0 = std::exp2(std::clamp(st.pitchSt, -48.0f, 48.0f) / 12.0) * base / size;
    const double decay = std::clamp(st.decaySec, 0.05f, 8.0f) * size;
    const double damping = std::clamp(st.damping, 0.0f, 1.0f), brightness = std::clamp(st.brightness, 0.0f, 1.0f);
    const double spread = std::clamp(st.spread, 0.0f, 1.0f), input = std::clamp(st.inputGain, 0.0f, 4.0f);
    const double output = std::clamp(st.outputGain, 0.0f, 1.5f);
    std::array<double, kModes> weight{}, angle{};
    double sumSquares = 0.0;
    activeModes = 0;
    for (int i = 0; i < n; ++i) {
        const double ratio = partialRatio(st.preset, i);
        if (ratio * f0 >= 0.45 * fs) break;
        const auto m = static_cast<std::size_t>(i);
        const double modeDecay = decay / (3.0 * damping * std::max(ratio - 1.0, 0.0) + 1.0);
        const double r = std::min(std::exp(-6.9078 / (std::max(modeDecay, 0.02) * fs)), 0.99995);
        const double theta = 2.0 * kPi * ratio * f0 / fs;
        b1[m] = static_cast<float>(2.0 * r * std::cos(theta));
        b2[m] = static_cast<float>(-r * r);
        inGain[m] = static_cast<float>(std::sqrt(std::max(1.0 - 2.0 * r * std::cos(2.0 * theta) + r * r, 1e-9) * (1.0 - r)) * input);
        weight[m] = std::pow(std::max(ratio, 0.5), -0.2 - 2.4 * (1.0 - brightness));
        sumSquares += weight[m] * weight[m];
        const double a = i % 2 ? 0.175 : -0.175, c = i % 2 ? 0.3 : -0.3;
        const double p = std::clamp(spread * ((i % 5) * a + c), -1.0, 1.0);
        angle[m] = (p + 1.0) * kPi / 4.0;
        activeModes = i + 1;
    }
    const double norm = sumSquares > 0.0 ? 1.4 / std::sqrt(sumSquares) * output : 0.0;
    for (std::size_t m = 0; m < static_cast<std::size_t>(activeModes); ++m) {
        gainL[m] = static_cast<float>(norm * weight[m] * std::cos(angle[m]));
        gainR[m] = static_cast<float>(norm * weight[m] * std::sin(angle[m]));
    }
}

void ModalBank::process(const float* input, float* left, float* right, int count) {
    const DenormalGuard guard;
    for (int n = 0; n < count; ++n) {
        const float x = input[n];
        float l = 0.0f, r = 0.0f;
        for (std::size_t m = 0; m < static_cast<std::size_t>(activeModes); ++m) {
            const float y = flushDenormal(b1[m] * y1[m] + b2[m] * y2[m] + inGain[m] * x);
            y2[m] = y1[m];
            y1[m] = y;
            l += y * gainL[m];
            r += y * gainR[m];
        }
        left[n] += softClip(l);
        right[n] += softClip(r);
    }
}

void StringBank::prepare(double rate, int block) {
    setRate(rate, block);
    lineLength = powerOfTwoAtLeast(0.04 * rate + 8);
    lineMask = lineLength - 1;
    lines.assign(lineLength * kStrings, 0.0f);
}

void StringBank::reset(int newSeed) {
    seedWith(newSeed);
    std::fill(lines.begin(), lines.end(), 0.0f);
    writeCount.fill(0);
    loopState.fill(0.0f);
    s1.fill(0.0f);
    s2.fill(0.0f);
}

void StringBank::configure(const StringSettings& newSettings) {
    settings = newSettings;
    const StringSettings& st = settings;
    const double fs = sampleRate;
    const int n = std::clamp(st.stringCount, 8, kStrings);
    feedbackGain = std::clamp(st.feedback, 0.0f, 0.965f);
    exciteGain = std::clamp(st.excite, 0.0f, 12.0f);
    const int lowest = static_cast<int>(std::floor(std::clamp(st.lowestNote, 28, 72)));
    const double d = std::clamp(st.damping, 0.0f, 1.0f) * 0.8;
    const double q = std::clamp(st.exciteQ, 5.0f, 80.0f);
    const double spread = std::clamp(st.spread, 0.0f, 1.0f);
    activeStrings = 0;
    for (int m = lowest; m < lowest + 160 && activeStrings < n; ++m) {
        if (st.scaleMask != 0 && !(st.scaleMask & (1u << (((m - st.root) % 12 + 12) % 12)))) continue;
        const double f = 440.0 * std::exp2((m - 69) / 12.0);
        if (f > 0.4 * fs) break;
        const auto j = static_cast<std::size_t>(activeStrings++);
        freqHz[j] = static_cast<float>(f);
        loopCoef[j] = static_cast<float>(1.0 - d);
        delay[j] = static_cast<float>(std::clamp(fs / f - d / (1.0 - d), 2.0, static_cast<double>(lineLength) - 4.0));
        const double w = 2.0 * kPi * f / fs;
        const double alpha = std::sin(w) * 0.5 / q;
        e0[j] = static_cast<float>(alpha / (1.0 + alpha));
        e2[j] = -e0[j];
        f1[j] = static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha));
        f2[j] = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    }
    for (int j = 0; j < activeStrings; ++j) {
        const double p = std::clamp((2.0 * j / std::max(n - 1, 1) - 1.0) * spread, -1.0, 1.0);
        const double phi = (p + 1.0) * kPi / 4.0;
        panL[static_cast<std::size_t>(j)] = static_cast<float>(std::cos(phi));
        panR[static_cast<std::size_t>(j)] = static_cast<float>(std::sin(phi));
    }
    outputScale = std::clamp(st.outputGain, 0.0f, 1.5f) * 0.5f;
}

void StringBank::processSample(float x, float& left, float& right) {
    float l = 0.0f, r = 0.0f;
    for (std::size_t j = 0; j < static_cast<std::size_t>(activeStrings); ++j) {
        const float c = e0[j] * x + s1[j];
        s1[j] = flushDenormal(s2[j] - f1[j] * c);
        s2[j] = flushDenormal(e2[j] * x - f2[j] * c);
        float* line = lines.data() + j * lineLength;
        const double position = static_cast<double>(writeCount[j]) - delay[j];
        const double base = std::floor(position);
        const auto i = static_cast<std::uint64_t>(static_cast<std::int64_t>(base));
        const float a = line[i & lineMask], b = line[(i + 1) & lineMask];
        const float u = a + (b - a) * static_cast<float>(position - base);
        loopState[j] = flushDenormal(loopState[j] + (u - loopState[j]) * loopCoef[j]);
        float w = loopState[j] * feedbackGain + c * exciteGain;
        float written = -1.0f;
        if (w >= -3.0f) {
            w = std::min(w, 3.0f);
            written = (w * w + 27.0f) * w / (9.0f * w * w + 27.0f);
        }
        line[writeCount[j]++ & lineMask] = written;
        l += u * panL[j];
        r += u * panR[j];
    }
    left = softClip(l * outputScale);
    right = softClip(r * outputScale);
}

void StringBank::process(const float* input, float* left, float* right, int count) {
    const DenormalGuard guard;
    for (int n = 0; n < count; ++n) {
        float l = 0.0f, r = 0.0f;
        processSample(input[n], l, r);
        left[n] += l;
        right[n] += r;
    }
}

}  // namespace qm::voicefx::engine
