#include "dsp/spectral_denoiser.h"

#include "dsp/level_tables.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qm {
namespace {
constexpr double kPi = 3.14159265358979323846;
}

void SpectralDenoiser::setup(int n, double rate) {
    std::construct_at(this); // cleared in place: the state is too large for a temporary

    if (n < 16 || n > kMaxFrameSize || (n & (n - 1)) != 0)
        n = 256;
    frameSize = n;
    hop = n / 4;
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i) {
        window[i] = std::sqrt(0.5 - 0.5 * std::cos(2.0 * kPi * i / n));
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReverse[i] = r;
    }
    for (int k = 0; k < n / 2; ++k) {
        cosTable[k] = std::cos(2.0 * kPi * k / n);
        sinTable[k] = -std::sin(2.0 * kPi * k / n);
    }
    binGain.fill(1.0);
    rawGain.fill(1.0);
    mix = 0.0;
    broadbandGain = 1.0;
    sampleRate = rate;
}

void SpectralDenoiser::fft(double* re, double* im, bool inverse) const {
    const int n = frameSize;
    for (int i = 0; i < n; ++i) {
        const int j = bitReverse[i];
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    const double sign = inverse ? -1.0 : 1.0;
    for (int size = 2; size <= n; size *= 2) {
        const int half = size / 2;
        const int step = n / size;
        for (int k = 0; k < half; ++k) {
            const double wr = cosTable[k * step];
            const double wi = sign * sinTable[k * step];
            for (int a = k; a < n; a += size) {
                const int b = a + half;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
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

void SpectralDenoiser::processFrame(double* samples, int channels, const SpectralDenoiserSettings& s) {
    channels = std::clamp(channels, 1, kChannels);
    const int n = frameSize;

    const bool nowActive = s.on || mix > 1e-5;
    if (nowActive && !active)
        warmup = n;
    active = nowActive;
    const double target = (!s.on || warmup > 0) ? 0.0 : s.wet;
    if (warmup > 0)
        --warmup;
    mix += (target - mix) * 0.001;

    for (int c = 0; c < channels; ++c) {
        const double delayed = dryDelay[c][inputPos];
        dryDelay[c][inputPos] = samples[c];
        analysisRing[c][inputPos] = samples[c];
        double& wetCell = outputRing[c][outputPos];
        samples[c] = mix * wetCell + (1.0 - mix) * delayed;
        wetCell = 0.0;
    }

    inputPos = (inputPos + 1) % n;
    outputPos = (outputPos + 1) % (2 * n);
    hopCounter = (hopCounter + 1) % hop;
    if (hopCounter == 0 && active)
        analyse(s, channels);
}

void SpectralDenoiser::analyse(const SpectralDenoiserSettings& s, int channels) {
    const int n = frameSize;
    const int bins = n / 2 + 1;
    // Both channels are real, so one complex transform carries them: the first as the real
    // part, the second as the imaginary part. The bin gains are the same for a bin and its
    // mirror, so the inverse transform separates the two channels again.
    double re[kMaxFrameSize];
    double im[kMaxFrameSize];
    for (int j = 0; j < n; ++j) {
        const int at = (inputPos + j) % n;
        re[j] = analysisRing[0][at] * window[j];
        im[j] = channels > 1 ? analysisRing[1][at] * window[j] : 0.0;
    }
    fft(re, im, false);

    const double norm = 1.0 / (double(n) * double(n));
    double sumPower = 0.0;
    double sumNoise = 0.0;
    for (int k = 0; k < bins; ++k) {
        double p;
        if (channels > 1) {
            const int mirror = (n - k) % n;
            const double leftRe = 0.5 * (re[k] + re[mirror]), leftIm = 0.5 * (im[k] - im[mirror]);
            const double rightRe = 0.5 * (im[k] + im[mirror]), rightIm = 0.5 * (re[mirror] - re[k]);
            p = std::max(leftRe * leftRe + leftIm * leftIm, rightRe * rightRe + rightIm * rightIm) * norm;
        } else {
            p = (re[k] * re[k] + im[k] * im[k]) * norm;
        }
        framePower[k] = p;
        sumPower += p;
        if (s.noisePrint)
            sumNoise += s.noisePrint[k];
    }

    const double range = s.range;
    const bool deep = range > 6.0 && sumNoise > 1e-18;

    const double averageCoef = std::exp(-40.0 * hop / sampleRate);
    powerAverage = (1.0 - averageCoef) * sumPower + averageCoef * powerAverage;
    if (sumPower > 3.5 * sumNoise || powerAverage > 2.5 * sumNoise)
        speechHold = int(0.18 / hop * sampleRate);
    else if (speechHold > 0)
        --speechHold;

    const double pauseTarget = (deep && speechHold == 0) ? dbToGain(-range) : 1.0;
    const double pauseCoef = pauseTarget > broadbandGain ? std::exp(-333.33 * hop / sampleRate)
                                                         : std::exp(-8.3333 * hop / sampleRate);
    broadbandGain = (1.0 - pauseCoef) * pauseTarget + pauseCoef * broadbandGain;

    const double floor = deep ? dbToGain(-std::min(range, 6.0)) : dbToGain(-range);
    for (int k = 0; k < bins; ++k) {
        const double noise = s.noisePrint ? double(s.noisePrint[k]) : 0.0;
        rawGain[k] = std::max(1.0 - noise / std::max(framePower[k], 1e-20), floor);
    }
    for (int k = 0; k < bins; ++k) {
        const double below = rawGain[k > 0 ? k - 1 : 0];
        const double above = rawGain[k + 1 < bins ? k + 1 : bins - 1];
        binGain[k] = 0.0625 * (below + above) + 0.125 * rawGain[k] + 0.75 * binGain[k];
    }

    const double broadband = deep ? broadbandGain : 1.0;
    for (int m = 0; m < n; ++m) {
        const double g = broadband * binGain[std::min(m, n - m)];
        re[m] *= g;
        im[m] *= g;
    }
    fft(re, im, true);
    double* out0 = outputRing[0].data();
    double* out1 = outputRing[1].data();
    for (int i = 0; i < n; ++i) {
        const int at = (outputPos + i) % (2 * n);
        out0[at] += re[i] * window[i] * 0.5;
        if (channels > 1)
            out1[at] += im[i] * window[i] * 0.5;
    }
}

} // namespace qm
