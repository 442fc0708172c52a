#include "voicefx/engine/dsp_helpers.h"
#include "voicefx/engine/stages.h"

#include <cstring>

namespace qm::voicefx::engine {
namespace {

constexpr int kFft = 2 * ConvolutionReverb::kBlock;

void zero(std::vector<float>& v) { std::fill(v.begin(), v.end(), 0.0f); }

// acc += x * h for kBins complex values per channel, two complex values per four-float vector
// for the first 256 bins, then the last bin.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

void multiplyAccumulate(const float* __restrict x, const float* __restrict hl, const float* __restrict hr,
                        float* __restrict accL, float* __restrict accR) {
    const Float4 sign = {-1.0f, 1.0f, -1.0f, 1.0f};
    for (int b = 0; b < 2 * ConvolutionReverb::kBlock; b += 4) {
        const Float4 xv = load4(x + b);
        const Float4 re = __builtin_shufflevector(xv, xv, 0, 0, 2, 2);
        const Float4 im = __builtin_shufflevector(xv, xv, 1, 1, 3, 3) * sign;
        const Float4 l = load4(hl + b), r = load4(hr + b);
        store4(accL + b, load4(accL + b) + re * l + im * __builtin_shufflevector(l, l, 1, 0, 3, 2));
        store4(accR + b, load4(accR + b) + re * r + im * __builtin_shufflevector(r, r, 1, 0, 3, 2));
    }
    const int b = 2 * ConvolutionReverb::kBlock;
    accL[b] += x[b] * hl[b] - x[b + 1] * hl[b + 1];
    accL[b + 1] += x[b] * hl[b + 1] + x[b + 1] * hl[b];
    accR[b] += x[b] * hr[b] - x[b + 1] * hr[b + 1];
    accR[b + 1] += x[b] * hr[b + 1] + x[b + 1] * hr[b];
}

float flushTiny(float x) { return (x > -1e-20f && x < 1e-20f) ? 0.0f : x; }

}  // namespace

void ConvolutionReverb::prepare(double rate, int newSeed, int block) {
    sampleRate = rate;
    blockSize = block;
    seed = newSeed;
    maxLength = static_cast<int>(std::floor(1.2 * rate));
    partitionsPerSlot = (maxLength + kBlock - 1) / kBlock;
    const auto spectra = static_cast<std::size_t>(partitionsPerSlot) * kBins * 2;
    for (auto& slot : slots)
        for (auto& channel : slot) channel.assign(spectra, 0.0f);
    slotPartitions.fill(0);
    cosTable.resize(kBlock);
    sinTable.resize(kBlock);
    for (int k = 0; k < kBlock; ++k) {
        cosTable[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(2.0 * std::numbers::pi * k / kFft));
        sinTable[static_cast<std::size_t>(k)] = static_cast<float>(-std::sin(2.0 * std::numbers::pi * k / kFft));
    }
    bitReverse = bitReversal(9);
    inputHistory.assign(spectra, 0.0f);
    work.assign(2 * kFft, 0.0f);
    for (auto& a : accumulators) a.assign(2 * kBins, 0.0f);
    stageL.assign(static_cast<std::size_t>(partitionsPerSlot) * kBlock, 0.0f);
    stageR.assign(stageL.size(), 0.0f);
    preDelayMask = sizeRing(preDelay, 0.2 * rate + 16);
    for (auto& o : overlap) o.assign(kBlock, 0.0f);
    for (auto& o : output) o.assign(kBlock, 0.0f);
    inputBlock.assign(kBlock, 0.0f);
    activeSlot = -1;
    loadingSlot = 0;
    switched = swapPending = false;
    fadeGain = 1.0f;
    fadeDirection = 0;
    slotIrPending = false;
    slotIr = nullptr;
    feedIr = nullptr;
    feedIrLength = 0;
    loadFromSlot = syntheticValid = false;
    state = Idle;
    pendingSamples = irLength = partitions = fillPos = transformPos = 0;
    reset();
}

void ConvolutionReverb::reset() {
    zero(inputHistory);
    ringIndex = 0;
    zero(preDelay);
    for (auto& o : overlap) zero(o);
    for (auto& o : output) zero(o);
    zero(inputBlock);
    preDelayWrite = 0;
    blockPosition = 0;
    if (activeSlot >= 0) {
        fadeGain = 1.0f;
        fadeDirection = 0;
        swapPending = false;
    }
}

void ConvolutionReverb::transform(float* x, bool inverse) const {
    if (inverse)
        for (int i = 0; i < kFft; ++i) x[2 * i + 1] = -x[2 * i + 1];
    for (int i = 0; i < kFft; ++i) {
        const int r = bitReverse[static_cast<std::size_t>(i)];
        if (i < r) {
            std::swap(x[2 * i], x[2 * r]);
            std::swap(x[2 * i + 1], x[2 * r + 1]);
        }
    }
    for (int span = 2; span <= kFft; span *= 2) {
        const int half = span / 2, step = kFft / span;
        for (int start = 0; start < kFft; start += span)
            for (int j = 0; j < half; ++j) {
                const float wr = cosTable[static_cast<std::size_t>(j * step)];
                const float wi = sinTable[static_cast<std::size_t>(j * step)];
                float* a = x + 2 * (start + j);
                float* b = x + 2 * (start + j + half);
                const float tr = b[0] * wr - b[1] * wi;
                const float ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
    }
    if (inverse)
        for (int i = 0; i < kFft; ++i) {
            x[2 * i] *= 1.0f / kFft;
            x[2 * i + 1] *= -1.0f / kFft;
        }
}

void ConvolutionReverb::process(const float* input, float* left, float* right, int count) {
    DenormalGuard denormals;
    advanceLoader(count);
    const double delay = 1.0 + std::clamp(static_cast<double>(preDelayMs), 0.0, 200.0) * 0.001 * sampleRate;
    const float fadeStep = static_cast<float>(1.0 / (0.01 * sampleRate));
    const float wet = level * 0.5f;
    for (int i = 0; i < count; ++i) {
        preDelay[preDelayWrite & preDelayMask] = input[i];
        inputBlock[static_cast<std::size_t>(blockPosition)] = readRing(preDelay, preDelayMask, preDelayWrite, delay);
        ++preDelayWrite;
        const float l = output[0][static_cast<std::size_t>(blockPosition)];
        const float r = output[1][static_cast<std::size_t>(blockPosition)];
        ++blockPosition;
        if (fadeDirection != 0) {
            fadeGain += static_cast<float>(fadeDirection) * fadeStep;
            if (fadeGain <= 0.0f) {
                fadeGain = 0.0f;
                if (swapPending) {
                    activeSlot = loadingSlot;
                    swapPending = false;
                    switched = true;
                }
                fadeDirection = 1;
            } else if (fadeGain >= 1.0f) {
                fadeGain = 1.0f;
                fadeDirection = 0;
            }
        }
        left[i] += flushTiny(l) * wet * fadeGain;
        right[i] += flushTiny(r) * wet * fadeGain;
        if (blockPosition == kBlock) {
            convolveBlock();
            blockPosition = 0;
        }
    }
}

void ConvolutionReverb::convolveBlock() {
    float* z = work.data();
    for (int i = 0; i < kBlock; ++i) {
        z[2 * i] = inputBlock[static_cast<std::size_t>(i)];
        z[2 * i + 1] = 0.0f;
    }
    std::fill(z + 2 * kBlock, z + 2 * kFft, 0.0f);
    transform(z, false);
    ringIndex = (ringIndex + 1) % partitionsPerSlot;
    std::copy(z, z + 2 * kBins, inputHistory.begin() + static_cast<std::ptrdiff_t>(ringIndex) * 2 * kBins);
    for (auto& o : output) zero(o);
    if (activeSlot < 0) return;

    const int n = slotPartitions[static_cast<std::size_t>(activeSlot)];
    float* accL = accumulators[0].data();
    float* accR = accumulators[1].data();
    std::fill(accL, accL + 2 * kBins, 0.0f);
    std::fill(accR, accR + 2 * kBins, 0.0f);
    const auto& slot = slots[static_cast<std::size_t>(activeSlot)];
    for (int k = 0; k < n; ++k) {
        const int h = ((ringIndex - k) % partitionsPerSlot + partitionsPerSlot) % partitionsPerSlot;
        multiplyAccumulate(inputHistory.data() + static_cast<std::ptrdiff_t>(h) * 2 * kBins,
                           slot[0].data() + static_cast<std::ptrdiff_t>(k) * 2 * kBins,
                           slot[1].data() + static_cast<std::ptrdiff_t>(k) * 2 * kBins, accL, accR);
    }
    // Both real outputs through one inverse transform: left in the real part, right in the imaginary.
    for (int b = 0; b < kBins; ++b) {
        z[2 * b] = accL[2 * b] - accR[2 * b + 1];
        z[2 * b + 1] = accL[2 * b + 1] + accR[2 * b];
    }
    for (int b = kBins; b < kFft; ++b) {
        const int m = kFft - b;
        z[2 * b] = accL[2 * m] + accR[2 * m + 1];
        z[2 * b + 1] = accR[2 * m] - accL[2 * m + 1];
    }
    transform(z, true);
    for (int m = 0; m < kBlock; ++m) {
        const auto i = static_cast<std::size_t>(m);
        output[0][i] = z[2 * m] + overlap[0][i];
        output[1][i] = z[2 * m + 1] + overlap[1][i];
        overlap[0][i] = z[2 * (kBlock + m)];
        overlap[1][i] = z[2 * (kBlock + m) + 1];
    }
}

void ConvolutionReverb::advanceLoader(int n) {
    if (slotIrPending) {
        slotIrPending = false;
        if (slotIr && slotIr->frames > 0) {
            loadFromSlot = true;
            loadingSlot = activeSlot < 0 ? 0 : 1 - activeSlot;
            irLength = std::min(std::max(slotIr->frames, kBlock), maxLength);
            fillPos = 0;
            state = Filling;
            pendingSamples = 0;
            partitions = (irLength + kBlock - 1) / kBlock;
            return;
        }
        loadFromSlot = false;
        syntheticValid = false;
        state = Idle;
    }
    if (state == Idle) {
        const bool need = !loadFromSlot && (!syntheticValid || size != builtSize || decaySec != builtDecay ||
                                            damping != builtDamping || early != builtEarly ||
                                            feedGeneration != seenGeneration);
        if (!need) {
            pendingSamples = 0;
            return;
        }
        pendingSamples += n;
        if (syntheticValid && pendingSamples < static_cast<int>(std::floor(0.15 * sampleRate))) return;
        beginImpulse();
    }
    if (state == Filling) {
        const int to = std::min(irLength, fillPos + kFillChunk);
        if (loadFromSlot) {
            copySlotChunk(fillPos, to);
        } else {
            synthesizeTail(fillPos, to);
        }
        fillPos = to;
        if (fillPos >= irLength) {
            std::fill(stageL.begin() + irLength, stageL.begin() + partitions * kBlock, 0.0f);
            std::fill(stageR.begin() + irLength, stageR.begin() + partitions * kBlock, 0.0f);
            transformPos = 0;
            state = Transforming;
        }
        return;
    }
    if (state != Transforming) return;
    float* z = work.data();
    auto& slot = slots[static_cast<std::size_t>(loadingSlot)];
    for (int step = 0; step < kTransformsPerStep && transformPos < partitions; ++step, ++transformPos) {
        const auto base = static_cast<std::size_t>(transformPos) * kBlock;
        for (int i = 0; i < kBlock; ++i) {
            z[2 * i] = stageL[base + static_cast<std::size_t>(i)];
            z[2 * i + 1] = stageR[base + static_cast<std::size_t>(i)];
        }
        std::fill(z + 2 * kBlock, z + 2 * kFft, 0.0f);
        transform(z, false);
        float* xl = slot[0].data() + static_cast<std::ptrdiff_t>(transformPos) * 2 * kBins;
        float* xr = slot[1].data() + static_cast<std::ptrdiff_t>(transformPos) * 2 * kBins;
        for (int k = 0; k < kBlock; ++k) {
            const int m = (kFft - k) % kFft;
            xl[2 * k] = 0.5f * (z[2 * k] + z[2 * m]);
            xl[2 * k + 1] = 0.5f * (z[2 * k + 1] - z[2 * m + 1]);
            xr[2 * k] = 0.5f * (z[2 * k + 1] + z[2 * m + 1]);
            xr[2 * k + 1] = -0.5f * (z[2 * k] - z[2 * m]);
        }
        xl[2 * kBlock] = z[2 * kBlock];
        xl[2 * kBlock + 1] = 0.0f;
        xr[2 * kBlock] = z[2 * kBlock + 1];
        xr[2 * kBlock + 1] = 0.0f;
    }
    if (transformPos < partitions) return;
    slotPartitions[static_cast<std::size_t>(loadingSlot)] = partitions;
    state = Idle;
    pendingSamples = 0;
    if (activeSlot < 0) {
        activeSlot = loadingSlot;
        switched = true;
    } else {
        swapPending = true;
        fadeDirection = -1;
    }
}

void ConvolutionReverb::beginImpulse() {
    builtSize = size;
    builtDecay = decaySec;
    builtDamping = damping;
    builtEarly = early;
    syntheticValid = true;
    loadingSlot = activeSlot < 0 ? 0 : 1 - activeSlot;
    seenGeneration = feedGeneration;
    if (feedIr) {
        irLength = std::min(std::max(feedIrLength, kBlock), maxLength);
        partitions = (irLength + kBlock - 1) / kBlock;
        const int fade = std::max(irLength / 10, 1);
        double sum = 0.0;
        for (int i = 0; i < irLength; ++i) {
            float v = i < feedIrLength ? feedIr[i] : 0.0f;
            if (i > irLength - fade) v *= static_cast<float>(irLength - i) / static_cast<float>(fade);
            stageL[static_cast<std::size_t>(i)] = v;
            sum += double(v) * v;
        }
        const auto scale = static_cast<float>(1.0 / std::sqrt(std::max(sum, 1e-9)));
        for (int i = irLength - 1; i >= 0; --i) {
            const auto u = static_cast<std::size_t>(i);
            stageL[u] *= scale;
            stageR[u] = i < 29 ? 0.0f : stageL[u - 29] * scale;
        }
        std::fill(stageL.begin() + irLength, stageL.begin() + partitions * kBlock, 0.0f);
        std::fill(stageR.begin() + irLength, stageR.begin() + partitions * kBlock, 0.0f);
        transformPos = 0;
        state = Transforming;
        return;
    }
    fillPos = 0;
    irLength = std::min(std::max(static_cast<int>(std::floor(decaySec * sampleRate)), kBlock), maxLength);
    partitions = (irLength + kBlock - 1) / kBlock;
    synthSeed = static_cast<std::uint32_t>(seed) ^ 0x9E3779B9u;
    tailRng.state = synthSeed;
    tailState.fill(0.0f);
    startSynthetic();
    state = Filling;
}

void ConvolutionReverb::copySlotChunk(int from, int to) {
    const auto& left = slotIr->left;
    const auto& right = slotIr->rightOrLeft();
    for (int i = from; i < to; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const bool inside = i < slotIr->frames;
        stageL[u] = inside ? left[u] : 0.0f;
        stageR[u] = inside ? right[u] : 0.0f;
    }
}

void ConvolutionReverb::startSynthetic() {
    zero(stageL);
    zero(stageR);
    const double s = std::clamp(static_cast<double>(size), 0.0, 1.0);
    const double r = 0.88 - 0.4 * std::clamp(static_cast<double>(damping), 0.0, 1.0);
    const double e = std::clamp(static_cast<double>(early), 0.0, 1.0);
    const double a = 14.0 * s + 3.0, b = 9.0 * s + 2.5;
    const double lx = 0.62 * a, ly = b / 2.0, lz = 1.3;
    struct Image {
        double x, y, z, gain;
    };
    const Image images[12] = {
        {-0.35 * a, b / 2, 1.4, r},          {2 * a - 0.35 * a, b / 2, 1.4, r},   {0.35 * a, -b / 2, 1.4, r},
        {0.35 * a, 2 * b - b / 2, 1.4, r},   {0.35 * a, b / 2, -1.4, r},          {0.35 * a, b / 2, 8 * s + 3.4, r},
        {0.35 * a - 2 * a, b / 2, 1.4, r * r}, {2 * a + 0.35 * a, b / 2, 1.4, r * r}, {0.35 * a, 2 * b + b / 2, 1.4, r * r},
        {0.35 * a, b / 2 - 2 * b, 1.4, r * r}, {0.35 * a, b / 2, 8 * s + 6.2, r * r}, {0.35 * a, b / 2, -(8 * s + 3.4), r * r},
    };
    for (const Image& im : images) {
        const double dx = im.x - lx, dy = im.y - ly, dz = im.z - lz;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double t = d * sampleRate / 343.0;
        const auto i = static_cast<std::int64_t>(std::floor(t));
        const double f = t - static_cast<double>(i);
        if (i < 0 || i + 2 >= irLength) continue;
        const double p = std::clamp(dy / std::max(d, 0.5), -1.0, 1.0);
        const double amplitude = 1.4 * e * im.gain / std::max(d, 1.0) * 12.0;
        const double gl = amplitude * std::sqrt((1.0 - p) / 2.0), gr = amplitude * std::sqrt((1.0 + p) / 2.0);
        const auto u = static_cast<std::size_t>(i);
        stageL[u] += static_cast<float>(gl * (1.0 - f));
        stageL[u + 1] += static_cast<float>(gl * f);
        stageR[u] += static_cast<float>(gr * (1.0 - f));
        stageR[u + 1] += static_cast<float>(gr * f);
    }
}

float ConvolutionReverb::tailEnvelope(float t) const {
    const double attack = (0.02 * size + 0.004) * sampleRate;
    return static_cast<float>(std::clamp(t / attack, 0.0, 1.0) * std::exp(-6.9078 * t / (decaySec * sampleRate)));
}

float ConvolutionReverb::tailFade(float t) const {
    const float fadeStart = 0.8f * static_cast<float>(irLength);
    return t > fadeStart ? 1.0f - (t - fadeStart) / (static_cast<float>(irLength) - fadeStart + 1.0f) : 1.0f;
}

void ConvolutionReverb::synthesizeTail(int from, int to) {
    const double rate = sampleRate;
    const float gain = (1.0f - 0.5f * early) * 0.45f;
    for (int n = from; n < to; ++n) {
        const auto t = static_cast<float>(n);
        const float a = tailEnvelope(t) * tailFade(t);
        const double v = std::clamp(t / (decaySec * rate), 0.0, 1.0);
        const double corner = 12000.0 - (7000.0 + 4200.0 * damping) * v;
        const auto k = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * std::clamp(corner, 0.05, 0.45 * rate) / rate));
        const float noiseL = static_cast<float>(tailRng.next() >> 8) * (1.0f / 8388608.0f) - 1.0f;
        const float noiseR = static_cast<float>(tailRng.next() >> 8) * (1.0f / 8388608.0f) - 1.0f;
        tailState[0] += (noiseL - tailState[0]) * k;
        tailState[1] += (noiseR - tailState[1]) * k;
        const auto u = static_cast<std::size_t>(n);
        stageL[u] += a * tailState[0] * gain;
        stageR[u] += a * tailState[1] * gain;
    }
    if (to < irLength || irLength <= 0) return;
    double energy = 0.0;
    for (int n = 0; n < irLength; ++n) {
        const auto u = static_cast<std::size_t>(n);
        energy += double(stageL[u]) * stageL[u] + double(stageR[u]) * stageR[u];
    }
    const auto scale = static_cast<float>(1.0 / std::sqrt(std::max(energy / 2.0, 1e-9)));
    for (int n = 0; n < irLength; ++n) {
        stageL[static_cast<std::size_t>(n)] *= scale;
        stageR[static_cast<std::size_t>(n)] *= scale;
    }
}

}  // namespace qm::voicefx::engine
