// One voice DSP bank: the profile turned into coefficients, and the stages run frame by frame.
// Main banks: plosive control, derumble and high-pass, tonal EQ, spectral denoiser, expander,
// de-esser, compressor, assist, AGC and trim. Post banks: speech clarity and the limiter.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "voice_dsp.h"

namespace qm::callcore {
namespace {

constexpr double kButterworthQ = 0.7071067811865476;

struct VoiceDspTables {
  std::vector<float> gain;   // 24,001 entries over -120..+30 dB
  std::vector<float> power;  // 8,193 entries of 10·log10(1 + i/8192)
  VoiceDspTables() : gain(24001), power(8193) {
    for (int i = 0; i <= 24000; ++i) gain[i] = static_cast<float>(std::pow(10.0, (i * 0.00625 - 120.0) * 0.05));
    for (int i = 0; i <= 8192; ++i) power[i] = static_cast<float>(10.0 * std::log10(1.0 + i / 8192.0));
  }
};

const VoiceDspTables& voiceDspTables() {
  static const VoiceDspTables tables;
  return tables;
}

double smoothing(double fs, double seconds) { return std::exp(-1.0 / (fs * seconds)); }
double smoothingMs(double fs, double ms) { return smoothing(fs, std::max(0.01, ms) * 0.001); }
double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

double gainDb(double gain) { return gain * gain < 1e-16 ? -160.0 : 20.0 * std::log10(std::fabs(gain)); }

// Audio EQ cookbook designs, normalised by a0.
void setBiquad(Biquad& q, double b0, double b1, double b2, double a0, double a1, double a2) {
  q.b0 = b0 / a0;
  q.b1 = b1 / a0;
  q.b2 = b2 / a0;
  q.a1 = a1 / a0;
  q.a2 = a2 / a0;
}
void lowPass(Biquad& q, double f, double fs, double Q) {
  const double w = 2 * M_PI * f / fs, c = std::cos(w), a = std::sin(w) / (2 * Q);
  setBiquad(q, (1 - c) / 2, 1 - c, (1 - c) / 2, 1 + a, -2 * c, 1 - a);
}
void highPass(Biquad& q, double f, double fs, double Q) {
  const double w = 2 * M_PI * f / fs, c = std::cos(w), a = std::sin(w) / (2 * Q);
  setBiquad(q, (1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + a, -2 * c, 1 - a);
}
void bandPass(Biquad& q, double f, double fs, double Q) {
  const double w = 2 * M_PI * f / fs, c = std::cos(w), a = std::sin(w) / (2 * Q);
  setBiquad(q, a, 0, -a, 1 + a, -2 * c, 1 - a);
}
void peaking(Biquad& q, double f, double fs, double Q, double db) {
  const double A = std::pow(10.0, db / 40), w = 2 * M_PI * f / fs, c = std::cos(w), a = std::sin(w) / (2 * Q);
  setBiquad(q, 1 + a * A, -2 * c, 1 - a * A, 1 + a / A, -2 * c, 1 - a / A);
}
void lowShelf(Biquad& q, double f, double fs, double db) {
  const double A = std::pow(10.0, db / 40), w = 2 * M_PI * f / fs, c = std::cos(w), a = std::sin(w) / std::sqrt(2.0);
  const double r = 2 * std::sqrt(A) * a;
  setBiquad(q, A * ((A + 1) - (A - 1) * c + r), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - r),
            (A + 1) + (A - 1) * c + r, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - r);
}
void highShelf(Biquad& q, double f, double fs, double db) {
  const double A = std::pow(10.0, db / 40), w = 2 * M_PI * f / fs, c = std::cos(w), a = std::sin(w) / std::sqrt(2.0);
  const double r = 2 * std::sqrt(A) * a;
  setBiquad(q, A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - r),
            (A + 1) - (A - 1) * c + r, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - r);
}
void lr4Low(Biquad (&q)[2], double f, double fs) {
  lowPass(q[0], f, fs, kButterworthQ);
  lowPass(q[1], f, fs, kButterworthQ);
}
void lr4High(Biquad (&q)[2], double f, double fs) {
  highPass(q[0], f, fs, kButterworthQ);
  highPass(q[1], f, fs, kButterworthQ);
}
double runPair(Biquad (&q)[2], double x) { return q[1].run(q[0].run(x)); }

double finiteClamped(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e30) return 0.0;
  return std::clamp(x, -32.0, 32.0);
}

void runMainFrame(VoiceDspBank& b, double* x) {
  const int ch = b.channels;
  const double* p = b.p;
  auto overChannels = [&](auto f) {
    double m = 0;
    for (int c = 0; c < ch; ++c) m = std::max(m, f(c));
    return m;
  };

  // 1. Plosive control.
  double low[2] = {0, 0};
  for (int c = 0; c < ch; ++c) low[c] = b.plosiveLow[c].run(x[c]);
  const double pLow = overChannels([&](int c) { return low[c] * low[c]; });
  const double pFull = overChannels([&](int c) { return x[c] * x[c]; });
  b.plLowFast = (1 - b.c3ms) * pLow + b.c3ms * b.plLowFast;
  b.plLowSlow = (1 - b.c180ms) * pLow + b.c180ms * b.plLowSlow;
  b.plFullFast = (1 - b.c3ms) * pFull + b.c3ms * b.plFullFast;
  {
    const double share = b.plLowFast / std::max(b.plFullFast, 1e-12) - 0.3;
    const double burst = clamp01((powerToDb(b.plLowFast) - powerToDb(b.plLowSlow) - 5) * 0.1);
    const double target = p[vPlosive] != 0 ? dbToGain(clamp01(2 * share) * (-p[vPlosiveRange] * burst)) : 1.0;
    const double c = b.plGain > target ? b.c2ms : b.c100ms;
    b.plGain = (1 - c) * target + c * b.plGain;
    for (int k = 0; k < ch; ++k) x[k] -= (1 - b.plGain) * low[k];
    b.stats[15] = gainDb(b.plGain);
  }

  // 2. Derumble and high-pass.
  for (int c = 0; c < ch; ++c) {
    const double y = (1 + b.dcB) / 2 * (x[c] - b.dcPrevX[c]) + b.dcB * b.dcPrevY[c];
    b.dcPrevX[c] = x[c];
    b.dcPrevY[c] = y;
    if (p[vDc] != 0) x[c] = y;
    if (p[vHpf] != 0) {
      x[c] = b.hp1[c].run(x[c]);
      if (p[vHpfOrder] == 4) x[c] = b.hp2[c].run(x[c]);
    }
    // 3. Tonal EQ.
    if (p[vEq] != 0) x[c] = b.eqPeak[c].run(x[c]);
  }

  // 4. Spectral denoiser.
  runSpectralDenoiser(b, x);

  // 5. Expander.
  const int mode = static_cast<int>(p[vExpMode]);
  if (mode != 0) {
    const int nb = mode == 2 ? 3 : 1;
    double band[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    for (int c = 0; c < ch; ++c) {
      if (nb == 3) {
        double lo = runPair(b.xLow300[c], x[c]);
        const double rest = runPair(b.xHigh300[c], x[c]);
        band[1][c] = runPair(b.xLow4k[c], rest);
        band[2][c] = runPair(b.xHigh4k[c], rest);
        lo = runPair(b.xLowLow4k[c], lo) + runPair(b.xLowHigh4k[c], lo);
        band[0][c] = lo;
      } else {
        band[0][c] = x[c];
      }
    }
    const double thr[3] = {nb == 3 ? p[vLowThreshold] : p[vExpThreshold], p[vMidThreshold], p[vHighThreshold]};
    const double ratio[3] = {nb == 3 ? p[vLowRatio] : p[vExpRatio], p[vMidRatio], p[vHighRatio]};
    const double range[3] = {nb == 3 ? p[vLowRange] : p[vExpRange], p[vMidRange], p[vHighRange]};
    const double attack[3] = {b.cExpOpen, b.c1ms, b.c1ms};
    const double release[3] = {b.cExpClose, b.c150ms, b.cExpClose};
    const int holds[3] = {b.hold60, b.holdExp, b.holdExp};
    const double K = p[vExpKnee];
    double peak[3], power[3];
    bool anyOpen = false;
    for (int i = 0; i < nb; ++i) {
      peak[i] = overChannels([&](int c) { return std::fabs(band[i][c]); });
      power[i] = overChannels([&](int c) { return band[i][c] * band[i][c]; });
      if (nb == 3 && powerToDb(power[i]) > K / 2 + thr[i]) anyOpen = true;
    }
    for (int c = 0; c < ch; ++c) x[c] = 0;
    for (int i = 0; i < nb; ++i) {
      ExpanderBand& e = b.bands[i];
      e.envelope = (1 - b.c5ms) * power[i] + b.c5ms * e.envelope;
      const double M = powerToDb(e.envelope), T = thr[i] + K / 2;
      auto computed = [&] {
        const double cc = M - thr[i];
        if (K <= 0) return std::min(cc, 0.0) * (ratio[i] - 1);
        if (cc <= -K / 2) return (ratio[i] - 1) * cc;
        if (cc < K / 2) return -(ratio[i] - 1) * (cc - K / 2) * (cc - K / 2) / (2 * K);
        return 0.0;
      };
      double g = 0;
      if (powerToDb(peak[i] * peak[i]) > T || M > T || (nb == 3 && anyOpen)) {
        e.open = true;
        e.hold = holds[i];
      } else if (e.open) {
        if (M < thr[i] - p[vHysteresis]) {
          if (e.hold > 0) {
            --e.hold;
          } else {
            e.open = false;
            g = computed();
          }
        }
      } else {
        g = computed();
      }
      const double target = dbToGain(std::max(-range[i], g));
      const double cf = target > e.gain ? attack[i] : release[i];
      e.gain = (1 - cf) * target + cf * e.gain;
      for (int c = 0; c < ch; ++c) x[c] += band[i][c] * e.gain;
      b.stats[i] = gainDb(e.gain);
    }
  }
  for (int i = 0; i < 3; ++i) b.stats[10 + i] = powerToDb(b.bands[i].envelope);

  // 6. De-esser.
  {
    double S[2] = {0, 0}, R[2] = {0, 0}, lowPart[2] = {0, 0}, highPart[2] = {0, 0};
    for (int c = 0; c < ch; ++c) {
      S[c] = b.deBand[c].run(x[c]);
      R[c] = b.refBand[c].run(x[c]);
      lowPart[c] = runPair(b.splitLow[c], x[c]);
      highPart[c] = runPair(b.splitHigh[c], x[c]);
    }
    b.deS = (1 - b.c5ms) * overChannels([&](int c) { return S[c] * S[c]; }) + b.c5ms * b.deS;
    b.deF = (1 - b.c5ms) * overChannels([&](int c) { return x[c] * x[c]; }) + b.c5ms * b.deF;
    b.deR = (1 - b.c5ms) * overChannels([&](int c) { return R[c] * R[c]; }) + b.c5ms * b.deR;
    const double ratio = b.deS / std::max(b.deF, 1e-16);
    b.deRatioAvg = (1 - b.c1500ms) * ratio + b.c1500ms * b.deRatioAvg;
    double q = 1;
    if (p[vDeSelectivity] != 0)
      q = clamp01((powerToDb(b.deS) - powerToDb(b.deR) + 3) / 12) *
          (0.35 + 0.65 * clamp01((ratio - b.deRatioAvg) / 0.12));
    const double amount =
        clamp01((powerToDb(b.deS) - p[vDeThreshold]) / 12) * clamp01((ratio - p[vDeRatio]) * 5) * q;
    const double target = dbToGain(-p[vDeRange] * amount);
    const double cf = b.deGain > target ? b.cDeAttack : b.cDeRelease;
    b.deGain = (1 - cf) * target + cf * b.deGain;
    const int de = static_cast<int>(p[vDeMode]);
    for (int c = 0; c < ch; ++c) {
      if (de == 1) x[c] = lowPart[c] + b.deGain * highPart[c];
      else if (de == 2) x[c] = b.deGain * x[c];
    }
    b.stats[3] = gainDb(b.deGain);
    b.stats[6] = powerToDb(b.deS);
    b.stats[7] = ratio;
    b.stats[9] = powerToDb(b.deF);
  }

  // 7. Compressor.
  b.compLevel = (1 - b.c8ms) * overChannels([&](int c) { return x[c] * x[c]; }) + b.c8ms * b.compLevel;
  const double M = powerToDb(b.compLevel);
  {
    const double d = M - p[vCompThreshold], s = 1 / p[vCompRatio] - 1, K = p[vCompKnee];
    double g;
    if (K <= 0) g = s * std::max(d, 0.0);
    else if (d >= K / 2) g = s * d;
    else if (d > -K / 2) g = s * (d + K / 2) * (d + K / 2) / (2 * K);
    else g = 0;
    b.compActivity = 0.999 * b.compActivity + 0.001 * clamp01(-b.compGain / 12);
    double cf = b.cCompRelease;
    if (p[vAdaptive] != 0) cf += (b.cCompSlow - cf) * b.compActivity;
    if (b.compGain > g) cf = b.cCompAttack;
    b.compGain = (1 - cf) * g + cf * b.compGain;
    b.stats[4] = b.compGain;
    b.stats[8] = M;
  }

  // 8. Assist.
  {
    const double target = clamp01((M - p[vAssistFloor]) / 3) * clamp01((p[vAssistCeil] - M) / 6) * p[vAssist];
    b.assistGain = (1 - b.cAssist) * target + b.cAssist * b.assistGain;
    b.stats[5] = b.assistGain;
  }

  // 9. AGC.
  {
    b.agcSlow = (1 - b.c400ms) * overChannels([&](int c) { return x[c] * x[c]; }) + b.c400ms * b.agcSlow;
    const double L = powerToDb(b.agcSlow);
    b.stats[14] = L;
    const int fs = static_cast<int>(b.fs);
    if (M > p[vAgcNoise] + 10 && M > -75) b.agcSpeech = std::min(fs, b.agcSpeech + 1);
    else b.agcSpeech = std::max(0, b.agcSpeech - 2);
    double e = 0;
    if (p[vAgc] != 0 && p[vAssist] <= 0) {
      if (b.agcSpeech > 0.15 * b.fs) {
        b.agcHold = static_cast<int>(0.8 * b.fs);
        e = std::min(p[vAgcMax], std::max(-9.0, p[vAgcTarget] - L));
        if (e > 0) e *= clamp01((L - p[vAgcNoise] - 10) / 15);
      } else if (b.agcHold > 0) {
        --b.agcHold;
        e = b.agcGain;
      }
    }
    const double cf = b.agcGain > e ? b.c1s : b.cAgc;
    b.agcGain = (1 - cf) * e + cf * b.agcGain;
    b.stats[13] = b.agcGain;
  }

  // 10. Trim and gain.
  b.trimGain += (dbToGain(p[vTrim]) - b.trimGain) * 0.001;
  const double total = (p[vAssist] > 0 ? 0.0 : b.agcGain) + b.assistGain + (p[vComp] != 0 ? b.compGain : 0.0);
  const double gain = dbToGain(total) * b.trimGain;
  for (int c = 0; c < ch; ++c) x[c] *= gain;
}

void limitPeaks(VoiceDspBank& b, double* x) {
  const double c = dbToGain(b.p[vCeiling]), k = dbToGain(b.p[vClipKnee]);
  double peak = 0;
  for (int i = 0; i < b.channels; ++i) peak = std::max(peak, std::fabs(x[i]));
  if (peak <= k) return;
  const double f = (peak - k) / (c - k);
  const double gain = (k + (c - k) * f / (f + 1)) / peak;
  for (int i = 0; i < b.channels; ++i) x[i] *= gain;
}

void runPostFrame(VoiceDspBank& b, double* x) {
  const int ch = b.channels;
  if (b.p[vClarityEnabled] != 0) {
    const double a = b.p[vSpeechClarity] / 100;
    double side[2] = {0, 0}, power = 0;
    for (int c = 0; c < ch; ++c) {
      x[c] = b.clarityHp110[c].run(x[c]);
      side[c] = b.claritySide[c].run(x[c]);
      power = std::max(power, side[c] * side[c]);
    }
    b.clarityEnv = (1 - b.c1ms) * power + b.c1ms * b.clarityEnv;
    const double t = powerToDb(b.clarityEnv) + 12 + 12 * a;
    const double knee = t > 3 ? t / 2 : (t > -3 ? (t + 3) * (t + 3) / 24 : 0.0);
    const double R = std::min(6.0, knee) * a;
    const double cf = R > b.clarityReduction ? b.c1ms : b.c80ms;
    b.clarityReduction = (1 - cf) * R + cf * b.clarityReduction;
    const double sideGain = dbToGain(-b.clarityReduction) - 1;
    for (int c = 0; c < ch; ++c) {
      x[c] += sideGain * side[c];
      x[c] = b.clarityHighShelf[c].run(b.clarityLowShelf[c].run(x[c]));
    }
  }
  limitPeaks(b, x);
}

}  // namespace

double dbToGain(double db) {
  if (!std::isfinite(db)) return 0.0;
  const auto& t = voiceDspTables().gain;
  const double at = std::clamp((std::clamp(db, -120.0, 30.0) + 120.0) * 160.0, 0.0, 24000.0);
  const int i = std::min(static_cast<int>(at), 23999);
  const double f = at - i;
  return t[i] + (t[i + 1] - t[i]) * f;
}

double powerToDb(double p) {
  if (!(p >= 1e-16)) return -160.0;
  int e = 0;
  const double m = std::frexp(p, &e) * 2.0;  // m in [1, 2)
  const auto& t = voiceDspTables().power;
  const double at = (m - 1.0) * 8192.0;
  const int i = std::min(static_cast<int>(at), 8191);
  const double f = at - i;
  return (e - 1) * 3.010299956639812 + t[i] + (t[i + 1] - t[i]) * f;
}

void configureVoiceDspBank(VoiceDspBank& b, const float* profile, double fs, int channels, int n, bool reset) {
  for (int i = 0; i < kVoiceValues; ++i) b.p[i] = profile[i];
  for (int k = 0; k < kNoiseBins; ++k) b.noise[k] = profile[kVoiceValues + k];
  if (std::all_of(b.p, b.p + kVoiceValues, [](double v) { return v == 0.0; }))
    for (int i = 0; i < kVoiceValues; ++i) b.p[i] = voiceValueRange(i).def;
  for (int i = 0; i < kVoiceValues; ++i)
    if (!std::isfinite(b.p[i])) b.p[i] = voiceValueRange(i).def;
  for (int i : {vEqQ, vDeQ, vCompRatio})
    if (b.p[i] <= 0) b.p[i] = voiceValueRange(i).def;
  for (double& v : b.noise)
    if (!std::isfinite(v)) v = 0.0;
  b.fs = fs;
  b.channels = std::clamp(channels, 1, 2);
  const double* p = b.p;

  b.dcB = std::exp(-2 * M_PI * p[vDcHz] / fs);
  for (int c = 0; c < 2; ++c) {
    if (p[vHpfOrder] != 4) {
      highPass(b.hp1[c], p[vHpfHz], fs, kButterworthQ);
    } else {
      highPass(b.hp1[c], p[vHpfHz], fs, 0.541196);
      highPass(b.hp2[c], p[vHpfHz], fs, 1.306563);
    }
    peaking(b.eqPeak[c], p[vEqHz], fs, p[vEqQ], p[vEqDb]);
    lowPass(b.plosiveLow[c], 150, fs, kButterworthQ);
    lr4Low(b.xLow300[c], 300, fs);
    lr4High(b.xHigh300[c], 300, fs);
    lr4Low(b.xLow4k[c], 4000, fs);
    lr4High(b.xHigh4k[c], 4000, fs);
    lr4Low(b.xLowLow4k[c], 4000, fs);
    lr4High(b.xLowHigh4k[c], 4000, fs);
    bandPass(b.deBand[c], p[vDeHz], fs, p[vDeQ]);
    bandPass(b.refBand[c], 1500, fs, 0.7);
    lr4Low(b.splitLow[c], p[vDeSplit], fs);
    lr4High(b.splitHigh[c], p[vDeSplit], fs);
    highPass(b.clarityHp110[c], 110, fs, kButterworthQ);
    highPass(b.claritySide[c], 2800, fs, kButterworthQ);
    lowShelf(b.clarityLowShelf[c], 350, fs, -0.04 * p[vSpeechClarity]);
    highShelf(b.clarityHighShelf[c], 2800, fs, 0.12 * p[vSpeechClarity]);
  }

  b.c5ms = smoothing(fs, 0.005);
  b.c8ms = smoothing(fs, 0.008);
  b.c3ms = smoothing(fs, 0.003);
  b.c180ms = smoothing(fs, 0.18);
  b.c2ms = smoothing(fs, 0.002);
  b.c100ms = smoothing(fs, 0.1);
  b.c1500ms = smoothing(fs, 1.5);
  b.c400ms = smoothing(fs, 0.4);
  b.c1ms = smoothing(fs, 0.001);
  b.c80ms = smoothing(fs, 0.08);
  b.c150ms = smoothing(fs, 0.15);
  b.c1s = smoothing(fs, 1.0);
  b.cDeAttack = smoothingMs(fs, p[vDeAttack]);
  b.cDeRelease = smoothingMs(fs, p[vDeRelease]);
  b.cCompAttack = smoothingMs(fs, p[vCompAttack]);
  b.cCompRelease = smoothingMs(fs, p[vCompRelease]);
  b.cCompSlow = smoothingMs(fs, p[vCompSlow]);
  b.cAssist = smoothingMs(fs, p[vAssistTime]);
  b.cAgc = smoothingMs(fs, p[vAgcTime]);
  b.cExpOpen = smoothingMs(fs, p[vExpOpen]);
  b.cExpClose = smoothingMs(fs, p[vExpClose]);
  b.hold60 = static_cast<int>(fs * 0.06);
  b.holdExp = static_cast<int>(p[vExpHold] * 0.001 * fs);

  if (reset) {
    b.plGain = 1;
    b.deGain = 1;
    for (auto& band : b.bands) band.gain = 1;
    b.trimGain = dbToGain(p[vTrim]);
    resetSpectralDenoiser(b.denoiser, n);
  }
}

void runVoiceDspFrame(VoiceDspBank& bank, double* frame) {
  for (int c = 0; c < bank.channels; ++c) frame[c] = finiteClamped(frame[c]);
  if (bank.kind == VoiceDspKind::Main) runMainFrame(bank, frame);
  else runPostFrame(bank, frame);
}

}  // namespace qm::callcore
