#include "ambient/dsp/convolution_reverb.h"

#include "ambient/dsp/code_path.h"
#include "ambient/random.h"

#include <algorithm>
#include <cmath>

namespace ambient {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

double estimateDecay(const std::vector<float>& left, const std::vector<float>& right, double sampleRate) {
    const size_t count = left.size();
    std::vector<double> tail(count + 1, 0.0);
    for (size_t j = count; j-- > 0;)
        tail[j] = tail[j + 1] + static_cast<double>(left[j]) * left[j] + static_cast<double>(right[j]) * right[j];
    double t5 = -1.0, t35 = -1.0;
    for (size_t j = 0; j < count; ++j) {
        const double level = 10.0 * std::log10(std::max(tail[j] / tail[0], 1e-30));
        if (t5 < 0.0 && level <= -5.0) t5 = static_cast<double>(j) / sampleRate;
        if (level <= -35.0) {
            t35 = static_cast<double>(j) / sampleRate;
            break;
        }
    }
    const double estimate = (t5 >= 0.0 && t5 < t35) ? 2.0 * (t35 - t5)
                                                    : std::max(static_cast<double>(count) / sampleRate, 0.3);
    return std::min(estimate, 30.0);
}

}  // namespace

void normaliseImpulse(std::vector<float>& left, std::vector<float>& right) {
    double energy = 0.0;
    for (float x : left) energy += static_cast<double>(x) * x;
    for (float x : right) energy += static_cast<double>(x) * x;
    energy /= 2.0;
    const float scale = static_cast<float>(std::sqrt(0.35 / std::max(energy, 1e-12)));
    for (float& x : left) x *= scale;
    for (float& x : right) x *= scale;
}

void ConvolutionReverb::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    fft_.init(2 * kBlock);
    buildDefaultImpulse();
}

void ConvolutionReverb::resetDefaultImpulse() {
    decaySeconds_ = 2.4;
    buildDefaultImpulse();
}

void ConvolutionReverb::buildDefaultImpulse() {
    const int n = static_cast<int>(std::ceil(sampleRate_ * 2.6 / kBlock)) * kBlock;
    std::vector<float> response[2];
    for (int c = 0; c < 2; ++c) {
        auto& out = response[c];
        out.assign(static_cast<size_t>(n), 0.0f);
        std::uint32_t state = static_cast<std::uint32_t>(c * 7919 + 0xC0FFEE);
        float s = 0.0f;
        for (int j = 0; j < n; ++j) {
            const double t = j / sampleRate_;
            const double cutoff = std::max(9500.0 * std::exp(-t / 1.3), 1200.0);
            const float g = static_cast<float>(std::exp(-kTwoPi * cutoff / sampleRate_));
            const float noise = static_cast<float>(2.0 * nextUnit(state) - 1.0);
            s = noise * (1.0f - g) + g * s;
            out[static_cast<size_t>(j)] =
                static_cast<float>((1.0 - std::exp(-t / 0.004)) * std::pow(10.0, -3.0 * t / decaySeconds_) * s);
        }
        for (int k = 0; k < 10; ++k) {
            const double r1 = nextUnit(state);
            const double r2 = nextUnit(state);
            const int p = static_cast<int>((r1 * 0.066 + 0.004) * sampleRate_);
            const double sign = r2 < 0.5 ? -1.0 : 1.0;
            out[static_cast<size_t>(p)] += static_cast<float>(std::pow(0.8, k) * sign * 0.5 * 0.15);
        }
    }
    normaliseImpulse(response[0], response[1]);
    loadPartitions(response[0].data(), response[1].data(), n);
}

bool ConvolutionReverb::loadImpulse(const float* left, const float* right, int count) {
    if (left == nullptr || right == nullptr || count < 16) return false;
    std::vector<float> l(left, left + count), r(right, right + count);
    double energy = 0.0;
    for (int i = 0; i < count; ++i) energy += static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
    if (!(energy > 1e-12)) return false;
    if (fft_.size() != 2 * kBlock) fft_.init(2 * kBlock);
    normaliseImpulse(l, r);
    decaySeconds_ = estimateDecay(l, r, sampleRate_);
    loadPartitions(l.data(), r.data(), count);
    return true;
}

void ConvolutionReverb::loadPartitions(const float* left, const float* right, int count) {
    loaded_ = false;
    const int partitions = std::max((count + kBlock - 1) / kBlock, 2);
    partitionCount_ = activePartitions_ = partitions;
    workRe_.assign(2 * kBlock, 0.0f);
    workIm_.assign(2 * kBlock, 0.0f);
    accRe_.assign(kBins, 0.0f);
    accIm_.assign(kBins, 0.0f);
    const size_t rows = static_cast<size_t>(partitions) * kBins;
    const float* taps[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        Channel& ch = channels_[c];
        const float* h = taps[c];
        ch.headTaps.assign(kBlock, 0.0f);
        for (int k = 0; k < kBlock && k < count; ++k) ch.headTaps[static_cast<size_t>(kBlock - 1 - k)] = h[k];
        ch.partitionRe.assign(rows, 0.0f);
        ch.partitionIm.assign(rows, 0.0f);
        ch.spectraRe.assign(rows, 0.0f);
        ch.spectraIm.assign(rows, 0.0f);
        for (int j = 1; j < partitions; ++j) {
            std::fill(workRe_.begin(), workRe_.end(), 0.0f);
            std::fill(workIm_.begin(), workIm_.end(), 0.0f);
            for (int t = 0; t < kBlock; ++t) {
                const int tap = j * kBlock + t;
                if (tap < count) workRe_[static_cast<size_t>(t)] = h[tap];
            }
            fft_.transform(workRe_.data(), workIm_.data(), false);
            for (int k = 0; k < kBins; ++k) {
                ch.partitionRe[static_cast<size_t>(j) * kBins + k] = workRe_[static_cast<size_t>(k)] / 1024.0f;
                ch.partitionIm[static_cast<size_t>(j) * kBins + k] = workIm_[static_cast<size_t>(k)] / 1024.0f;
            }
        }
        ch.inputHistory.assign(2 * kBlock, 0.0f);
        ch.outputBlock.assign(kBlock, 0.0f);
        ch.overlapTail.assign(kBlock, 0.0f);
    }
    position_ = 0;
    blockCounter_ = 0;
    loaded_ = true;
}

void ConvolutionReverb::setLowCpu(bool on) {
    if (!loaded_) return;
    const int limited = static_cast<int>(std::ceil(sampleRate_ * 1.2 / kBlock));
    const int wanted = on ? std::min(std::max(limited, 2), partitionCount_) : partitionCount_;
    if (wanted == activePartitions_) return;
    activePartitions_ = wanted;
    clear();
}

void ConvolutionReverb::clear() {
    if (!loaded_) return;
    for (Channel& ch : channels_) {
        std::fill(ch.spectraRe.begin(), ch.spectraRe.end(), 0.0f);
        std::fill(ch.spectraIm.begin(), ch.spectraIm.end(), 0.0f);
        std::fill(ch.inputHistory.begin(), ch.inputHistory.end(), 0.0f);
        std::fill(ch.outputBlock.begin(), ch.outputBlock.end(), 0.0f);
        std::fill(ch.overlapTail.begin(), ch.overlapTail.end(), 0.0f);
    }
    position_ = 0;
    blockCounter_ = 0;
}

void ConvolutionReverb::process(float inLeft, float inRight, float& outLeft, float& outRight) {
    if (!loaded_) {
        outLeft = outRight = 0.0f;
        return;
    }
    const AmbientKernels& kernels = currentKernels();
    const float in[2] = {inLeft, inRight};
    float out[2];
    for (int c = 0; c < 2; ++c) {
        Channel& ch = channels_[c];
        ch.inputHistory[static_cast<size_t>(kBlock + position_)] = in[c];
        out[c] = kernels.dot(ch.headTaps.data(), ch.inputHistory.data() + position_ + 1, kBlock) +
                 ch.outputBlock[static_cast<size_t>(position_)];
    }
    outLeft = out[0];
    outRight = out[1];
    if (++position_ == kBlock) {
        for (Channel& ch : channels_) blockStep(ch);
        ++blockCounter_;
        position_ = 0;
    }
}

void ConvolutionReverb::blockStep(Channel& ch) {
    const AmbientKernels& kernels = currentKernels();
    const std::uint32_t active = static_cast<std::uint32_t>(activePartitions_);
    float* re = workRe_.data();
    float* im = workIm_.data();
    std::copy(ch.inputHistory.begin() + kBlock, ch.inputHistory.end(), re);
    std::fill(re + kBlock, re + 2 * kBlock, 0.0f);
    std::fill(im, im + 2 * kBlock, 0.0f);
    fft_.transform(re, im, false);
    const size_t row = static_cast<size_t>(blockCounter_ % active) * kBins;
    std::copy(re, re + kBins, ch.spectraRe.begin() + static_cast<std::ptrdiff_t>(row));
    std::copy(im, im + kBins, ch.spectraIm.begin() + static_cast<std::ptrdiff_t>(row));
    std::fill(accRe_.begin(), accRe_.end(), 0.0f);
    std::fill(accIm_.begin(), accIm_.end(), 0.0f);
    for (std::uint32_t b = 1; b < active; ++b) {
        const size_t x = static_cast<size_t>((blockCounter_ % active + active - (b - 1)) % active) * kBins;
        const size_t h = static_cast<size_t>(b) * kBins;
        kernels.complexMultiplyAdd(kBins, accRe_.data(), accIm_.data(), ch.spectraRe.data() + x,
                                   ch.spectraIm.data() + x, ch.partitionRe.data() + h, ch.partitionIm.data() + h);
    }
    std::copy(accRe_.begin(), accRe_.end(), re);
    std::copy(accIm_.begin(), accIm_.end(), im);
    for (int k = 1; k < kBlock; ++k) {
        re[2 * kBlock - k] = re[k];
        im[2 * kBlock - k] = -im[k];
    }
    fft_.transform(re, im, true);
    for (int t = 0; t < kBlock; ++t) {
        ch.outputBlock[static_cast<size_t>(t)] = re[t] + ch.overlapTail[static_cast<size_t>(t)];
        ch.overlapTail[static_cast<size_t>(t)] = re[kBlock + t];
    }
    std::copy(ch.inputHistory.begin() + kBlock, ch.inputHistory.end(), ch.inputHistory.begin());
}

}  // namespace ambient
