#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

namespace qm::voicefx::engine {

void LateReverb::process(const float* input, float* left, float* right, int count, const SpaceSettings& s) {
    DenormalGuard denormals;
    const double rate = sampleRate;
    const double scale = 0.5 * std::pow(4.0, std::clamp(static_cast<double>(s.size), 0.0, 1.0));
    const double decay = std::clamp(static_cast<double>(s.decaySec), 0.2, 20.0);
    std::array<float, kLines> target{}, lineGain{};
    for (std::size_t i = 0; i < kLines; ++i) {
        target[i] = static_cast<float>(scale * lineLength[i]);
        lineGain[i] = static_cast<float>(std::pow(10.0, -3.0 * target[i] / (decay * rate)));
    }
    const double d = std::clamp(static_cast<double>(s.damping), 0.0, 1.0);
    const double corner = 800.0 * d + 16000.0 * (1.0 - d);
    const auto pole = static_cast<float>(std::exp(-2.0 * std::numbers::pi * std::clamp(corner, 0.05, 0.45 * rate) / rate));
    const float glide = onePole(2.0, rate);
    const double preDelaySamples = std::clamp(static_cast<double>(s.preDelayMs), 0.0, 200.0) * 0.001 * rate;
    const float outputGain = s.gain * 0.35f;
    constexpr float kHadamardScale = 0.35355338f;

    for (int n = 0; n < count; ++n) {
        preDelay[preDelayWrite & preDelayMask] = input[n];
        float signal = readRing(preDelay, preDelayMask, preDelayWrite, 1.0 + preDelaySamples);
        ++preDelayWrite;
        for (std::size_t k = 0; k < 2; ++k) {
            auto& ring = diffusers[k];
            const float z = ring[(diffuserWrite[k] - static_cast<std::uint64_t>(diffuserLength[k])) & diffuserMask[k]];
            const float v = signal + 0.6f * z;
            ring[diffuserWrite[k] & diffuserMask[k]] = flushDenormal(v);
            ++diffuserWrite[k];
            signal = z - 0.6f * v;
        }
        const float injection = 0.3f * signal;

        std::array<float, kLines> y{};
        for (std::size_t i = 0; i < kLines; ++i) {
            smoothedLength[i] = firstBlock ? target[i] : smoothedLength[i] + (target[i] - smoothedLength[i]) * glide;
            const float r = readRing(lines[i], lineMask[i], writeIndex, smoothedLength[i]) * lineGain[i];
            damping[i] = flushDenormal(r + (damping[i] - r) * pole);
            y[i] = damping[i];
        }
        firstBlock = false;
        const float leftSum = y[0] + y[2] + y[4] + y[6];
        const float rightSum = y[1] + y[3] + y[5] + y[7];

        std::array<float, kLines> h = y;
        for (std::size_t stride = 1; stride < kLines; stride *= 2)
            for (std::size_t i = 0; i < kLines; i += 2 * stride)
                for (std::size_t j = i; j < i + stride; ++j) {
                    const float a = h[j], b = h[j + stride];
                    h[j] = a + b;
                    h[j + stride] = a - b;
                }
        for (std::size_t i = 0; i < kLines; ++i)
            lines[i][writeIndex & lineMask[i]] =
                flushDenormal(h[i] * kHadamardScale + (i % 2 == 0 ? injection : -injection));
        ++writeIndex;

        left[n] = softClip(leftSum * outputGain);
        right[n] = softClip(rightSum * outputGain);
    }
}

}  // namespace qm::voicefx::engine
