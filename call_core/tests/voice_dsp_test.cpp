// The voice DSP's banks and instances, measured with sines and noise: the filters, gain stages,
// limiter, the spectral denoiser and its transform, crossfades and the Refine derivation.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <atomic>
#include <vector>

#include "calibration.h"
#include "test_support.h"
#include "voice_dsp.h"

namespace qm::callcore {
namespace {

VoiceDspProfile stagesOff() {
  VoiceDspProfile p;
  defaultVoiceDspProfile(p);
  for (int i : {vDc, vHpf, vEq, vSpectral, vExpMode, vDeMode, vComp, vAssist, vAgc, vPlosive, vClarityEnabled})
    p.v[i] = 0;
  return p;
}

std::unique_ptr<VoiceDspBank> bank(const VoiceDspProfile& p, VoiceDspKind kind = VoiceDspKind::Main) {
  auto b = std::make_unique<VoiceDspBank>();
  b->kind = kind;
  configureVoiceDspBank(*b, p.v, 48000, 1, kDenoiserSize, true);
  return b;
}

// Runs a sine through the bank and answers the output level over the last half, in dB relative
// to the input's level.
double sineGainDb(VoiceDspBank& b, double hz, double amplitude, int frames = 96000) {
  double in = 0, out = 0;
  for (int i = 0; i < frames; ++i) {
    double x = amplitude * std::sin(2 * M_PI * hz * i / 48000.0);
    const double dry = x;
    runVoiceDspFrame(b, &x);
    if (i >= frames / 2) {
      in += dry * dry;
      out += x * x;
    }
  }
  return 10 * std::log10(out / in);
}

TEST(VoiceDspChain, FourthOrderHighPassIsThreeDecibelsDownAtItsCorner) {
  auto p = stagesOff();
  p.v[vHpf] = 1;
  struct Case {
    double hz, db, tolerance;
  };
  // Butterworth of order 4: -3 dB at the corner, -24 dB an octave below it, flat well above.
  for (const Case c : {Case{70, -3.01, 0.05}, Case{35, -24.1, 0.3}, Case{1000, 0.0, 0.01}}) {
    auto b = bank(p);
    EXPECT_NEAR(sineGainDb(*b, c.hz, 0.1), c.db, c.tolerance) << c.hz;
  }
}

TEST(VoiceDspChain, ExpanderNeverTakesMoreThanItsRange) {
  auto p = stagesOff();
  p.v[vExpMode] = 1;
  p.v[vExpRatio] = 2;
  p.v[vExpRange] = 3;
  struct Case {
    double amplitude, lowest, highest;
  };
  // Far below the -55 dB threshold the full range applies; well above it nothing does.
  for (const Case c : {Case{1e-5, -3.05, -2.9}, Case{0.3, -0.01, 0.01}}) {
    auto b = bank(p);
    const double g = sineGainDb(*b, 1000, c.amplitude);
    EXPECT_GE(g, c.lowest) << c.amplitude;
    EXPECT_LE(g, c.highest) << c.amplitude;
  }
}

TEST(VoiceDspChain, LimiterMapsPeaksBelowTheCeiling) {
  auto p = stagesOff();
  auto b = bank(p, VoiceDspKind::Post);
  const double c = dbToGain(p.v[vCeiling]), k = dbToGain(p.v[vClipKnee]);
  struct Case {
    double in, out;
  };
  // f = 1 maps to half way between knee and ceiling; under the knee nothing changes; far above
  // the ceiling the peak approaches it without reaching it.
  for (const Case t : {Case{k + (c - k), k + (c - k) / 2}, Case{0.5 * k, 0.5 * k}, Case{-(k + (c - k)), -(k + (c - k) / 2)},
                       Case{30.0, k + (c - k) * ((30 - k) / (c - k)) / ((30 - k) / (c - k) + 1)}}) {
    double x = t.in;
    runVoiceDspFrame(*b, &x);
    EXPECT_NEAR(x, t.out, 1e-12) << t.in;
    EXPECT_LT(std::fabs(x), c);
  }
}

TEST(VoiceDspChain, TablesMatchTheirFunctions) {
  for (double db : {-120.0, -60.3, -6.0, 0.0, 12.5, 30.0})
    EXPECT_NEAR(dbToGain(db), std::pow(10.0, db / 20), std::pow(10.0, db / 20) * 1e-5) << db;
  EXPECT_NEAR(dbToGain(100), std::pow(10.0, 1.5), 1e-3);  // clamped to +30 dB
  EXPECT_EQ(dbToGain(NAN), 0.0);
  for (double p : {1e-15, 3e-7, 0.5, 1.0, 1.7, 1234.5})
    EXPECT_NEAR(powerToDb(p), 10 * std::log10(p), 1e-4) << p;
  EXPECT_EQ(powerToDb(1e-17), -160.0);
}

TEST(SpectralDenoiser, TransformMatchesADirectSum) {
  auto d = std::make_unique<SpectralDenoiser>();
  resetSpectralDenoiser(*d, kDenoiserSize);
  std::mt19937 rng(3);
  std::normal_distribution<double> g;
  std::vector<double> re(256), im(256);
  for (auto& v : re) v = g(rng);
  for (auto& v : im) v = g(rng);
  auto fr = re, fi = im;
  fftRadix2(*d, fr.data(), fi.data(), false);
  double worst = 0;
  for (int k = 0; k < 256; ++k) {
    std::complex<double> sum;
    for (int n = 0; n < 256; ++n) sum += std::complex<double>(re[n], im[n]) * std::polar(1.0, -2 * M_PI * k * n / 256);
    worst = std::max(worst, std::abs(sum - std::complex<double>(fr[k], fi[k])));
  }
  EXPECT_LT(worst, 1e-9);
  fftRadix2(*d, fr.data(), fi.data(), true);
  for (int n = 0; n < 256; ++n) EXPECT_NEAR(fr[n], re[n], 1e-12);
}

std::vector<double> pinkishNoise(size_t n, double amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  std::vector<double> out(n);
  double y = 0;
  for (auto& v : out) {
    y = 0.95 * y + 0.05 * g(rng) * 4;
    v = amplitude * (0.5 * g(rng) + y);
  }
  return out;
}

double levelDb(const std::vector<double>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += x[i] * x[i];
  return 10 * std::log10(s / double(to - from));
}

TEST(SpectralDenoiser, ZeroNoisePrintReconstructsTheInputDelayed) {
  auto p = stagesOff();
  p.v[vSpectral] = 1;
  p.v[vWet] = 1;
  auto b = bank(p);
  const auto in = pinkishNoise(48000, 0.1, 5);
  std::vector<double> out(in);
  for (auto& v : out) runVoiceDspFrame(*b, &v);
  double worst = 0;
  for (size_t i = 24000; i < in.size(); ++i) worst = std::max(worst, std::fabs(out[i] - in[i - 256]));
  EXPECT_LT(worst, 1e-9);
  // The analysis spectrum holds bins 0..128 only.
  for (int k = 129; k < kNoiseBins; ++k) EXPECT_EQ(b->denoiser.power[k], 0.0);
  EXPECT_GT(b->denoiser.power[10], 0.0);
}

TEST(SpectralDenoiser, NoiseBetweenWordsDropsWhileSpeechKeepsItsLevel) {
  // The noise print: the averaged analysis spectrum of the room noise alone.
  auto analysis = stagesOff();
  analysis.v[vSpectral] = 1;
  auto probe = bank(analysis);
  const auto room = pinkishNoise(96000, 0.01, 11);
  VoiceDspProfile p = stagesOff();
  std::vector<double> print(kNoiseBins, 0.0);
  int frames = 0;
  for (size_t i = 0; i < room.size(); ++i) {
    double x = room[i];
    runVoiceDspFrame(*probe, &x);
    if (i > 1024 && i % 64 == 0) {
      for (int k = 0; k < kNoiseBins; ++k) print[k] += probe->denoiser.power[k];
      ++frames;
    }
  }
  for (int k = 0; k < kNoiseBins; ++k) p.v[kVoiceValues + k] = static_cast<float>(print[k] / frames);
  p.v[vSpectral] = 1;
  p.v[vWet] = 1;
  p.v[vSpectralRange] = 24;
  // Bursts of a voiced tone (0.5 s on, 0.5 s off) over a different stretch of the same noise.
  const size_t n = 48000 * 6;
  const auto noise = pinkishNoise(n, 0.01, 12);
  std::vector<double> mixed(n), speech(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const bool on = (i / 24000) % 2 == 1;
    if (on)
      speech[i] = 0.1 * (std::sin(2 * M_PI * 220 * i / 48000.0) + 0.5 * std::sin(2 * M_PI * 660 * i / 48000.0) +
                         0.3 * std::sin(2 * M_PI * 1320 * i / 48000.0));
    mixed[i] = speech[i] + noise[i];
  }
  auto b = bank(p);
  std::vector<double> out(mixed);
  for (auto& v : out) runVoiceDspFrame(*b, &v);
  // Compare the end of the last gap (after the speech hold) and the last word, 256 samples late.
  const size_t gap = 48000 * 5 + 256 + 14400, word = 48000 * 5 + 24000 + 256 + 4800;
  const double noiseDrop = levelDb(mixed, gap - 256, gap - 256 + 9400) - levelDb(out, gap, gap + 9400);
  const double speechMove = levelDb(out, word, word + 9600) - levelDb(mixed, word - 256, word - 256 + 9600);
  EXPECT_GE(noiseDrop, 10.0);
  EXPECT_LT(std::fabs(speechMove), 1.5);
}

TEST(SpectralDenoiser, PinkNoiseBetweenSpokenWordsDropsWhileTheWordsKeepTheirLevel) {
  const auto words = test::speech48k(7, "One, two, three. Four, five, six. Seven, eight, nine.");
  const auto noiseFile = test::scratchDir() / "pink.raw";
  const std::string make =
      "sox -R -n -r 48000 -c 1 -b 16 -e signed-integer '" + noiseFile.string() + "' synth 10 pinknoise gain -35";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto noise = test::readRaw(noiseFile);
  ASSERT_FALSE(words.empty());
  ASSERT_EQ(noise.size(), 480000u);
  // The print: the mean analysis spectrum of the first 3 s of the noise alone, measured as
  // the fit does, behind the DC blocker and the high-pass that take the noise's rumble.
  auto probe = stagesOff();
  probe.v[vDc] = 1;
  probe.v[vHpf] = 1;
  probe.v[vSpectral] = 1;
  std::vector<float> room(noise.begin(), noise.begin() + 144000);
  for (auto& v : room) v /= 32768.0f;
  const auto measured = replayTake(room.data(), room.size(), 48000, probe, true, false);
  auto p = probe;
  for (int k = 0; k < 129; ++k) {
    const auto& bin = measured.spectrum[k];
    p.v[kVoiceValues + k] = static_cast<float>(std::accumulate(bin.begin(), bin.end(), 0.0) / double(bin.size()));
  }
  p.v[vWet] = 1;
  p.v[vSpectralRange] = 24;
  // The words over the rest of the noise.
  const size_t n = words.size();
  std::vector<double> clean(n), mixed(n);
  for (size_t i = 0; i < n; ++i) {
    clean[i] = words[i] / 32768.0 * 0.5;
    mixed[i] = clean[i] + noise[144000 + i] / 32768.0;
  }
  // The same chain with the denoiser off is the reference; both are 256 samples late.
  auto b = bank(p);
  auto without = p;
  without.v[vSpectral] = 0;
  auto reference = bank(without);
  std::vector<double> out(mixed), ref(mixed);
  for (auto& v : out) runVoiceDspFrame(*b, &v);
  for (auto& v : ref) runVoiceDspFrame(*reference, &v);
  // 20 ms frames: gaps begin 400 ms after a word (the denoiser holds its gain through the
  // word's tail), words are within 20 dB of the loudest frame.
  const size_t frame = 960, frames = (n - 256) / frame;
  std::vector<double> energy(frames);
  for (size_t f = 0; f < frames; ++f) energy[f] = levelDb(clean, f * frame, (f + 1) * frame);
  const double loudest = *std::max_element(energy.begin(), energy.end());
  double gapIn = 0, gapOut = 0, wordIn = 0, wordOut = 0;
  size_t gaps = 0, spoken = 0;
  auto power = [](const std::vector<double>& x, size_t from) {
    double s = 0;
    for (size_t i = from; i < from + 960; ++i) s += x[i] * x[i];
    return s;
  };
  for (size_t f = 20; f + 4 < frames; ++f) {
    bool quiet = true;
    for (size_t g = f - 20; g <= f + 4; ++g) quiet = quiet && energy[g] < loudest - 60;
    if (quiet) {
      gapIn += power(ref, f * frame + 256);
      gapOut += power(out, f * frame + 256);
      ++gaps;
    } else if (energy[f] > loudest - 20) {
      wordIn += power(ref, f * frame + 256);
      wordOut += power(out, f * frame + 256);
      ++spoken;
    }
  }
  ASSERT_GT(gaps, 5u);
  ASSERT_GT(spoken, 20u);
  EXPECT_GE(10 * std::log10(gapIn / gapOut), 10.0) << "noise between the words";
  EXPECT_LT(std::fabs(10 * std::log10(wordOut / wordIn)), 1.5) << "the words";
}

TEST(VoiceDspInstance, FortyMillisecondTransitionLastsNineteenHundredTwentySamples) {
  VoiceDspInstance* in = createVoiceDspInstance();
  ASSERT_NE(in, nullptr);
  auto p = stagesOff();
  applyVoiceDspProfile(*in, p.v);
  prepareVoiceDspInstance(*in, 48000, VoiceDspKind::Main);
  p.v[vTrim] = 6;
  applyVoiceDspProfile(*in, p.v);
  EXPECT_TRUE(isVoiceDspInstanceBusy(*in));
  p.v[vTrim] = -6;
  applyVoiceDspProfile(*in, p.v);  // ignored while busy
  EXPECT_EQ(in->store[vTrim], 6.0f);
  std::vector<float> block(1919, 0.01f);
  float* ch[1] = {block.data()};
  processVoiceDspBlock(*in, ch, 1, 1919);
  EXPECT_EQ(in->crossfadeCounter, 1);
  EXPECT_EQ(in->activeBank, 0);
  processVoiceDspBlock(*in, ch, 1, 1);
  EXPECT_EQ(in->crossfadeCounter, 0);
  EXPECT_EQ(in->activeBank, 1);
  EXPECT_FALSE(isVoiceDspInstanceBusy(*in));
  destroyVoiceDspInstance(in);
}

TEST(VoiceDspProfileRules, RefineDerivation) {
  struct Case {
    float loud, noise, printSum;
    float compThreshold, compRatio, spectralRange;
  };
  // Baseline -22 dB and ratio 2. loud 100 behaves as 40; a zero print gives base 12, a print
  // summing to 1 (0 dB) gives base 20.
  const Case cases[] = {
      {0, 50, 0, -10.0f, 1.0f, 18.0f},
      {20, 0, 1, -14.8f, 1.4f, 20.0f},
      {100, 100, 1, -19.6f, 1.8f, 24.0f},
  };
  for (const auto& c : cases) {
    VoiceDspProfile p;
    startupVoiceDspProfile(p);
    p.v[kVoiceValues + 3] = c.printSum;
    deriveRefineProfile(p, 40, 20, c.loud, 150, c.noise);
    EXPECT_NEAR(p.v[vCompThreshold], c.compThreshold, 1e-4) << c.loud;
    EXPECT_NEAR(p.v[vCompRatio], c.compRatio, 1e-6) << c.loud;
    EXPECT_NEAR(p.v[vSpectralRange], c.spectralRange, 1e-5) << c.noise;
    EXPECT_EQ(p.v[vTrim], 36.0f);
    EXPECT_EQ(p.v[vAssist], 18.0f);
    EXPECT_EQ(p.v[vSpeechClarity], 100.0f);
    for (int i : {vClarityEnabled, vComp, vSpectral, vWet}) EXPECT_EQ(p.v[i], 1.0f) << i;
    EXPECT_EQ(p.v[kLoudBaselineThreshold], -22.0f);
  }
}

TEST(CalibrationReplay, PercentileRule) {
  struct Case {
    std::vector<double> list;
    double q, expected;
  };
  const Case cases[] = {{{5, 1, 3}, 0.5, 3}, {{5, 1, 3}, 0.9, 5}, {{5, 1, 3}, 0.0, 1}, {{}, 0.5, -160}, {{7}, 1.0, 7}};
  for (const auto& c : cases) EXPECT_EQ(percentile(c.list, c.q), c.expected) << c.list.size() << " " << c.q;
}

TEST(CalibrationReplay, ReplayKeepsEveryBlockAfterTheWarmUp) {
  VoiceDspProfile p;
  defaultVoiceDspProfile(p);
  const auto empty = replayTake(nullptr, 0, 48000, p, true, true);
  EXPECT_TRUE(empty.levels.empty());
  EXPECT_EQ(empty.medianLevel, -160);
  EXPECT_EQ(empty.lowLevel, -160);
  EXPECT_EQ(empty.highLevel, -160);
  std::vector<float> take(8 * 48000);
  for (size_t i = 0; i < take.size(); ++i) take[i] = 0.1f * std::sin(2 * float(M_PI) * 1000 * i / 48000.0f);
  take[100] = NAN;
  const auto s = replayTake(take.data(), take.size(), 48000, p, true, true);
  EXPECT_EQ(s.levels.size(), 1530u);
  ASSERT_EQ(s.spectrum.size(), 257u);
  EXPECT_EQ(s.spectrum[21].size(), 1530u);
  EXPECT_NEAR(s.inputPeak, 0.1, 1e-6);
  // A 0.1 sine is -23 dB in power; the compressor detector sits there.
  EXPECT_NEAR(s.medianLevel, 10 * std::log10(0.005), 1.0);
  EXPECT_LE(s.lowLevel, s.medianLevel);
  EXPECT_GE(s.highLevel, s.medianLevel);
}

TEST(CalibrationReplay, BatchRunsEveryItemOnceOnAnyThreadCount) {
  for (unsigned threads : {1u, 4u}) {
    std::vector<std::atomic<int>> runs(9);
    std::vector<std::thread::id> where(9);
    runReplayBatch(9, [&](size_t i) {
      runs[i]++;
      where[i] = std::this_thread::get_id();
    }, threads);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1) << threads;
    if (threads == 1) {
      for (auto& w : where) EXPECT_EQ(w, std::this_thread::get_id()) << "one thread runs on the caller";
    }
    EXPECT_THROW(runReplayBatch(5, [](size_t i) { if (i == 2) throw std::bad_alloc(); }, threads), ReplayFailure);
  }
  runReplayBatch(0, [](size_t) { FAIL(); }, 4);
}

// Runs a steady sine through a fresh bank and answers the given block statistic at the end.
double statisticAfter(const VoiceDspProfile& p, int statistic, double hz, double amplitude, int frames) {
  auto b = bank(p);
  for (int i = 0; i < frames; ++i) {
    double x = amplitude * std::sin(2 * M_PI * hz * i / 48000.0);
    runVoiceDspFrame(*b, &x);
  }
  return b->stats[statistic];
}

TEST(VoiceDspChain, CompressorDeEsserAndAgcSettleOnTheirRules) {
  auto compressor = stagesOff();
  compressor.v[vComp] = 1;
  compressor.v[vCompThreshold] = -30;
  compressor.v[vCompRatio] = 4;
  compressor.v[vCompKnee] = 0;
  auto deEsser = stagesOff();
  deEsser.v[vDeMode] = 2;
  deEsser.v[vDeSelectivity] = 0;
  auto agc = stagesOff();
  agc.v[vAgc] = 1;
  struct Case {
    const char* name;
    const VoiceDspProfile& profile;
    int statistic;
    double hz, amplitude, db, tolerance;
  };
  // A 0.1 sine sits at -23 dB: 7 dB over the compressor's threshold gives 7 x (1/4 - 1) dB, a
  // sibilant tone inside the detector band takes the de-esser's whole range and a low one none;
  // the AGC lifts a -40 dB voice by its 9 dB limit scaled by its distance from the noise floor,
  // and cuts a -10 dB voice by its 9 dB limit.
  const Case cases[] = {
      {"compressed", compressor, 4, 1000, 0.1, -5.25, 0.1},
      {"under the threshold", compressor, 4, 1000, 0.01, 0.0, 0.01},
      {"sibilant", deEsser, 3, 6500, 0.1, -4.0, 0.05},
      {"voiced", deEsser, 3, 500, 0.1, 0.0, 0.05},
      {"quiet voice", agc, 13, 1000, std::sqrt(2e-4), 6.0, 0.3},
      {"loud voice", agc, 13, 1000, std::sqrt(0.2), -9.0, 0.3},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(statisticAfter(c.profile, c.statistic, c.hz, c.amplitude, c.statistic == 13 ? 48000 * 30 : 48000),
                c.db, c.tolerance)
        << c.name;
}

TEST(VoiceDspChain, PlosiveBurstIsTurnedDownAndClarityLiftsThePresenceBand) {
  auto plosive = stagesOff();
  plosive.v[vPlosive] = 1;
  auto b = bank(plosive);
  double lowest = 0;
  // Quiet speech-band tone, then a sudden 40 Hz pop on top of it.
  for (int i = 0; i < 48000; ++i) {
    double x = 0.01 * std::sin(2 * M_PI * 1000 * i / 48000.0);
    if (i >= 36000) x += 0.5 * std::sin(2 * M_PI * 40 * i / 48000.0);
    runVoiceDspFrame(*b, &x);
    if (i == 35999) {
      EXPECT_NEAR(b->stats[15], 0.0, 0.05) << "no pop, no reduction";
    }
    lowest = std::min(lowest, b->stats[15]);
  }
  EXPECT_LT(lowest, -3.0);
  EXPECT_GE(lowest, -6.01) << "never more than its range";

  auto clarity = stagesOff();
  clarity.v[vClarityEnabled] = 1;
  struct Case {
    float amount;
    double hz, lowest, highest;
  };
  // Clarity's 110 Hz high-pass takes the rumble whatever the amount; at full amount a quiet
  // presence-band tone is lifted by most of the 12 dB shelf.
  for (const Case c : {Case{0, 50, -40, -9}, Case{0, 1000, -0.5, 0.5}, Case{100, 6000, 9, 13}}) {
    clarity.v[vSpeechClarity] = c.amount;
    auto post = bank(clarity, VoiceDspKind::Post);
    const double g = sineGainDb(*post, c.hz, 0.001);
    EXPECT_GE(g, c.lowest) << c.amount << " " << c.hz;
    EXPECT_LE(g, c.highest) << c.amount << " " << c.hz;
  }
}

// Takes for the fit made of tones: a room tone with or without a low rumble, speech-band tones
// over it, sibilant tones for the sibilance takes.
std::vector<std::vector<float>> toneTakes(uint32_t rate, bool rumble) {
  std::vector<std::vector<float>> takes(6);
  std::mt19937 rng(9);
  std::normal_distribution<float> hiss(0.0f, 0.001f);
  for (uint32_t t = 0; t < 6; ++t) {
    takes[t].resize(size_t{t == 0 ? 4u : 8u} * rate);
    const double hz = (t == 3 || t == 4) ? 4000 : 700, amplitude = t == 0 ? 0 : (t == 2 || t == 4 ? 0.01 : 0.1);
    for (size_t i = 0; i < takes[t].size(); ++i) {
      double v = hiss(rng) + amplitude * std::sin(2 * M_PI * hz * i / rate) * (0.6 + 0.4 * std::sin(i * 20.0 / rate));
      if (rumble && t == 0) v += 0.05 * std::sin(2 * M_PI * 25 * i / rate);
      takes[t][i] = static_cast<float>(v);
    }
  }
  return takes;
}

TEST(CalibrationFitRules, HighPassCornerAndDeEsserCentres) {
  struct Case {
    uint32_t rate;
    bool rumble;
    float hpfHz;
    float highestDeHz;
  };
  // A rumbling room qualifies every corner and the highest wins; a room with nothing low for
  // the high-pass to take keeps 40 Hz. At 16 kHz only the centres below 7,200 Hz are tried.
  for (const Case c : {Case{48000, true, 90, 9000}, Case{16000, false, 40, 6000}}) {
    const auto takes = toneTakes(c.rate, c.rumble);
    CalibrationTakeSet set{};
    set.rate = c.rate;
    for (uint32_t t = 0; t < 6; ++t) {
      set.samples[t] = takes[t].data();
      set.frames[t] = takes[t].size();
    }
    VoiceDspProfile stored;
    startupVoiceDspProfile(stored);
    const VoiceDspProfile p = fitCalibrationProfile(stored, 0, set, 4);
    EXPECT_EQ(p.v[vHpfHz], c.hpfHz) << c.rate;
    EXPECT_EQ(p.v[vHpfOrder], 2.0f);
    EXPECT_LE(p.v[vDeHz], c.highestDeHz) << c.rate;
    EXPECT_TRUE(voiceDspProfileValid(1, p.v, kVoiceValues, p.v + kVoiceValues, kNoiseBins,
                                     p.v[kLoudBaselineThreshold], p.v[kLoudBaselineRatio]))
        << c.rate;
  }
  // Takes too short for two seconds of statistics fail the fit.
  std::vector<float> shortTake(48000, 0.01f);
  CalibrationTakeSet tooShort{};
  tooShort.rate = 48000;
  for (uint32_t t = 0; t < 6; ++t) {
    tooShort.samples[t] = shortTake.data();
    tooShort.frames[t] = shortTake.size();
  }
  VoiceDspProfile stored;
  startupVoiceDspProfile(stored);
  EXPECT_THROW(fitCalibrationProfile(stored, 0, tooShort, 1), CalibrationFitFailure);
}

TEST(CalibrationTakes, SamplesAreLimitedAndNonFiniteBecomeZero) {
  ASSERT_EQ(beginCalibrationTake(0, true), 1);
  const float in[4] = {3.0f, NAN, -0.5f, -INFINITY};
  appendCalibrationTake(in, 4, 48000);
  const float* take = calibrationTake(0);
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take[0], 1.25f);
  EXPECT_EQ(take[1], 0.0f);
  EXPECT_EQ(take[2], -0.5f);
  EXPECT_EQ(take[3], 0.0f);
  resetCalibrationTakes();
}

}  // namespace
}  // namespace qm::callcore
