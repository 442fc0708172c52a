#include "ambient/dsp/spectral_freeze.h"

#include "ambient/random.h"

#include <algorithm>
#include <cmath>

namespace ambient {

namespace {
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
}

void SpectralFreeze::prepare(double) {
    fft_.init(kSize);
    window_.resize(kSize);
    for (int i = 0; i < kSize; ++i) window_[static_cast<size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / kSize));
    workRe_.assign(kSize, 0.0f);
    workIm_.assign(kSize, 0.0f);
    for (int c = 0; c < 2; ++c) {
        inputRing_[c].assign(kSize, 0.0f);
        magnitudes_[c].assign(kBins, 0.0f);
        outputRing_[c].assign(2 * kSize, 0.0f);
    }
    clear();
}

void SpectralFreeze::clear() {
    for (int c = 0; c < 2; ++c) {
        std::fill(inputRing_[c].begin(), inputRing_[c].end(), 0.0f);
        std::fill(magnitudes_[c].begin(), magnitudes_[c].end(), 0.0f);
        std::fill(outputRing_[c].begin(), outputRing_[c].end(), 0.0f);
    }
    inputPos_ = outputBase_ = hopCounter_ = 0;
    active_ = freezeOn_ = captured_ = false;
    blur_ = 0.0f;
    randomState_ = 24381;
}

void SpectralFreeze::setFreeze(bool on, float blurAmount) {
    freezeOn_ = on;
    blur_ = std::min(std::max(blurAmount, 0.0f), 1.0f);
}

void SpectralFreeze::process(float inLeft, float inRight, float& outLeft, float& outRight) {
    inputRing_[0][static_cast<size_t>(inputPos_)] = inLeft;
    inputRing_[1][static_cast<size_t>(inputPos_)] = inRight;
    inputPos_ = (inputPos_ + 1) % kSize;
    const bool playing = active_ && captured_;
    const size_t at = static_cast<size_t>((outputBase_ + hopCounter_) % (2 * kSize));
    outLeft = playing ? outputRing_[0][at] : 0.0f;
    outRight = playing ? outputRing_[1][at] : 0.0f;
    if (++hopCounter_ == kHop) hopStep();
}

void SpectralFreeze::hopStep() {
    hopCounter_ = 0;
    for (auto& ring : outputRing_)
        for (int t = 0; t < kHop; ++t) ring[static_cast<size_t>((outputBase_ + t) % (2 * kSize))] = 0.0f;
    outputBase_ = (outputBase_ + kHop) % (2 * kSize);
    if (freezeOn_) {
        if (!active_) {
            capture();
            active_ = true;
        }
        resynthesise();
    } else if (active_) {
        active_ = captured_ = false;
    }
}

void SpectralFreeze::capture() {
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kSize; ++i)
            workRe_[static_cast<size_t>(i)] =
                inputRing_[c][static_cast<size_t>((i + inputPos_) % kSize)] * window_[static_cast<size_t>(i)];
        std::fill(workIm_.begin(), workIm_.end(), 0.0f);
        fft_.transform(workRe_.data(), workIm_.data(), false);
        for (int k = 0; k < kBins; ++k)
            magnitudes_[c][static_cast<size_t>(k)] = std::sqrt(workRe_[static_cast<size_t>(k)] * workRe_[static_cast<size_t>(k)] +
                                                               workIm_[static_cast<size_t>(k)] * workIm_[static_cast<size_t>(k)]);
    }
    captured_ = true;
}

void SpectralFreeze::resynthesise() {
    const int spread = static_cast<int>(std::lround(blur_ * 24.0f));
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& mag = magnitudes_[c];
        for (int k = 0; k < kBins; ++k) {
            float m = mag[static_cast<size_t>(k)];
            if (spread > 0) {
                const int lo = std::max(k - spread, 0), hi = std::min(k + spread, kBins - 1);
                float sum = 0.0f;
                for (int b = lo; b <= hi; ++b) sum += mag[static_cast<size_t>(b)];
                m = sum / static_cast<float>(hi - lo + 1);
            }
            const double theta = kTwoPi * nextUnit(randomState_);
            workRe_[static_cast<size_t>(k)] = m * static_cast<float>(std::cos(theta));
            workIm_[static_cast<size_t>(k)] = (k == 0 || k == kBins - 1) ? 0.0f : m * static_cast<float>(std::sin(theta));
        }
        for (int k = 1; k < kSize / 2; ++k) {
            workRe_[static_cast<size_t>(kSize - k)] = workRe_[static_cast<size_t>(k)];
            workIm_[static_cast<size_t>(kSize - k)] = -workIm_[static_cast<size_t>(k)];
        }
        fft_.transform(workRe_.data(), workIm_.data(), true);
        for (int t = 0; t < kSize; ++t)
            outputRing_[c][static_cast<size_t>((outputBase_ + t) % (2 * kSize))] +=
                workRe_[static_cast<size_t>(t)] * window_[static_cast<size_t>(t)] / 2048.0f;
    }
    const double r = nextUnit(randomState_);
    randomState_ = static_cast<std::uint32_t>(r * 4294967295.0) | 1u;
}

}  // namespace ambient
