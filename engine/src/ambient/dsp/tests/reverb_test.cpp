// The convolution and network reverbs, measured from their impulse responses.

#include "ambient/dsp/code_path.h"
#include "ambient/dsp/convolution_reverb.h"
#include "ambient/dsp/fdn_reverb.h"
#include "ambient/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace ambient;

constexpr double kRate = 48000.0;

struct Stereo {
    std::vector<float> left, right;
};

Stereo impulseResponse(ConvolutionReverb& reverb, int frames) {
    Stereo out{std::vector<float>(static_cast<size_t>(frames)), std::vector<float>(static_cast<size_t>(frames))};
    for (int i = 0; i < frames; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        reverb.process(x, x, out.left[static_cast<size_t>(i)], out.right[static_cast<size_t>(i)]);
    }
    return out;
}

Stereo decayingNoise(int count, std::uint32_t seed) {
    Stereo h{std::vector<float>(static_cast<size_t>(count)), std::vector<float>(static_cast<size_t>(count))};
    for (int i = 0; i < count; ++i) {
        const double envelope = std::exp(-i / 800.0);
        h.left[static_cast<size_t>(i)] = static_cast<float>((2.0 * nextUnit(seed) - 1.0) * envelope);
        h.right[static_cast<size_t>(i)] = static_cast<float>((2.0 * nextUnit(seed) - 1.0) * envelope);
    }
    return h;
}

void expectSameResponse(const std::vector<float>& got, const std::vector<float>& want, size_t count) {
    float peak = 0.0f;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(want[i]));
    for (size_t i = 0; i < count; ++i) ASSERT_NEAR(got[i], want[i], 1e-5f * peak) << "tap " << i;
}

TEST(ConvolutionReverb, ImpulseReproducesTheNormalisedResponseWithoutLatency) {
    ConvolutionReverb reverb;
    reverb.prepare(kRate);
    Stereo h = decayingNoise(3000, 5);
    ASSERT_TRUE(reverb.loadImpulse(h.left.data(), h.right.data(), 3000));
    EXPECT_EQ(reverb.partitionCount(), 6);
    normaliseImpulse(h.left, h.right);
    const Stereo out = impulseResponse(reverb, 4000);
    expectSameResponse(out.left, h.left, 3000);
    expectSameResponse(out.right, h.right, 3000);
    for (size_t i = 3000; i < 4000; ++i) ASSERT_NEAR(out.left[i], 0.0f, 1e-6f);

    // Refused responses leave the loaded one playing.
    const double decay = reverb.decaySeconds();
    const std::vector<float> silent(64, 0.0f);
    EXPECT_FALSE(reverb.loadImpulse(h.left.data(), h.right.data(), 15));
    EXPECT_FALSE(reverb.loadImpulse(nullptr, h.right.data(), 3000));
    EXPECT_FALSE(reverb.loadImpulse(silent.data(), silent.data(), 64));
    EXPECT_EQ(reverb.decaySeconds(), decay);
    reverb.clear();
    const Stereo again = impulseResponse(reverb, 3000);
    expectSameResponse(again.left, h.left, 3000);
}

TEST(ConvolutionReverb, SingleTapResponseAndDecayEstimates) {
    ConvolutionReverb reverb;
    reverb.prepare(kRate);
    std::vector<float> tap(16, 0.0f);
    tap[0] = 1.0f;
    ASSERT_TRUE(reverb.loadImpulse(tap.data(), tap.data(), 16));
    EXPECT_EQ(reverb.partitionCount(), 2);
    EXPECT_DOUBLE_EQ(reverb.decaySeconds(), 0.3);
    float l = 0, r = 0;
    reverb.process(0.5f, -0.25f, l, r);
    EXPECT_NEAR(l, 0.5f * std::sqrt(0.35f), 1e-6f);
    EXPECT_NEAR(r, -0.25f * std::sqrt(0.35f), 1e-6f);

    // An exponential tail of 60 dB per second is estimated at 1 s.
    const int n = 96000;
    std::vector<float> tail(n);
    for (int i = 0; i < n; ++i) tail[i] = static_cast<float>(std::pow(10.0, -3.0 * i / kRate) * ((i % 7) - 3) / 3.0);
    ASSERT_TRUE(reverb.loadImpulse(tail.data(), tail.data(), n));
    EXPECT_NEAR(reverb.decaySeconds(), 1.0, 0.02);
    // One whose energy never falls by 35 dB (a loud last sample): its length.
    std::vector<float> late(48000, 0.001f);
    late.back() = 1.0f;
    ASSERT_TRUE(reverb.loadImpulse(late.data(), late.data(), 48000));
    EXPECT_DOUBLE_EQ(reverb.decaySeconds(), 1.0);
}

TEST(ConvolutionReverb, SyntheticResponseAndLowCpuTruncation) {
    ConvolutionReverb reverb;
    reverb.prepare(kRate);
    EXPECT_EQ(reverb.partitionCount(), 244);  // 124,928 samples
    EXPECT_DOUBLE_EQ(reverb.decaySeconds(), 2.4);
    const int length = 244 * 512;
    const Stereo full = impulseResponse(reverb, length);
    double energy = 0.0;
    for (int i = 0; i < length; ++i) energy += double(full.left[i]) * full.left[i] + double(full.right[i]) * full.right[i];
    EXPECT_NEAR(energy / 2.0, 0.35, 0.35 * 1e-3);

    // Low-CPU mode: the same response cut after 113 partitions, starting from an empty reverb.
    float l = 0, r = 0;
    for (int i = 0; i < 700; ++i) reverb.process(0.3f, 0.3f, l, r);
    reverb.setLowCpu(true);
    EXPECT_EQ(reverb.activePartitions(), 113);
    const Stereo cut = impulseResponse(reverb, length);
    const size_t kept = 113 * 512;
    expectSameResponse(cut.left, full.left, kept);
    expectSameResponse(cut.right, full.right, kept);
    for (size_t i = kept; i < static_cast<size_t>(length); ++i) ASSERT_NEAR(cut.left[i], 0.0f, 1e-6f) << i;
    reverb.setLowCpu(false);
    EXPECT_EQ(reverb.activePartitions(), 244);

    // The same response on every preparation.
    ConvolutionReverb other;
    other.prepare(kRate);
    const Stereo second = impulseResponse(other, 2048);
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(second.left[i], full.left[i]);
}

// Reverberation time from the Schroeder backward integral, fitted between -5 and -25 dB.
double measuredRt60(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<double> tail(left.size() + 1, 0.0);
    for (size_t i = left.size(); i-- > 0;) tail[i] = tail[i + 1] + double(left[i]) * left[i] + double(right[i]) * right[i];
    double t5 = -1, t25 = -1;
    for (size_t i = 0; i < left.size(); ++i) {
        const double db = 10.0 * std::log10(tail[i] / tail[0]);
        if (t5 < 0 && db <= -5.0) t5 = i / kRate;
        if (db <= -25.0) {
            t25 = i / kRate;
            break;
        }
    }
    return (t25 - t5) * 3.0;
}

TEST(FdnReverb, ImpulseResponseDecaysAtTheSetting) {
    for (float decay : {2.0f, 6.0f}) {
        FdnReverb fdn;
        fdn.prepare(kRate);
        fdn.setParams(decay, 12000.0f, false, 0.0f);
        const int frames = static_cast<int>(kRate * decay * 1.2);
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i) fdn.process(i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f, l[i], r[i]);
        const double rt60 = measuredRt60(l, r);
        EXPECT_NEAR(rt60, decay, 0.2 * decay) << "decay " << decay;
    }
}

TEST(FdnReverb, FreezeMutesTheInputAndHoldsTheTail) {
    FdnReverb fdn;
    fdn.prepare(kRate);
    std::uint32_t seed = 42;
    float l = 0, r = 0, pad = 0;
    // A pad-like input: noise low-passed at about 250 Hz.
    auto feed = [&](int frames, float scale) {
        double energy = 0.0;
        for (int i = 0; i < frames; ++i) {
            pad += 0.032f * (static_cast<float>(2.0 * nextUnit(seed) - 1.0) - pad);
            const float x = pad * scale * 8.0f;
            fdn.process(x, -x, l, r);
            energy += double(l) * l + double(r) * r;
        }
        return 10.0 * std::log10(energy / frames);
    };
    feed(static_cast<int>(kRate), 0.3f);
    fdn.setParams(4.0f, 7000.0f, false, 1.0f);
    EXPECT_EQ(fdn.state().feedbackGain[0], 0.99997f);
    feed(static_cast<int>(kRate * 0.75), 1.0f);  // loud input while frozen: muted
    const double atOne = feed(static_cast<int>(kRate * 0.5), 1.0f);
    feed(static_cast<int>(kRate * 8.75), 1.0f);
    const double atTen = feed(static_cast<int>(kRate * 0.5), 1.0f);
    EXPECT_NEAR(atTen, atOne, 1.0);
    EXPECT_GT(atOne, -40.0);
}

TEST(FdnReverb, DecayTimesFirstArrivalAndLineCount) {
    FdnReverb fdn;
    fdn.prepare(kRate);
    EXPECT_NEAR(fdn.decayTimeFor(4.0, 70.0), 70.0 * 4.0 / 60.0, 1e-9);
    EXPECT_NEAR(fdn.decayTimeFor(0.1, 60.0), 0.2, 1e-9);
    EXPECT_NEAR(fdn.decayTimeFor(90.0, 60.0), 60.0, 1e-9);

    int firstLeft = -1, firstRight = -1;
    for (int i = 0; i < 4000; ++i) {
        float l = 0, r = 0;
        fdn.process(i == 0 ? 1.0f : 0.0f, 0.0f, l, r);
        if (firstLeft < 0 && l != 0.0f) firstLeft = i;
        if (firstRight < 0 && r != 0.0f) firstRight = i;
    }
    EXPECT_NEAR(firstLeft, 1087, 8);
    EXPECT_GT(firstRight, 1087 + 1307 - 16);

    fdn.setLineCount(4);
    EXPECT_EQ(fdn.activeLines(), 8);
    EXPECT_EQ(fdn.state().writeCounter, 0u);
    fdn.setLineCount(12);
    EXPECT_EQ(fdn.activeLines(), 16);
}

TEST(FdnReverb, BuildsAgreeOnTheNetworkSample) {
    const auto builds = availableKernelBuilds();
    for (bool hadamard : {false, true}) {
        for (int lines : {16, 8}) {
            std::vector<std::vector<float>> outputs;
            for (const auto* k : builds) {
                FdnReverb fdn;
                fdn.setLineCount(lines);
                fdn.prepare(kRate);
                fdn.setParams(3.0f, 9000.0f, hadamard, 0.0f);
                std::uint32_t seed = 3;
                std::vector<float> out;
                for (int i = 0; i < 9000; ++i) {
                    // Loud enough that the loop's soft clip works. The portable build leads every
                    // run to the same state; from sample 5000 each build runs on its own.
                    const float x = static_cast<float>((2.0 * nextUnit(seed) - 1.0) * 3.0);
                    float l = 0, r = 0;
                    fdn.process(i < 5000 ? portableKernels() : *k, x, x * 0.5f, l, r);
                    out.push_back(l);
                    out.push_back(r);
                }
                outputs.push_back(out);
            }
            float peak = 0.0f;
            for (float x : outputs[0]) peak = std::max(peak, std::fabs(x));
            for (size_t b = 1; b < outputs.size(); ++b) {
                // The first sample of each build from the same state: the kernel itself.
                for (size_t i = 10000; i < 10002; ++i)
                    EXPECT_NEAR(outputs[b][i], outputs[0][i], 1e-5f * peak) << "build " << b;
                // Afterwards rounding differences recirculate through the network.
                for (size_t i = 10002; i < outputs[0].size(); ++i)
                    ASSERT_NEAR(outputs[b][i], outputs[0][i], 1e-3f * peak) << "build " << b << " at " << i;
            }
        }
    }
}

}  // namespace
