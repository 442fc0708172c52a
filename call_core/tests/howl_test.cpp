// Tone detector, howl suppressor and loud-sound ducker on blocks made here.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "howl.h"
#include "test_support.h"

namespace qm::callcore::test {
namespace {

std::vector<int16_t> sineBlock(size_t first, size_t n, double hz, double dbfs) {
  const double amplitude = 32768.0 * std::pow(10.0, dbfs / 20.0) * std::sqrt(2.0);
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * (first + i) / 48000.0)));
  return out;
}

// Level of one frequency in a block (Goertzel), dB relative to full scale.
double toneDb(const std::vector<int16_t>& x, double hz) {
  const double w = 2.0 * M_PI * hz / 48000.0, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (int16_t v : x) {
    const double s = v / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 10.0 * std::log10(power / (x.size() * x.size() / 4.0) + 1e-30);
}

TEST(ToneDetector, ReportsSteadyTonesAndLoudNoiseOnly) {
  struct Case {
    const char* what;
    double hz, dbfs;
    int reportWindow;  // 0 = never within 60 windows
  };
  // The first window holds the onset (the detector's history starts at 0) and is not tonal; the
  // report comes at the end of the 29th tonal window (29 × 1024 / 48000 s ≥ 0.6 s).
  for (const Case c : {Case{"1 kHz at -20 dBFS", 1000.0, -20.0, 30}, Case{"below 150 Hz", 120.0, -20.0, 0},
                       Case{"too quiet", 1000.0, -34.0, 0}}) {
    ToneDetector d;
    const auto x = sineBlock(0, 60 * 1024, c.hz, c.dbfs);
    int reported = 0;
    for (size_t i = 0; i < x.size() && reported == 0; ++i)
      if (feedToneDetector(d, x[i] / 32768.0)) reported = static_cast<int>((i + 1) / 1024);
    EXPECT_EQ(reported, c.reportWindow) << c.what;
  }
  ToneDetector loud;
  const auto noise = noise16(48000 * 2, 32000);
  int reported = 0;
  for (size_t i = 0; i < noise.size() && reported == 0; ++i)
    if (feedToneDetector(loud, noise[i] / 32768.0)) reported = static_cast<int>((i + 1) / 1024);
  EXPECT_EQ(reported, 71) << "1.5 s of loud noise: ceil(1.5 / (1024 / 48000)) windows";
}

TEST(Howl, SteadySineIsNotchedAtItsTwentyNinthWindow) {
  HowlSuppressor h;
  size_t at = 0;
  int engagedBlock = -1;
  std::vector<int16_t> last;
  for (int b = 0; b < 60; ++b, at += 960) {
    auto x = sineBlock(at, 960, 1000.0, -20.0);
    runHowlSuppressor(h, x.data(), 960);
    if (engagedBlock < 0 && h.notchCount > 0) engagedBlock = b;
    last = x;
  }
  EXPECT_EQ(engagedBlock, static_cast<int>((30 * 1024 - 1) / 960)) << "the block ending the 29th tonal window";
  EXPECT_EQ(h.notchCount, 1);
  EXPECT_NEAR(h.notches[0].centre, 1000.0, 5.0);
  EXPECT_EQ(h.muting, 0);
  const double in = toneDb(sineBlock(at - 960, 960, 1000.0, -20.0), 1000.0);
  EXPECT_GE(in - toneDb(last, 1000.0), 20.0);
  EXPECT_TRUE(howlSuppressorHoldsState(h));
}

TEST(Howl, NearbyHowlsShareANotchAndAFourthFrequencyMutes) {
  HowlSuppressor h;
  size_t at = 0;
  auto play = [&](double hz, int blocks) {
    for (int b = 0; b < blocks; ++b, at += 960) {
      auto x = sineBlock(at, 960, hz, -20.0);
      runHowlSuppressor(h, x.data(), 960);
    }
  };
  play(1000.0, 40);
  ASSERT_EQ(h.notchCount, 1);
  play(1030.0, 10);
  EXPECT_EQ(h.notchCount, 1) << "30 Hz away shares the notch at 1 kHz";
  play(2500.0, 40);
  play(5000.0, 40);
  EXPECT_EQ(h.notchCount, 3);
  EXPECT_EQ(h.muting, 0);
  play(8000.0, 60);
  EXPECT_EQ(h.notchCount, 3);
  EXPECT_EQ(h.muting, 1) << "a fourth howl frequency mutes the send";
}

LoudSoundDucker feedFrames(LoudSoundDucker d, const std::vector<double>& levels, int* triggers) {
  *triggers = 0;
  uint32_t seed = 3;
  for (double db : levels) {
    auto x = noise16(960, static_cast<int>(32768.0 * std::pow(10.0, db / 20.0) * std::sqrt(3.0)), ++seed);
    if (runLoudSoundDucker(d, x.data(), 960, -120.0)) ++*triggers;
  }
  return d;
}

TEST(Ducker, OnsetAndSustainedTriggers) {
  std::vector<double> onset(12, -50.0);
  for (double db = -45.0; db <= -20.0; db += 5.0) onset.push_back(db);
  for (int i = 0; i < 6; ++i) onset.push_back(-20.0);
  int triggers = 0;
  auto d = feedFrames(sendSideDucker(), onset, &triggers);
  EXPECT_EQ(triggers, 1) << "a steady sound grown by 12 dB without a step";
  EXPECT_EQ(d.stage.state, 1);

  std::vector<double> stepped(12, -50.0);
  for (int i = 0; i < 8; ++i) stepped.push_back(-20.0);
  feedFrames(sendSideDucker(), stepped, &triggers);
  EXPECT_EQ(triggers, 0) << "a sudden step is speech, not feedback";

  feedFrames(sendSideDucker(), std::vector<double>(19, -10.0), &triggers);
  EXPECT_EQ(triggers, 0);
  feedFrames(sendSideDucker(), std::vector<double>(20, -10.0), &triggers);
  EXPECT_EQ(triggers, 1) << "twenty steady frames at -16 dB or more";
}

TEST(Ducker, RepeatedTriggersStepTheTargetDown) {
  DuckGainStage s = sendSideDucker().stage;
  std::vector<int16_t> block(960, 1000);
  auto runUntilRelease = [&] {
    for (int i = 0; i < 500 && s.state == 1; ++i) applyDuckGain(s, block.data(), 960);
  };
  struct Step {
    double target, ceiling;
  };
  triggerDuck(s, -10.0);
  EXPECT_DOUBLE_EQ(s.target, 0.0) << "a first trigger ducks without a lasting target";
  EXPECT_DOUBLE_EQ(s.hold, 0.4);
  for (const Step expected : {Step{-12.0, -6.0}, Step{-18.0, -15.0}, Step{-24.0, -21.0}, Step{-30.0, -27.0},
                              Step{-30.0, -33.0}}) {
    runUntilRelease();
    ASSERT_NE(s.state, 1) << "released (a target below the floor goes straight back to idle)";
    triggerDuck(s, -10.0);
    EXPECT_DOUBLE_EQ(s.target, expected.target);
    EXPECT_DOUBLE_EQ(s.ceiling, expected.ceiling);
  }
  EXPECT_DOUBLE_EQ(s.release, 10.0);
  EXPECT_DOUBLE_EQ(s.hold, 4.0);
}

}  // namespace
}  // namespace qm::callcore::test
