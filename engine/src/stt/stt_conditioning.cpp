#include "stt/stt_conditioning.h"

#include <algorithm>
#include <cmath>

namespace daw {

bool isSupportedSttRate(double rate) {
    if (!std::isfinite(rate)) return false;
    if (rate == 48000.0 || (rate >= 16000.0 && rate < 48000.0)) return true;
    const double ratio = rate / 48000.0;
    return ratio > 1.0 && ratio <= 4.0 && std::fabs(ratio - std::round(ratio)) < 1e-9;
}

bool configureSttResampler(CubicResampler::State& state, double rate) {
    if (!isSupportedSttRate(rate)) return false;
    CubicResampler::State fresh;
    const double ratio = rate / 48000.0;
    if (rate >= 96000.0) {
        fresh.decimation = static_cast<int>(std::lround(ratio));
        fresh.step = 1.0;
    } else {
        fresh.step = ratio;
    }
    state = fresh;
    return true;
}

const std::array<float, SttDecimator::kTaps>& SttDecimator::coefficients() {
    static const std::array<float, kTaps> h = [] {
        std::array<float, kTaps> c{};
        constexpr double kPi = 3.14159265358979323846;
        constexpr double kCutoff = 0.9817477042468103;  // 7,500 Hz at 48 kHz
        double sum = 0;
        for (int i = 0; i < kTaps; ++i) {
            const double t = i - 31;
            const double sinc = t == 0 ? kCutoff : std::sin(kCutoff * t) / t;
            const double window = 0.42 - 0.5 * std::cos(2 * kPi * i / 62.0) + 0.08 * std::cos(4 * kPi * i / 62.0);
            c[static_cast<std::size_t>(i)] = static_cast<float>(window * sinc);
            sum += c[static_cast<std::size_t>(i)];
        }
        for (float& v : c) v = static_cast<float>(v / sum);
        return c;
    }();
    return h;
}

bool SttDecimator::process(float x, float& out) noexcept {
    if (!std::isfinite(x)) x = 0;
    history_[static_cast<std::size_t>(index_)] = std::clamp(x, -1.0f, 1.0f);
    index_ = (index_ + 1) % kTaps;
    if (++phase_ < 3) return false;
    phase_ = 0;
    const auto& h = coefficients();
    float y = 0;
    for (int k = 0; k < kTaps; ++k) {
        y += h[static_cast<std::size_t>(k)] * history_[static_cast<std::size_t>((index_ + k) % kTaps)];
    }
    out = std::clamp(y, -1.0f, 1.0f);
    return true;
}

void SttDecimator::reset() noexcept {
    history_.fill(0);
    index_ = 0;
    phase_ = 0;
}

std::vector<float> convertTo16k(const float* samples, std::size_t count) {
    std::vector<float> out;
    out.reserve((count + 2) / 3);
    SttHighPass highPass;
    SttDecimator decimator;
    for (std::size_t i = 0; i < count; ++i) {
        float y = 0;
        if (decimator.process(highPass.process(samples[i]), y)) out.push_back(y);
    }
    return out;
}

}  // namespace daw
