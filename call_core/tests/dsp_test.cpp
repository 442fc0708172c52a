// The call core's rate converter, level measures, test tone generator and drive processor.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "call_core_internal.h"
#include "test_support.h"

namespace qm::callcore::test {
namespace {

std::vector<float> sine(double hz, double rate, size_t n, float amplitude) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
  return out;
}

TEST(Resampler, RatesPhasesAndCounts) {
  auto r = std::make_unique<CallResampler>();
  struct Case {
    uint32_t in, out;
    bool accepted;
    uint32_t gcd, phases;
    bool fine;
  };
  const Case cases[] = {
      {44100, 48000, true, 300, 160, false}, {8000, 192000, true, 8000, 24, false},
      {44101, 48000, true, 1, 48000, true},  {48000, 48000, true, 48000, 1, false},
      {7999, 48000, false, 0, 0, false},     {48000, 192001, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(configureCallResampler(*r, 32000, 48000));
    EXPECT_EQ(configureCallResampler(*r, c.in, c.out), c.accepted) << c.in << "->" << c.out;
    if (!c.accepted) {
      EXPECT_EQ(r->inputRate, 32000u);  // a refused rate leaves the converter as it was
      continue;
    }
    EXPECT_EQ(r->commonDivisor, c.gcd);
    EXPECT_EQ(r->phaseCount, c.phases);
    EXPECT_EQ(r->hasFineTable, c.fine);
  }
  EXPECT_EQ(resamplerGcd(12, 18), 6u);
}

TEST(Resampler, FourHundredFortyOneInputsGiveFourHundredEightyOutputs) {
  auto r = std::make_unique<CallResampler>();
  ASSERT_TRUE(configureCallResampler(*r, 44100, 48000));
  std::vector<float> in(441, 0.1f), out(600);
  EXPECT_EQ(resampleCallBlock(*r, in.data(), 441, out.data(), 600), 480u);
  // Capacity too small: the excess is lost but counted.
  EXPECT_EQ(resampleCallBlock(*r, in.data(), 441, out.data(), 100), 100u);
  EXPECT_EQ(r->outputCount, 960u);
}

TEST(Resampler, SineKeepsItsFrequency) {
  struct Case {
    uint32_t in, out;
    double hz;
  };
  for (const Case c : {Case{44100, 48000, 1000.0}, Case{44101, 48000, 997.0}, Case{48000, 16000, 440.0},
                       Case{8000, 48000, 700.0}}) {
    auto r = std::make_unique<CallResampler>();
    ASSERT_TRUE(configureCallResampler(*r, c.in, c.out));
    const auto in = sine(c.hz, c.in, c.in * 2, 0.5f);
    std::vector<float> out(c.out * 2 + 16);
    const uint32_t n = resampleCallBlock(*r, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                         static_cast<uint32_t>(out.size()));
    ASSERT_GT(n, c.out);
    const double measured = zeroCrossingHz(out.data() + 2000, n - 2000, c.out);
    EXPECT_NEAR(measured, c.hz, c.hz * 0.001) << c.in << "->" << c.out;
    EXPECT_NEAR(rmsDb(out.data() + 2000, n - 2000), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.2);
  }
}

TEST(Resampler, EqualRatesPassThroughUpToCapacity) {
  auto r = std::make_unique<CallResampler>();
  ASSERT_TRUE(configureCallResampler(*r, 48000, 48000));
  std::vector<float> in = {1, 2, 3, 4}, out(3);
  EXPECT_EQ(resampleCallBlock(*r, in.data(), 4, out.data(), 3), 3u);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3}));
}

TEST(Levels, MeasuresOfSilenceAndFullScale) {
  std::vector<int16_t> silent(960, 0), loud(960, 32767);
  std::vector<float> quiet(960, 0.0f);
  EXPECT_NEAR(blockLevelDb(silent.data(), 960), -120.0f, 0.01f);
  EXPECT_NEAR(blockLevelDb(loud.data(), 960), 0.0f, 0.01f);
  EXPECT_NEAR(frameLevelDb(quiet.data(), 960), -120.0f, 0.01f);
}

TEST(TestTone, NonPositiveFrequencyAddsNothingAndSweepStepsItsTargets) {
  TestToneState tone;
  tone.frequency.store(-5.0f);
  tone.generation.store(1);
  for (int i = 0; i < 48000; ++i) ASSERT_EQ(nextTestToneSample(tone), 0.0f);
  tone.sweep.store(1);
  tone.generation.store(2);
  const double expected[] = {300, 1000, 3000};
  for (int segment = 0; segment < 3; ++segment) {
    for (int i = 0; i < 96000; ++i) nextTestToneSample(tone);
    EXPECT_DOUBLE_EQ(tone.target, expected[segment]);
  }
}

struct DriveRun {
  std::unique_ptr<DriveProcessor> p = std::make_unique<DriveProcessor>();
  DriveParams params;
  DriveRun() { resetDriveProcessor(*p); }
  // Runs n samples of a signal through the processor, recording its gain per sample.
  std::vector<float> run(const std::vector<float>& x) {
    std::vector<float> gains;
    std::vector<float> block(x);
    for (size_t i = 0; i < block.size(); ++i) {
      runDriveProcessor(*p, &block[i], nullptr, 1, true, params);
      gains.push_back(p->gainDb);
    }
    return gains;
  }
};

// A voiced signal: a 150 Hz pulse train rich in harmonics.
std::vector<float> voiced(size_t n) {
  std::vector<float> out(n, 0.0f);
  for (size_t i = 0; i < n; i += 320) out[i] = 0.8f;
  return out;
}

TEST(Drive, GateClosesInHundredTwentyMillisecondsAfterTheHoldAndOpensInFive) {
  DriveRun d;
  d.run(std::vector<float>(24000, 0.0f));  // the noise floor settles on silence
  const auto voice = d.run(voiced(48000));
  EXPECT_EQ(voice.back(), 0.0f);
  ASSERT_GT(d.p->onsets, 0u);
  const auto silent = d.run(std::vector<float>(48000, 0.0f));
  size_t holdEnd = 0;
  while (holdEnd < silent.size() && silent[holdEnd] >= 0.0f) ++holdEnd;
  ASSERT_GT(holdEnd, 0u);
  EXPECT_NEAR(holdEnd, 250 * 48 + 240, 240);  // the 250 ms hold plus up to one step
  EXPECT_GT(silent[holdEnd + 5760 - 10], -30.0f);
  EXPECT_FLOAT_EQ(silent[holdEnd + 5760 + 10], -30.0f);

  const uint32_t onsets = d.p->onsets;
  const auto step = d.run(voiced(4800));
  size_t detected = 0;
  while (detected < step.size() && step[detected] <= -30.0f) ++detected;
  EXPECT_LT(detected, 720u);  // found within a few 5 ms steps
  EXPECT_EQ(d.p->onsets, onsets + 1);
  EXPECT_GT(step[detected + 200], -30.0f);
  EXPECT_FLOAT_EQ(step[detected + 240], 0.0f);  // fully open 5 ms after the voice step is found
}

TEST(Drive, SwitchingOnCrossfadesFromTheDrySignal) {
  auto p = std::make_unique<DriveProcessor>();
  resetDriveProcessor(*p);
  std::vector<float> block(960, 0.2f), dry(block);
  runDriveProcessor(*p, block.data(), nullptr, 960, false, DriveParams{});
  EXPECT_EQ(block, dry);  // off with mix 0: untouched
  runDriveProcessor(*p, block.data(), nullptr, 960, true, DriveParams{});
  EXPECT_NEAR(block[0], 0.2f * (1 - 1.0f / 960), 1e-4);  // the delay line still holds zeros
  EXPECT_NEAR(p->mix, 1.0f, 1e-4);
  runDriveProcessor(*p, block.data(), nullptr, 960, false, DriveParams{});
  EXPECT_NEAR(p->mix, 0.0f, 1e-4);
}

}  // namespace
}  // namespace qm::callcore::test
