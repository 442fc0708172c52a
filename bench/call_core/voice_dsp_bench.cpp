// The voice DSP per 20 ms capture block (960 samples, every main stage and the spectral
// denoiser on) against speexdsp's preprocessor (denoise and AGC, two 480-sample calls) on the
// same audio, and the denoiser's 256-point transform against an FFTW plan of the same size.
// The calibration fit's wall time against one replay's time spread ideally over its threads.
// Prints "ratio <name> <value>" lines; the baselines run in the same process run.

#include <fftw3.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <vector>

#include "quillmere_audio/call_core.h"
#include "calibration.h"
#include "voice_dsp.h"

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

std::vector<int16_t> voiceInNoise(size_t samples) {
  std::mt19937 rng(5);
  std::normal_distribution<double> hiss(0.0, 300.0);
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = i / 48000.0, envelope = std::sin(M_PI * std::fmod(t * 3, 1.0));
    const double v = 6000 * envelope * (std::sin(2 * M_PI * 160 * t) + 0.4 * std::sin(2 * M_PI * 480 * t)) + hiss(rng);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

void benchVoiceDspBlock() {
  std::vector<float> values(70), noise(257, 1e-7f);
  qm::callcore::VoiceDspProfile p;
  qm::callcore::defaultVoiceDspProfile(p);
  std::copy(p.v, p.v + 70, values.begin());
  using namespace qm::callcore;
  for (int i : {vDc, vHpf, vEq, vSpectral, vComp, vAgc, vPlosive, vClarityEnabled}) values[i] = 1;
  values[vExpMode] = 2;
  values[vDeMode] = 1;
  values[vSpectralRange] = 18;
  if (quillmere_audio_voice_dsp_set_profile(1, values.data(), 70, noise.data(), 257, -22, 2) != 1 ||
      quillmere_audio_voice_dsp_prepare(48000) != 1) {
    std::printf("voice DSP refused the benchmark profile\n");
    return;
  }
  const auto audio = voiceInNoise(48000 * 20);
  SpeexPreprocessState* bare = speex_preprocess_state_init(480, 48000);
  int on = 1;
  speex_preprocess_ctl(bare, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(bare, SPEEX_PREPROCESS_SET_AGC, &on);
  std::vector<double> coreTimes, bareTimes;
  int16_t block[960];
  for (size_t f = 0; f + 960 <= audio.size(); f += 960) {
    std::copy(audio.begin() + f, audio.begin() + f + 960, block);
    auto start = Clock::now();
    quillmere_audio_voice_dsp_process_s16(block, 960);
    coreTimes.push_back(secondsSince(start));
    std::copy(audio.begin() + f, audio.begin() + f + 960, block);
    start = Clock::now();
    speex_preprocess_run(bare, block);
    speex_preprocess_run(bare, block + 480);
    bareTimes.push_back(secondsSince(start));
  }
  speex_preprocess_state_destroy(bare);
  const double core = percentile(coreTimes, 0.5), base = percentile(bareTimes, 0.5);
  std::printf("voice DSP block: %.1f us (p99 %.1f us, budget 1500 us), speex preprocess %.1f us\n", core * 1e6,
              percentile(coreTimes, 0.99) * 1e6, base * 1e6);
  std::printf("ratio voice_dsp_block_vs_speex_preprocess %.2f\n", core / base);
  std::printf("ratio voice_dsp_block_p99_us %.1f\n", percentile(coreTimes, 0.99) * 1e6);
}

void benchTransform() {
  auto d = std::make_unique<qm::callcore::SpectralDenoiser>();
  qm::callcore::resetSpectralDenoiser(*d, 256);
  std::vector<double> re(256), im(256, 0.0);
  std::mt19937 rng(1);
  std::normal_distribution<double> g;
  for (auto& v : re) v = g(rng);
  fftwf_complex* in = fftwf_alloc_complex(256);
  fftwf_complex* out = fftwf_alloc_complex(256);
  fftwf_plan plan = fftwf_plan_dft_1d(256, in, out, FFTW_FORWARD, FFTW_MEASURE);
  for (int i = 0; i < 256; ++i) {
    in[i][0] = static_cast<float>(re[i]);
    in[i][1] = 0;
  }
  constexpr int kRuns = 20000;
  auto start = Clock::now();
  for (int r = 0; r < kRuns; ++r) qm::callcore::fftRadix2(*d, re.data(), im.data(), (r & 1) != 0);
  const double ours = secondsSince(start) / kRuns;
  start = Clock::now();
  for (int r = 0; r < kRuns; ++r) fftwf_execute(plan);
  const double theirs = secondsSince(start) / kRuns;
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  std::printf("256-point transform: ours %.2f us, FFTW %.2f us (for information)\n", ours * 1e6, theirs * 1e6);
  std::printf("ratio voice_dsp_fft256_vs_fftw %.2f\n", ours / theirs);
}

// The whole calibration fit on four threads against the ideal spread of its replays: one 8 s
// replay's time x 66 / 4. Efficiency 1 means the batches keep every thread busy.
void benchCalibrationFit() {
  using namespace qm::callcore;
  constexpr unsigned kThreads = 4;
  const auto speech = voiceInNoise(8 * 48000);
  std::vector<std::vector<float>> takes(6);
  for (uint32_t t = 0; t < 6; ++t) {
    takes[t].resize(t == 0 ? 4 * 48000 : 8 * 48000);
    const float scale = t == 0 ? 0.01f : (t == 2 || t == 4 ? 0.1f : (t == 5 ? 1.0f : 0.4f));
    for (size_t i = 0; i < takes[t].size(); ++i) takes[t][i] = scale * speech[i] / 32768.0f;
  }
  CalibrationTakeSet set{};
  set.rate = 48000;
  for (uint32_t t = 0; t < 6; ++t) {
    set.samples[t] = takes[t].data();
    set.frames[t] = takes[t].size();
  }
  VoiceDspProfile stored;
  startupVoiceDspProfile(stored);
  auto start = Clock::now();
  replayTake(takes[1].data(), takes[1].size(), 48000, stored, false, false);
  const double replay = secondsSince(start);
  start = Clock::now();
  try {
    fitCalibrationProfile(stored, 0, set, kThreads);
  } catch (const std::exception& e) {
    std::printf("calibration fit failed: %s\n", e.what());
    return;
  }
  const double fit = secondsSince(start), ideal = replay * 66 / kThreads;
  std::printf("calibration fit on %u threads: %.2f s (target 15 s), one replay %.3f s, ideal %.2f s\n", kThreads,
              fit, replay, ideal);
  std::printf("ratio calibration_fit_vs_ideal_spread %.2f\n", fit / ideal);
  std::printf("ratio calibration_fit_seconds_4_threads %.2f\n", fit);
}

}  // namespace

int main() {
  benchVoiceDspBlock();
  benchTransform();
  benchCalibrationFit();
  return 0;
}
