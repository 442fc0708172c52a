#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <algorithm>
#include <numbers>

namespace qm::voicefx::engine {

void SpectralStage::fft(float* re, float* im) const {
    for (int i = 0; i < kFrame; ++i) {
        const int j = bitReverse[static_cast<std::size_t>(i)];
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (int span = 2; span <= kFrame; span *= 2) {
        const int half = span / 2, stride = kFrame / span;
        for (int group = 0; group < kFrame; group += span)
            for (int j = 0; j < half; ++j) {
                const int m = j * stride;
                const float c = cosTable[static_cast<std::size_t>(m)];
                const float s = cosTable[static_cast<std::size_t>((m - 256) & (kFrame - 1))];
                const int a = group + j, b = a + half;
                const float tr = re[b] * c + im[b] * s;
                const float ti = im[b] * c - re[b] * s;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }
}

void SpectralStage::processFrame() {
    DenormalGuard denormals;
    constexpr std::uint32_t kMask = kFrame - 1;
    float* re = frames[Real].data();
    float* im = frames[Imag].data();
    const float* in = frames[InputRing].data();
    for (std::uint32_t i = 0; i < kFrame; ++i) {
        re[i] = in[(inputPosition + i) & kMask] * window[i];
        im[i] = 0.0f;
    }
    fft(re, im);

    const float b = std::clamp(blur, 0.0f, 1.0f);
    float s = b > 0.001f ? static_cast<float>(std::exp(-256.0 / ((0.6 * b * b + 0.005) * sampleRate))) : 0.0f;
    if (!freeze) {
        frozenFrames = 0;
        freezeMix -= 0.25f;
    } else {
        if (frozenFrames >= 1) s = 1.0f;
        if (++frozenFrames > 1000) frozenFrames = 2;
        freezeMix += 0.25f;
    }
    freezeMix = std::clamp(freezeMix, 0.0f, 1.0f);
    if (freeze && frozenFrames == 1)
        for (auto& channel : phaseIndex)
            for (auto& index : channel) index = static_cast<std::uint16_t>(rng.next() >> 22);

    float* magnitude = bins[Magnitude].data();
    float* binRe = bins[BinReal].data();
    float* binIm = bins[BinImag].data();
    float* smoothed = bins[Smoothed].data();
    float* blurred = bins[Blurred].data();
    for (int k = 0; k < kBins; ++k) {
        binRe[k] = re[k];
        binIm[k] = im[k];
        magnitude[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        smoothed[k] = flushDenormal((1.0f - s) * magnitude[k] + s * smoothed[k]);
    }
    const float e = 0.25f * b;
    for (int k = 0; k < kBins; ++k)
        blurred[k] = e * (smoothed[std::max(k - 1, 0)] + smoothed[std::min(k + 1, kBins - 1)]) + (1.0f - 2.0f * e) * smoothed[k];

    const float m = freezeMix;
    constexpr float kIndexToRadians = 2.0f * std::numbers::pi_v<float> / kFrame;
    for (std::size_t channel = 0; channel < 2; ++channel) {
        auto& indices = phaseIndex[channel];
        for (int k = 0; k < kBins; ++k) {
            float c = 1.0f, sn = 0.0f;
            if (magnitude[k] > 1e-12f) {
                c = binRe[k] / magnitude[k];
                sn = binIm[k] / magnitude[k];
            }
            if (m > 0.0f) {
                const float theta = kIndexToRadians * indices[static_cast<std::size_t>(k)];
                c += (std::cos(theta) - c) * m;
                sn += (std::sin(theta) - sn) * m;
                indices[static_cast<std::size_t>(k)] =
                    static_cast<std::uint16_t>((indices[static_cast<std::size_t>(k)] + 256u * static_cast<unsigned>(k)) & kMask);
            }
            re[k] = blurred[k] * c;
            im[k] = (k == 0 || k == kBins - 1) ? 0.0f : -blurred[k] * sn;
        }
        for (int k = kBins; k < kFrame; ++k) {
            re[k] = re[kFrame - k];
            im[k] = -im[kFrame - k];
        }
        fft(re, im);
        float* out = frames[channel == 0 ? OutputLeft : OutputRight].data();
        for (std::uint32_t i = 0; i < kFrame; ++i) out[(outputPosition + i) & kMask] += re[i] * window[i] / 2048.0f;
    }
}

void SpectralStage::process(const float* input, const float* second, float* left, float* right, int count) {
    const DenormalGuard guard;
    constexpr std::uint32_t kMask = kFrame - 1;
    float* inputRing = frames[InputRing].data();
    float* outLeft = frames[OutputLeft].data();
    float* outRight = frames[OutputRight].data();
    const bool active = freeze || blur > 0.001f;
    for (int n = 0; n < count; ++n) {
        inputRing[inputPosition] = second ? 0.5f * (input[n] + second[n]) : input[n];
        inputPosition = (inputPosition + 1) & kMask;
        fade = std::clamp(fade + (active ? fadeStep : -fadeStep), 0.0f, 1.0f);
        if (++hopCount >= kHop) {
            hopCount = 0;
            if (active || fade > 0.0f) processFrame();
        }
        const float l = outLeft[outputPosition], r = outRight[outputPosition];
        outLeft[outputPosition] = outRight[outputPosition] = 0.0f;
        outputPosition = (outputPosition + 1) & kMask;
        if (fade > 0.0f) {
            level += (targetLevel - level) * 0.002f;
            const float g = level * (fade < 1.0f ? std::sin(fade * std::numbers::pi_v<float> / 2.0f) : 1.0f);
            left[n] += highPassClip(l * g, dcLeft, dcCoef);
            right[n] += highPassClip((l + (r - l) * width) * g, dcRight, dcCoef);
        }
    }
}

}  // namespace qm::voicefx::engine
