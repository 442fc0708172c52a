// The echo canceller's engagement rules on a canceller built here, block by block.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "echo_canceller.h"
#include "send_guard.h"
#include "test_support.h"

namespace qm::callcore::test {
namespace {

struct Canceller {
  std::unique_ptr<CallEchoCanceller> a = std::make_unique<CallEchoCanceller>();
  uint32_t seed = 1;
  explicit Canceller(int32_t mode) { setEchoCancellerMode(*a, mode); }
  // One far-end block at the given amplitude, then one capture block.
  void block(int farAmplitude, int captureAmplitude = 0) {
    const auto far = farAmplitude > 0 ? noise16(960, farAmplitude, ++seed) : std::vector<int16_t>(960, 0);
    appendEchoReference(*a, far.data(), 960);
    auto capture = captureAmplitude > 0 ? noise16(960, captureAmplitude, ++seed + 1000) : std::vector<int16_t>(960, 0);
    processEchoCanceller(*a, capture.data(), true);
  }
};

TEST(Echo, AlwaysOnModeFollowsTheFarEndWithoutHold) {
  Canceller c(2);
  for (int i = 0; i < 20; ++i) c.block(8000, 3000);
  EXPECT_EQ(c.a->active, 1);
  for (int i = 0; i < 9; ++i) c.block(0, 3000);
  EXPECT_EQ(c.a->active, 1) << "nine quiet far-end blocks";
  c.block(0, 3000);
  EXPECT_EQ(c.a->active, 0) << "ten quiet far-end blocks";
  EXPECT_EQ(c.a->idle.load(), 1);
  c.block(8000, 3000);
  EXPECT_EQ(c.a->active, 1) << "at once, no hold";
  EXPECT_EQ(c.a->engagements.load(), 2);
}

TEST(Echo, FarEndBetweenMinusSixtySixAndMinusSixtyStaysActiveOnceAbove) {
  Canceller c(2);
  c.block(40);  // about -63 dBFS
  EXPECT_EQ(c.a->farEndActive, 0);
  c.block(2000);
  EXPECT_EQ(c.a->farEndActive, 1);
  for (int i = 0; i < 30; ++i) c.block(40);
  EXPECT_EQ(c.a->farEndActive, 1);
  EXPECT_EQ(c.a->quietBlocks, 0u);
}

TEST(Echo, AdaptiveModeWarmsUpForTwentyFiveBlocksThenDisengagesWithoutReduction) {
  Canceller c(1);
  for (int i = 1; i <= 24; ++i) {
    c.block(8000, 0);
    EXPECT_EQ(c.a->engaged, 1) << "warm-up block " << i;
  }
  c.block(8000, 0);
  EXPECT_EQ(c.a->engaged, 0) << "no reduction measured after 25 blocks";
  EXPECT_EQ(c.a->warmUp, 0);
  EXPECT_EQ(c.a->active, 1) << "held for a second";
  for (int i = 0; i < 50; ++i) c.block(8000, 0);
  EXPECT_EQ(c.a->active, 0);
}

TEST(Echo, RevealSilencesFourSecondsThenFadesInFromMinusFifteen) {
  SendReveal r;
  clearSendReveal(r);
  std::vector<int16_t> block(960, 10000);
  for (int i = 0; i < 200; ++i) {
    std::fill(block.begin(), block.end(), int16_t{10000});
    runSendReveal(r, block.data(), false, false, 0, 0);
    ASSERT_EQ(block[500], 0) << "block " << i;
  }
  std::fill(block.begin(), block.end(), int16_t{10000});
  runSendReveal(r, block.data(), false, false, 0, 0);
  EXPECT_EQ(block[0], 0) << "fade-in starts at 0";
  EXPECT_EQ(r.fadeInSamples, 960u);
  for (int i = 0; i < 250; ++i) {
    std::fill(block.begin(), block.end(), int16_t{10000});
    runSendReveal(r, block.data(), false, false, 0, 0);
  }
  EXPECT_NEAR(block[500], 1778, 60) << "-15 dB while the canceller has not engaged within 6 s";
  for (int i = 0; i < 400; ++i) runSendReveal(r, block.data(), false, true, 0, 0);
  EXPECT_FLOAT_EQ(r.levelDb, 0.0f) << "3 dB per second while engaged";
  const float before = r.levelDb;
  runSendReveal(r, block.data(), false, true, 1, 0);
  EXPECT_FLOAT_EQ(r.levelDb, before - 3.0f) << "a duck lowers the reveal level";
}

}  // namespace
}  // namespace qm::callcore::test

namespace qm::callcore::test {
namespace {

// The send path as the chain runs it: the capture is the sent signal returned `delay` samples
// later at `ratio` of its level.
struct SelfEchoRun {
  SelfEchoDetector d;
  std::vector<int16_t> sent;
  uint32_t seed = 5;
  void run(size_t blocks, double ratio, size_t delay, int amplitude) {
    for (size_t b = 0; b < blocks; ++b) {
      std::vector<int16_t> capture(960, 0);
      for (size_t i = 0; i < 960; ++i) {
        const size_t at = sent.size() + i;
        if (at >= delay) capture[i] = static_cast<int16_t>(std::lround(ratio * sent[at - delay]));
      }
      recordCaptureEnvelope(d, capture.data());
      auto send = noise16(960, amplitude, ++seed);
      applySelfEchoSuppression(d, send.data());
      sent.insert(sent.end(), send.begin(), send.end());
    }
  }
};

TEST(SelfEcho, OwnVoiceReturnedAfterThreeHundredMillisecondsIsConfirmedOnlyWithinTheRatioRange) {
  struct Case {
    double ratio;
    bool confirmed;
  };
  for (const Case c : {Case{0.3, true}, Case{2.0, true}, Case{0.04, false}, Case{9.0, false}}) {
    SelfEchoRun r;
    r.run(150, c.ratio, 14400, 3500);
    if (c.confirmed) {
      EXPECT_EQ(r.d.delayMs, 300) << c.ratio;
      EXPECT_NEAR(r.d.ratio, c.ratio, 0.05 * c.ratio) << c.ratio;
      const double expectedDepth = -std::min(std::max(20.0 * std::log10(c.ratio / 0.3), 12.0), 40.0);
      EXPECT_NEAR(r.d.depthDb, expectedDepth, 0.5) << c.ratio;
      EXPECT_GE(r.d.events, 1u);
      EXPECT_LT(r.d.gain, 1.0f);
    } else {
      EXPECT_EQ(r.d.events, 0u) << c.ratio;
      EXPECT_EQ(r.d.depthDb, 0.0f) << c.ratio;
    }
  }
}

TEST(SendGate, OpensAfterThreeBlocksAboveTheThresholdAndLetsTheOnsetThrough) {
  CallSendGate g;
  resetSendGate(g);
  std::vector<int16_t> tone(960);
  const double amplitude = 32768.0 * std::pow(10.0, -30.0 / 20.0) * std::sqrt(2.0);  // -30 dBFS RMS
  std::vector<int16_t> out;
  for (int b = 0; b < 4; ++b) {
    for (size_t i = 0; i < 960; ++i)
      tone[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * (b * 960 + i) / 48000.0)));
    runSendGate(g, tone.data(), -40.0f);
    EXPECT_EQ(g.open, b >= 2 ? 1 : 0) << "block " << b;
    out.insert(out.end(), tone.begin(), tone.end());
  }
  EXPECT_EQ(g.opens, 1u);
  EXPECT_EQ(out[1000], 0) << "closed blocks are silent";
  EXPECT_NE(out[3 * 960 + 500], 0) << "the delayed first tone block ramps in";
  for (int b = 0; b < 45; ++b) {
    std::fill(tone.begin(), tone.end(), int16_t{0});
    runSendGate(g, tone.data(), -40.0f);
  }
  EXPECT_EQ(g.open, 0) << "closed 800 ms after the level fell";
  EXPECT_EQ(g.closes, 1u);
}

}  // namespace
}  // namespace qm::callcore::test
