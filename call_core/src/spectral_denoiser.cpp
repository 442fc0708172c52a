// The voice DSP's spectral denoiser: short-time spectral gains against the profile's noise print,
// square-root Hann windows at 75 % overlap, and a fixed delay of one transform length whether
// it runs or not, so the wet and dry paths stay aligned.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "voice_dsp.h"

namespace qm::callcore {

void resetSpectralDenoiser(SpectralDenoiser& d, int n) {
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.n = (n == kDenoiserMax) ? kDenoiserMax : kDenoiserSize;
  d.hop = d.n / 4;
  d.bits = d.n == kDenoiserMax ? 9 : 8;
  for (int i = 0; i < d.n; ++i) {
    d.window[i] = std::sqrt(0.5 - 0.5 * std::cos(2 * M_PI * i / d.n));
    int r = 0;
    for (int b = 0; b < d.bits; ++b) r |= ((i >> b) & 1) << (d.bits - 1 - b);
    d.bitReverse[i] = r;
  }
  for (int k = 0; k < d.n / 2; ++k) {
    d.twCos[k] = std::cos(2 * M_PI * k / d.n);
    d.twSin[k] = -std::sin(2 * M_PI * k / d.n);
  }
  for (int k = 0; k <= d.n / 2; ++k) d.smoothGain[k] = 1.0;
  d.frameGain = 1.0;
}

void fftRadix2(const SpectralDenoiser& d, double* re, double* im, bool inverse) {
  const int n = d.n;
  for (int i = 0; i < n; ++i) {
    const int j = d.bitReverse[i];
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  const double sign = inverse ? -1.0 : 1.0;
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len / 2, step = n / len;
    for (int start = 0; start < n; start += len) {
      for (int k = 0; k < half; ++k) {
        const double wr = d.twCos[k * step], wi = sign * d.twSin[k * step];
        const int a = start + k, b = a + half;
        const double tr = re[b] * wr - im[b] * wi, ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
  if (inverse) {
    const double scale = 1.0 / n;
    for (int i = 0; i < n; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

namespace {

void analyseFrame(VoiceDspBank& bank) {
  SpectralDenoiser& d = bank.denoiser;
  const int n = d.n, half = n / 2, channels = bank.channels;
  const double* p = bank.p;
  // Spectrum: the largest power over the channels, per bin.
  std::fill(d.power, d.power + kNoiseBins, 0.0);
  const double norm = 1.0 / (static_cast<double>(n) * n);
  for (int c = 0; c < channels; ++c) {
    double* re = d.re[c];
    double* im = d.im[c];
    for (int i = 0; i < n; ++i) {
      re[i] = d.ring[c][(d.writeIndex + i) % n] * d.window[i];
      im[i] = 0.0;
    }
    fftRadix2(d, re, im, false);
    for (int k = 0; k <= half; ++k) d.power[k] = std::max(d.power[k], (re[k] * re[k] + im[k] * im[k]) * norm);
  }
  double sp = 0, sn = 0;
  for (int k = 0; k <= half; ++k) {
    sp += d.power[k];
    sn += bank.noise[k];
  }
  const double range = p[vSpectralRange];
  const bool strong = range > 6 && sn > 1e-18;
  const double hopSeconds = d.hop / bank.fs;
  const double u = std::exp(-hopSeconds / 0.025);
  d.framePower = (1 - u) * sp + u * d.framePower;
  if (sp > 3.5 * sn || d.framePower > 2.5 * sn) d.speechHold = static_cast<int>(0.18 * bank.fs / d.hop);
  else if (d.speechHold > 0) --d.speechHold;
  const double wF = (strong && d.speechHold == 0) ? dbToGain(-range) : 1.0;
  const double a = std::exp(-hopSeconds / (wF > d.frameGain ? 0.003 : 0.12));
  d.frameGain = (1 - a) * wF + a * d.frameGain;
  const double floor = dbToGain(-std::min(range, strong ? 6.0 : range));
  for (int k = 0; k <= half; ++k) d.rawGain[k] = std::max(floor, 1 - bank.noise[k] / std::max(d.power[k], 1e-20));
  for (int k = 0; k <= half; ++k) {
    const double left = d.rawGain[k > 0 ? k - 1 : 0], right = d.rawGain[k < half ? k + 1 : half];
    d.smoothGain[k] = 0.75 * d.smoothGain[k] + 0.25 * (0.25 * (2 * d.rawGain[k] + left + right));
  }
  const double frameGain = strong ? d.frameGain : 1.0;
  for (int c = 0; c < channels; ++c) {
    double* re = d.re[c];
    double* im = d.im[c];
    for (int k = 0; k < n; ++k) {
      const double g = frameGain * d.smoothGain[k <= half ? k : n - k];
      re[k] *= g;
      im[k] *= g;
    }
    fftRadix2(d, re, im, true);
    for (int i = 0; i < n; ++i) d.ola[c][(d.outIndex + i) % (2 * n)] += re[i] * d.window[i] * 0.5;
  }
}

}  // namespace

void runSpectralDenoiser(VoiceDspBank& bank, double* frame) {
  SpectralDenoiser& d = bank.denoiser;
  const int n = d.n;
  const bool on = bank.p[vSpectral] != 0;
  const bool running = on || d.mix > 1e-5;
  if (running && !d.running) d.warmup = n;
  d.running = running;
  double target = 0;
  if (d.warmup > 0) --d.warmup;
  else if (on) target = bank.p[vWet];
  d.mix += (target - d.mix) * 0.001;
  for (int c = 0; c < bank.channels; ++c) {
    const double early = d.dry[c][d.writeIndex];
    d.dry[c][d.writeIndex] = frame[c];
    d.ring[c][d.writeIndex] = frame[c];
    double& wet = d.ola[c][d.outIndex];
    frame[c] = d.mix * wet + (1 - d.mix) * early;
    wet = 0;
  }
  d.writeIndex = (d.writeIndex + 1) % n;
  d.outIndex = (d.outIndex + 1) % (2 * n);
  d.hopCounter = (d.hopCounter + 1) % d.hop;
  if (d.hopCounter == 0 && running) analyseFrame(bank);
}

}  // namespace qm::callcore
